#include "driver/commit.h"

#include <cerrno>

#include "driver/file_specs.h"

namespace tvr {

namespace {

// What one check found, when it does not end the run.
enum class Verdict {
    Passed,
    WantsRoom  // failed for want of room that later copies in the making may hold
};

// One copy coming to take its name.
struct Commit {
    Run& run;
    CopyJob& job;
    bool alone;  // no later copy is in the making
    // A copy of a file of a tree takes its name in its own directory below the output
    // directory, reached by descriptors.
    bool below;
    std::string leaf;

    bool wants_room(int error) const { return !alone && is_space_error(error); }
};

// The run is ending, or the input could not be opened.
Verdict input_opened(Commit& c) {
    end_on_input_failure(c.run, c.job);
    return Verdict::Passed;
}

// The name as the output directory holds it now, after every earlier copy: the input
// itself, or a directory. A directory of a tree not made yet holds no such name.
Verdict name_as_it_stands(Commit& c) {
    if (c.below) {
        int error = 0;
        const int existing = c.run.output_tree.directory_of(c.job.file.found_name, false, error);
        if (existing < 0) return Verdict::Passed;
        c.job.output.place(existing, c.leaf);
    }
    switch (c.job.output.check_name(c.job.input_id)) {
    case OutputFile::Ready:
        break;
    case OutputFile::IsInput:
        fail_run(c.run.screen, FailKind::Box, "Output file is the input file itself.");
    case OutputFile::Failed:
        fail_with_cause(c.run, c.job.output_path, c.job.output.error(), "error opening output file.");
    }
    return Verdict::Passed;
}

// The new file the copy went into could be made.
Verdict copy_made(Commit& c) {
    if (c.job.failure != FileWork::MakeCopy) return Verdict::Passed;
    if (c.wants_room(c.job.error)) return Verdict::WantsRoom;
    fail_with_cause(c.run, c.job.output_path, c.job.error, "error opening output file.");
}

// The input was read to its end.
Verdict input_read(Commit& c) {
    if (c.job.failure == FileWork::Read)
        fail_with_cause(c.run, c.job.file.input_name, c.job.error, "error reading input file.");
    return Verdict::Passed;
}

// The directories a copy in a tree lies in, made as it comes to take its name.
Verdict directories_made(Commit& c) {
    if (!c.below) return Verdict::Passed;
    int error = 0;
    const int made = c.run.output_tree.directory_of(c.job.file.found_name, true, error);
    if (made < 0) {
        // Out of descriptors, too, while later copies in the making hold theirs.
        if (c.wants_room(error) || (!c.alone && (error == EMFILE || error == ENFILE))) return Verdict::WantsRoom;
        fail_with_cause(c.run, c.job.output_path, error, "error opening output file.");
    }
    c.job.output.place(made, c.leaf);
    return Verdict::Passed;
}

// The log of the copies made so far is written before this one takes its name.
Verdict log_written(Commit& c) {
    check_output_stream(c.run.screen);
    return Verdict::Passed;
}

// The copy was written whole and, where it replaces a file, put on the disk.
Verdict copy_written(Commit& c) {
    if (c.job.copy_to_sync()) sync_copies({&c.job}, c.run);  // not put there with others
    if (c.job.failure != FileWork::Write && c.job.failure != FileWork::Sync) return Verdict::Passed;
    if (c.wants_room(c.job.error)) return Verdict::WantsRoom;
    fail_with_cause(c.run, c.job.output_path, c.job.error, "error writing output file.");
}

// The copy takes its name; a name taken since it was looked at is checked again.
Verdict name_taken(Commit& c) {
    switch (c.job.output.commit(c.job.input_id)) {
    case OutputFile::Named:
        break;
    case OutputFile::NameIsInput:
        fail_run(c.run.screen, FailKind::Box, "Output file is the input file itself.");
    case OutputFile::NameRefused:
        fail_with_cause(c.run, c.job.output_path, c.job.output.error(), "error opening output file.");
    case OutputFile::NotNamed:
        if (c.wants_room(c.job.output.error())) return Verdict::WantsRoom;
        fail_with_cause(c.run, c.job.output_path, c.job.output.error(), "error writing output file.");
    }
    return Verdict::Passed;
}

// In the order a run one file at a time meets them.
constexpr Verdict (*kChecks[])(Commit&) = {
    input_opened, name_as_it_stands, copy_made, input_read, directories_made, log_written, copy_written, name_taken,
};

}  // namespace

bool is_space_error(int error) { return error == ENOSPC || error == EDQUOT; }

void sync_copies(const std::vector<FileWork*>& batch, const Run& run) {
    std::vector<int> errors(batch.size());
    bool failed = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (run.hooks.sync_fails) errors[i] = run.hooks.sync_fails(batch[i]->file.input_name);
        failed = failed || errors[i] != 0;
    }
    // One copy alone is put there by its own sync: a sync of the whole file system
    // would wait for whatever else is being written there.
    if (!failed && batch.size() > 1 && run.output_directory.sync_file_system() == 0) {
        for (FileWork* work : batch)
            if (OutputFile* copy = work->copy_to_sync()) copy->synced_with_file_system();
        return;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        OutputFile* copy = batch[i]->copy_to_sync();
        if (!copy) continue;
        if (errors[i] == 0 && !copy->sync()) errors[i] = copy->error();
        if (errors[i] != 0) batch[i]->failed_to_sync(errors[i]);
    }
}

bool commit_copy(Run& run, CopyJob& job, bool alone) {
    const std::string& name = job.file.found_name;
    const std::size_t cut = name.rfind('/');
    Commit c{run, job, alone, cut != std::string::npos, cut != std::string::npos ? name.substr(cut + 1) : ""};
    for (const auto check : kChecks)
        if (check(c) == Verdict::WantsRoom) return false;
    count_file(run, job);
    return true;
}

}  // namespace tvr
