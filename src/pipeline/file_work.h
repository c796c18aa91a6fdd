// One file's work: made on any thread, ended on the run's own thread when its turn
// comes (its commit). A copy into the output directory is one kind of work, a diff
// another, a change in place a third.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/rewriter.h"
#include "parallel/ordered_pool.h"
#include "pipeline/found_file.h"
#include "pipeline/hooks.h"
#include "pipeline/review.h"
#include "pipeline/work_watch.h"
#include "platform/files.h"
#include "platform/output_tree.h"
#include "screen/reporter.h"
#include "screen/screen.h"

namespace tvr {

class StagedFiles;

// One worker's buffers, used again for every file it works on.
struct WorkerBuffers {
    std::optional<RewriteBuffers> rewrite;
    std::size_t capacity = 0;        // the largest block rewrite can take
    std::optional<RewriteBuffers> overlapped;  // for large files: several smaller blocks
    std::vector<std::uint8_t> held;  // the small writes of a copy, gathered into one
};

// What the work of every file of the run shares; nothing in it changes meanwhile.
struct CopyShared {
    const Pattern* pattern = nullptr;
    const OutputDirectory* directory = nullptr;
    std::size_t largest_block = kBlockSize;
    std::uint64_t overlap_from = kOverlapFrom;
    std::size_t output_buffer = kOutputSize;
    bool unnamed_copies = true;
    // The helper threads free to search large files, shared by the run's workers; none
    // where the run rewrites one file at a time.
    std::atomic<unsigned>* helpers = nullptr;
    std::size_t chunk_size = kChunkSize;
    std::function<bool(std::uint64_t)> own_chunk;  // see PipelineHooks
    const StreamFactory* streams = nullptr;
    const DiskSync* disk = nullptr;
    bool binary_as_text = false;  // --binary: a change in place takes binary files as text
};

// What the commit of each file meets, on the run's own thread, in the run's order.
struct CommitContext {
    Screen& screen;
    RunTotals& totals;
    const OutputDirectory& output_directory;
    OutputTree& output_tree;
    StagedFiles& staged;
    const DiskSync& disk;
};

struct FileWork : PoolJob {
    // Where the work stopped; the run ends with the message that belongs to it.
    // Gone: the input is not there any more (or is a link the walk leaves out), and is
    // simply not rewritten. Stopped: the run is ending. Changed: the input is not the
    // file a review read.
    enum Failure { None, Gone, Stopped, NoMemory, OpenInput, MakeCopy, Read, Write, Sync, Changed };

    // number: the file's place in the run, from 1.
    FileWork(const CopyShared& shared, FoundFile file, std::string output_path, std::uint64_t number);

    void work(unsigned worker, const std::atomic<bool>& stop) noexcept override;
    // Reads the input and makes of it what the run makes, telling watch how it goes.
    virtual void make(WorkerBuffers& buffers, WorkWatch& watch) = 0;
    // Made again from the start, on the run's own thread: what was made is dropped.
    virtual void start_again();
    // Ends the file in the run's order: the first failure ends the run. False, with
    // nothing done, when it failed for want of room that later work in the making may
    // hold (unless alone): it is to be made again once that is dropped.
    // own: the buffers of the run's own thread, for what is made again there.
    virtual bool commit(CommitContext& at, bool alone, WorkerBuffers& own) = 0;
    // The copy made, when it replaces a file and is not on the disk yet: it is put there
    // before it takes its name, together with others where it can be.
    virtual OutputFile* copy_to_sync() { return nullptr; }
    // Putting that copy on the disk failed.
    void failed_to_sync(int error_number) { fail(Sync, error_number); }

    const CopyShared& shared;
    WorkerBuffers* buffers_of = nullptr;
    const FoundFile file;
    const std::string output_path;  // the copy's name as the user knows it, for messages
    const std::uint64_t number;

    Failure failure = None;
    int error = 0;  // the system's reason for the failure, 0 when it gave none
    FileId input_id;
    std::atomic<std::uint64_t> size{0};       // as the system reported it at opening
    std::atomic<std::uint64_t> bytes_read{0};  // so far
    std::atomic<bool> is_open{false};         // the input is open: its line may show
    bool again = false;  // dropped to make room: to be made again when its turn comes
    std::uint64_t replacements = 0;
    // A change in place, and its preview, leave a link or a binary file alone; whether it
    // holds a replacement all the same is looked for, to say so.
    std::optional<LeftAlone> left_alone;
    bool would_change = false;
    // After a review of each change: the changes it took of this file; none takes every
    // change. Set before the work is given out, and only read meanwhile.
    const FileChoices* choices = nullptr;

protected:
    // Opens the input; false, the failure noted, when that fails.
    bool open_input(InputFile& input, WorkWatch& watch);
    // Opens the input as a change in place takes it: the name itself, never a link's
    // target. False when the work is done with it: it failed, is gone, or is a link,
    // left alone (its target looked at for a replacement).
    bool open_itself(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch);
    // Whether the open input is a binary file that a change in place leaves alone (it is
    // then looked at for a replacement). False also when reading it failed.
    bool binary_left_alone(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch);
    // Whether the input holds at least one replacement; the search ends at the first.
    // False, the failure noted, when reading failed or the run is ending.
    bool has_replacement(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch, bool& has);
    // The input is open: its size and identity are known, and its line may show.
    void note_open(const InputFile& input, WorkWatch& watch);
    // Rewrites the input into sink, telling observer of each replacement; with behind,
    // a large file's writes go on a thread of their own. Only the changes the review
    // took are made. False, the failure noted, when reading failed or the run is ending.
    bool rewrite(InputFile& input, ByteSink& sink, bool behind, WorkerBuffers& buffers, WorkWatch& watch,
                 ReplacementObserver& observer, RewriteResult& result);
    // Whether the input just opened is the file the review read; the failure noted when not.
    bool as_reviewed(const InputFile& input);
    // Rewrites the input into the new file out, through the sink the run's streams stand
    // around the file's; then, every write complete, calls last with that sink. False,
    // the failure noted, when anything failed.
    bool rewrite_into(OutputFile& out, InputFile& input, WorkerBuffers& buffers, WorkWatch& watch,
                      const std::function<bool(ByteSink&)>& last = {});
    virtual void fail(Failure f, int error_number);
};

// The run's end with the failures every kind of work meets first: the run ending, no
// memory, an input that could not be opened.
void end_on_input_failure(CommitContext& at, FileWork& work);
// The file's count at the end of its progress line, and in the run's totals.
void count_file(CommitContext& at, const FileWork& work);
// The same for a file the work left alone.
void count_left_alone(CommitContext& at, const FileWork& work);

}  // namespace tvr
