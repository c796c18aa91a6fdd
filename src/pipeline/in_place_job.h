// One file changed in place: its new content made on any thread beside it in its own
// directory; checked, given a hidden name and handed to the run's staged files on the
// run's own thread when its turn comes. Nothing is renamed over an input until every
// file of the run is staged and on the disk.
#pragma once

#include <sys/stat.h>

#include "pipeline/file_work.h"

namespace tvr {

struct InPlaceJob : FileWork {
    using FileWork::FileWork;

    void make(WorkerBuffers& buffers, WorkWatch& watch) override;
    void start_again() override;
    bool commit(CommitContext& at, bool alone, WorkerBuffers& own) override;

    // Why a file with a replacement is not to be changed, found while it was made.
    enum class Refusal { None, OtherLinks, DirectoryNotWritable, OwnerNotKept, AttributesNotKept, Changed };
    Refusal refusal = Refusal::None;
    struct stat read_status {};  // the input as it was opened

private:
    void fail(Failure f, int error_number) override;

    OutputFile content_;
    bool made_ = false;  // the new content is complete, and not yet named
};

}  // namespace tvr
