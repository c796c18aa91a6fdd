// The end of one file's copy, on the run's own thread and in the order the files were
// given: the checks a run one file at a time meets, then the copy taking its name.
#pragma once

#include <vector>

#include "pipeline/copy_job.h"

namespace tvr {

// Whether a failure is for want of room on the disk.
bool is_space_error(int error);

// Makes every check in order; the first that fails ends the run, else the copy takes its
// name and the progress line gets its count. False, with nothing done, when the copy
// failed for want of room while later copies in the making may hold it (unless alone):
// it is to be made again once they are dropped.
bool commit_copy(CommitContext& at, CopyJob& job, bool alone);

// Puts on the disk the copies of batch (in the run's order) that replace files, with
// one sync of their file system; where that fails, or for one copy alone, each copy's
// own sync, which tells which failed. A copy that failed is marked so, for its turn to end the run.
void sync_copies(const std::vector<FileWork*>& batch, const CommitContext& at);

}  // namespace tvr
