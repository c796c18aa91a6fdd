#include "pipeline/in_place_job.h"

#include <cerrno>

#include "pipeline/commit.h"
#include "pipeline/copy_streams.h"
#include "pipeline/failures.h"
#include "pipeline/staged_files.h"
#include "platform/in_place.h"

namespace tvr {

bool FirstMeetings::claim(const FileId& input, std::uint64_t number) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto known = first_.try_emplace({input.dev, input.ino}, number);
    if (known.second || known.first->second == number) return true;
    // A later file may have come first: the claim goes to the earlier one.
    if (known.first->second < number) return false;
    known.first->second = number;
    return true;
}

bool FirstMeetings::holds(const FileId& input, std::uint64_t number) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto known = first_.find({input.dev, input.ino});
    return known != first_.end() && known->second == number;
}

// Most files of a run have no replacement: they are read and searched once, and nothing
// is written for them. A file with one is read again from its start into its new content.
void InPlaceJob::make(WorkerBuffers& buffers, WorkWatch& watch) {
    const int dir = file.directory->fd();
    for (bool second_look = false;; second_look = true) {
        InputFile input;
        if (!second_look) {
            if (!open_itself(input, buffers, watch)) return;
            read_status = input.status();
            if (binary_left_alone(input, buffers, watch) || failure != None) return;
        } else {
            // Gone or replaced since its first look: changed meanwhile.
            const struct stat first = read_status;
            if (!input.open_here(dir, file.leaf)) {
                refusal = Refusal::Changed;
                return;
            }
            read_status = input.status();
            if (read_status.st_dev != first.st_dev || read_status.st_ino != first.st_ino) {
                refusal = Refusal::Changed;
                return;
            }
        }

        bool has = false;
        if (!has_replacement(input, buffers, watch, has) || !has) return;
        // Met before, by this name or another: changed once, by the first, and nothing
        // is made for it again.
        if (!meetings_.claim(input.id(), number)) return;
        if (read_status.st_nlink > 1) {
            // Second names that a run cut short left beside it are not the file's own:
            // once they are removed, the file is looked at again.
            struct stat now;
            if (!second_look) remove_stale_temporaries(dir);
            if (!second_look && status_of(input.fd(), now) && now.st_nlink < read_status.st_nlink) continue;
            refusal = Refusal::OtherLinks;
            return;
        }
        return make_content(input, buffers, watch);
    }
}

void InPlaceJob::make_content(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch) {
    const int dir = file.directory->fd();
    // What no rename could replace is refused before anything is made beside it.
    if (has_fixed_flags(input.fd())) {
        refusal = Refusal::FixedFlags;
        return;
    }
    if (is_mount_point(input.fd(), read_status, file.directory->id().dev)) {
        refusal = Refusal::MountPoint;
        return;
    }
    if (has_fixed_flags(dir)) {
        refusal = Refusal::DirectoryFixedFlags;
        return;
    }
    // A program with the file open for writing may change it at any moment, unseen
    // through a shared mapping, and would lose that change: taken as changed, before the
    // new content is read and once it is made.
    if (input.open_for_writing_elsewhere()) {
        refusal = Refusal::Changed;
        return;
    }
    if (!input.seek(0)) return fail(Read, errno);
    bytes_read = 0;
    if (!content_.make_beside(dir, shared.unnamed_copies)) {
        if (is_directory_refusal(content_.error())) {
            refusal = Refusal::DirectoryNotWritable;
            return;
        }
        return fail(MakeCopy, content_.error());
    }
    if (!rewrite_into(content_, input, buffers, watch)) return;
    switch (content_.keep_attributes(input.fd(), read_status)) {
    case OutputFile::AllKept:
        break;
    case OutputFile::OwnerNotKept:
        refusal = Refusal::OwnerNotKept;
        content_.discard();
        return;
    case OutputFile::AttributesNotKept:
        refusal = Refusal::AttributesNotKept;
        content_.discard();
        return;
    case OutputFile::NotKept:
        return fail(Write, content_.error());
    }
    // What was read must be what the file still holds, and no program may be about to
    // change it.
    if (input.open_for_writing_elsewhere() || !input.unchanged_since_opened()) {
        refusal = Refusal::Changed;
        content_.discard();
        return;
    }
    if (watch.ending()) return fail(Stopped, 0);
    // Put on the disk with all the others, many at once, before the renames; the disk
    // can start on it now. It is named when its turn comes, on the run's own thread:
    // names made at once in one directory by many threads wait on each other.
    content_.start_writeback();
    made_ = true;
}

void InPlaceJob::fail(Failure f, int error_number) {
    FileWork::fail(f, error_number);
    content_.discard();
    made_ = false;
}

void InPlaceJob::start_again() {
    content_.discard();
    made_ = false;
    refusal = Refusal::None;
    FileWork::start_again();
}

// The checks in the order a run one file at a time meets them; the first that fails
// ends the run with every input as it was.
bool InPlaceJob::commit(CommitContext& at, bool alone, WorkerBuffers&) {
    const std::string& path = file.input_name;
    const auto wants_room = [&](int why) { return !alone && is_space_error(why); };
    const auto fail_with = [&](Fault fault, int why) { fail_file(at.screen, fault, path, path, why); };
    const auto refused = [](Refusal r) {
        switch (r) {
        case Refusal::OtherLinks:
            return Fault::OtherLinks;
        case Refusal::DirectoryNotWritable:
            return Fault::DirectoryNotWritable;
        case Refusal::OwnerNotKept:
            return Fault::OwnerNotKept;
        case Refusal::AttributesNotKept:
            return Fault::AttributesNotKept;
        case Refusal::FixedFlags:
            return Fault::FixedFlags;
        case Refusal::DirectoryFixedFlags:
            return Fault::DirectoryFixedFlags;
        case Refusal::MountPoint:
            return Fault::MountPoint;
        default:
            return Fault::InputChanged;
        }
    };
    end_on_input_failure(at, *this);
    if (failure == Read) fail_with(Fault::ReadInput, error);
    if (left_alone) {
        count_left_alone(at, *this);
        return true;
    }
    if (refusal != Refusal::None) fail_with(refused(refusal), 0);
    if (failure == MakeCopy) {
        if (wants_room(error)) return false;
        fail_with(Fault::OpenOutput, error);
    }
    if (failure == Write || failure == Sync) {
        if (wants_room(error)) return false;
        fail_with(Fault::WriteOutput, error);
    }
    // Nothing is renamed before the run's end, where what was written is checked: the
    // progress lines go out as line mode's interval lets them, not one write a file.
    check_signals(at.screen);
    if (made_ && !meetings_.holds({read_status.st_dev, read_status.st_ino}, number)) {
        content_.discard();  // met before: changed once
        made_ = false;
        replacements = 0;
    }
    if (made_) {
        // From here the staged files own the new content, to rename or to remove, and
        // the descriptor it was made with, which is all it is synced and known by.
        made_ = false;
        StagedFile staged;
        int fd = -1;
        staged.temp = content_.stage(fd);
        staged.content = HeldDescriptor(fd);
        if (staged.temp.empty()) fail_with(Fault::WriteOutput, content_.error());
        staged.leaf = file.leaf;
        staged.input_name = path;
        staged.read = look_of(read_status);
        if (const int why = at.staged.add(std::move(staged), file.directory)) fail_with(Fault::WriteOutput, why);
    }
    count_file(at, *this);
    return true;
}

}  // namespace tvr
