// One file in the pass of a review of each change, which writes nothing. A worker looks
// ahead for a change in it, as the work of the pass that writes would find it (a change
// in place and its preview leave links and binary files alone); when its turn comes, on
// the run's own thread, each of its changes is asked about in the file's order, and the
// answers are kept in the review.
#pragma once

#include "pipeline/file_work.h"
#include "pipeline/review.h"

namespace tvr {

class ReviewJob : public FileWork {
public:
    // itself: the file is opened as a change in place opens it, a link never followed.
    ReviewJob(const CopyShared& shared, FoundFile file, std::string output_path, std::uint64_t number, Review& review,
              bool itself);

    void make(WorkerBuffers& buffers, WorkWatch& watch) override;
    bool commit(CommitContext& at, bool alone, WorkerBuffers& own) override;

private:
    // Opens the input as the pass that writes will; false when that pass leaves it alone.
    bool open_as_written(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch);

    Review& review_;
    const bool itself_;
    bool has_change_ = false;
};

}  // namespace tvr
