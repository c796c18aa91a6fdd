// One file's change as a diff, nothing written: made on any thread and kept while it is
// small, shown on the run's own thread when its turn comes; one too large to keep is
// made again there and shown hunk by hunk.
#pragma once

#include "pipeline/file_work.h"
#include "engine/diff.h"

namespace tvr {

struct DiffJob : FileWork {
    using FileWork::FileWork;

    void make(WorkerBuffers& buffers, WorkWatch& watch) override;
    void start_again() override;
    bool commit(CommitContext& at, bool alone, WorkerBuffers& own) override;

private:
    // What the file's diff came to.
    enum class Shown {
        Nothing,  // no replacement changed a byte
        Kept,     // in kept_
        Binary,   // one line: the files differ, and are binary
        Differs,  // one line: a hunk was too long to hold
        Again     // too large to keep: to be made again as it is shown
    };
    // Rewrites the input into nothing, the hunks of its diff going to each hunk.
    bool diff(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch,
              const std::function<void(DiffText&)>& each_hunk, bool& too_long);

    Shown shown_ = Shown::Nothing;
    DiffText kept_;
};

}  // namespace tvr
