// The processing pass: every file found is given here, in the run's order. Its work
// may go on for several files at once on other threads; what a user can see (the
// progress lines, each copy taking its name, the first failure) happens on the run's
// own thread, in the order the files were given: the commit of each file.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/rewriter.h"
#include "parallel/ordered_pool.h"
#include "pipeline/file_work.h"
#include "pipeline/found_file.h"
#include "pipeline/hooks.h"
#include "pipeline/in_place_job.h"
#include "pipeline/staged_files.h"
#include "pipeline/taken_names.h"
#include "platform/files.h"
#include "platform/output_tree.h"
#include "screen/reporter.h"
#include "screen/screen.h"

namespace tvr {

// What a run writes.
enum class Writes {
    Copies,  // a copy of each file in the output directory
    Diff,    // the change as a unified diff on standard output; nothing else
    InPlace,        // the files themselves, all or nothing, once every file is read
    StandardOutput, // the filter: standard input rewritten to standard output
    Review          // nothing: each change is asked about, for the pass that writes
};

// What the processing pass is told of the run before its first file.
struct PipelineSetup {
    Writes writes = Writes::Copies;
    const Pattern* pattern = nullptr;
    // For copies: the output directory as the system takes it, and as the user wrote it
    // followed by one separator, which each copy's name goes behind.
    std::string output_directory;
    std::string output_prefix;
    bool binary_as_text = false;  // --binary
    PipelineHooks hooks;
    // A review of each change: with Writes::Review, where its answers go (and whether the
    // pass that writes opens each file itself, as a change in place does); with any
    // other, where the answers come from.
    Review* review = nullptr;
    bool review_opens_itself = false;
};

// Copies that replace files, put on the disk on a thread of their own while the run's
// own thread names the copies before them.
struct SyncAhead {
    std::unique_ptr<SideThread> thread;
    std::vector<FileWork*> batch;  // in flight, in the run's order: each written whole before it began
    std::uint64_t ticket = 0;
    int error = 0;  // the side thread's, read once it is done
};

class Pipeline {
public:
    // Opens the output directory (for copies) and starts the threads.
    Pipeline(Screen& screen, const PipelineSetup& setup);
    // The threads stop first; every copy not yet named is dropped, and every new content
    // not renamed over its input is removed.
    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Rewrites one file found. Its progress line, its commit and a failure come in the
    // run's order, at the latest from finish.
    void rewrite_file(FoundFile file);
    // Commits the files given so far that are done, in order, without waiting for any.
    void commit_ready();
    // Commits every file given so far, in order; the first failure ends the run. For a
    // change in place, then renames every new content over its input.
    void finish();
    // Ends every file given so far, in order, when a failure found meanwhile is to end
    // the run where a run one file at a time would end it.
    void finish_pending();
    // Ends every file given so far and closes the files of those committed, so that a walk
    // out of descriptors may open its next directory; false when no file can hold any.
    bool release_held_files();

    const RunTotals& totals() const { return totals_; }
    // The output directory as opened, whose copies of trees go below it.
    const OutputDirectory& output_directory() const { return output_directory_; }

private:
    std::unique_ptr<FileWork> make_work(FoundFile file);
    std::unique_ptr<FileWork> make_job(FoundFile file, std::string output_path, std::uint64_t number);
    void commit_head();
    void end_sync_ahead(bool keep);
    void add_copies_made_to_sync(std::vector<FileWork*>& batch);
    void start_sync_ahead();
    void drop_later_copies();
    void sync_with_those_made(FileWork& head);
    void poll();  // while the run's own thread waits: signals, and the screen

    Screen& screen_;
    const Writes writes_;
    const Pattern& pattern_;
    const std::string output_prefix_;
    const PipelineHooks hooks_;
    Review* const review_;
    const bool review_opens_itself_;
    const StreamFactory own_streams_;
    const DiskSync own_disk_;
    OutputDirectory output_directory_;
    OutputTree output_tree_;
    RunTotals totals_;
    StagedFiles staged_;  // a change in place: what is ready to be renamed
    FirstMeetings meetings_;  // ...and which file changes each input met more than once
    CommitContext at_;
    CopyShared shared_;
    TakenNames taken_;
    std::vector<WorkerBuffers> buffers_;  // one set per worker, and one for the run's own thread
    std::atomic<unsigned> helpers_{0};    // threads free to search a large file
    std::uint64_t files_given_ = 0;
    std::size_t retired_most_ = 0;  // copies named and not yet closed, at most
    // Last, so that they end before what their work uses goes.
    std::unique_ptr<OrderedPool> pool_;  // none with a single thread: each file is done in turn
    SyncAhead ahead_;                    // ended before the pool, whose jobs it points to
};

}  // namespace tvr
