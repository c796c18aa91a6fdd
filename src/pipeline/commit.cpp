#include "pipeline/commit.h"

#include <cerrno>

#include "pipeline/failures.h"

namespace tvr {

namespace {

// What one check found, when it does not end the run.
enum class Verdict {
    Passed,
    WantsRoom  // failed for want of room that later copies in the making may hold
};

// One copy coming to take its name.
struct Commit {
    CommitContext& at;
    CopyJob& job;
    bool alone;  // no later copy is in the making
    // A copy of a file of a tree takes its name in its own directory below the output
    // directory, reached by descriptors.
    bool below;
    std::string leaf;

    bool wants_room(int error) const { return !alone && is_space_error(error); }
    [[noreturn]] void fail(Fault fault, int error) const {
        fail_file(at.screen, fault, job.file.input_name, job.output_path, error);
    }
};

// The run is ending, or the input could not be opened.
Verdict input_opened(Commit& c) {
    end_on_input_failure(c.at, c.job);
    return Verdict::Passed;
}

// The name as the output directory holds it now, after every earlier copy: the input
// itself, or a directory. A directory of a tree not made yet holds no such name.
Verdict name_as_it_stands(Commit& c) {
    if (c.below) {
        int error = 0;
        const int existing = c.at.output_tree.directory_of(c.job.file.found_name, false, error);
        if (existing < 0) return Verdict::Passed;
        c.job.output.place(existing, c.leaf);
    }
    switch (c.job.output.check_name(c.job.input_id)) {
    case OutputFile::Ready:
        break;
    case OutputFile::IsInput:
        c.fail(Fault::OutputIsInput, 0);
    case OutputFile::Failed:
        c.fail(Fault::OpenOutput, c.job.output.error());
    }
    return Verdict::Passed;
}

// The new file the copy went into could be made.
Verdict copy_made(Commit& c) {
    if (c.job.failure != FileWork::MakeCopy) return Verdict::Passed;
    if (c.wants_room(c.job.error)) return Verdict::WantsRoom;
    c.fail(Fault::OpenOutput, c.job.error);
}

// The input was read to its end.
Verdict input_read(Commit& c) {
    if (c.job.failure == FileWork::Read) c.fail(Fault::ReadInput, c.job.error);
    return Verdict::Passed;
}

// The directories a copy in a tree lies in, made as it comes to take its name.
Verdict directories_made(Commit& c) {
    if (!c.below) return Verdict::Passed;
    int error = 0;
    const int made = c.at.output_tree.directory_of(c.job.file.found_name, true, error);
    if (made < 0) {
        // Out of descriptors, too, while later copies in the making hold theirs.
        if (c.wants_room(error) || (!c.alone && (error == EMFILE || error == ENFILE))) return Verdict::WantsRoom;
        c.fail(Fault::OpenOutput, error);
    }
    c.job.output.place(made, c.leaf);
    return Verdict::Passed;
}

// The log of the copies made so far is written before this one takes its name.
Verdict log_written(Commit& c) {
    check_output_stream(c.at.screen);
    return Verdict::Passed;
}

// The copy was written whole and, where it replaces a file, put on the disk.
Verdict copy_written(Commit& c) {
    if (c.job.copy_to_sync()) sync_copies({&c.job}, c.at);  // not put there with others
    if (c.job.failure != FileWork::Write && c.job.failure != FileWork::Sync) return Verdict::Passed;
    if (c.wants_room(c.job.error)) return Verdict::WantsRoom;
    c.fail(Fault::WriteOutput, c.job.error);
}

// The copy takes its name; a name taken since it was looked at is checked again.
Verdict name_taken(Commit& c) {
    switch (c.job.output.give_name(c.job.input_id)) {
    case OutputFile::Named:
        break;
    case OutputFile::NameIsInput:
        c.fail(Fault::OutputIsInput, 0);
    case OutputFile::NameRefused:
        c.fail(Fault::OpenOutput, c.job.output.error());
    case OutputFile::NotNamed:
        if (c.wants_room(c.job.output.error())) return Verdict::WantsRoom;
        c.fail(Fault::WriteOutput, c.job.output.error());
    }
    return Verdict::Passed;
}

// In the order a run one file at a time meets them.
constexpr Verdict (*kChecks[])(Commit&) = {
    input_opened, name_as_it_stands, copy_made, input_read, directories_made, log_written, copy_written, name_taken,
};

}  // namespace

bool is_space_error(int error) { return error == ENOSPC || error == EDQUOT; }

void sync_copies(const std::vector<FileWork*>& batch, const CommitContext& at) {
    bool all_kept = true;
    for (const FileWork* work : batch) all_kept = all_kept && at.disk.file_system_keeps(work->file.input_name);
    // One copy alone is put there by its own sync: a sync of the whole file system
    // would wait for whatever else is being written there.
    if (all_kept && batch.size() > 1 && at.disk.sync_file_system(at.output_directory) == 0) {
        for (FileWork* work : batch)
            if (OutputFile* copy = work->copy_to_sync()) copy->synced_with_file_system();
        return;
    }
    for (FileWork* work : batch) {
        OutputFile* copy = work->copy_to_sync();
        if (!copy) continue;
        if (const int error = at.disk.sync_copy(*copy, work->file.input_name)) work->failed_to_sync(error);
    }
}

bool commit_copy(CommitContext& at, CopyJob& job, bool alone) {
    const std::string& name = job.file.found_name;
    const std::size_t cut = name.rfind('/');
    Commit c{at, job, alone, cut != std::string::npos, cut != std::string::npos ? name.substr(cut + 1) : ""};
    for (const auto check : kChecks)
        if (check(c) == Verdict::WantsRoom) return false;
    count_file(at, job);
    return true;
}

}  // namespace tvr
