// Input files rewritten into the output directory, each with its progress line. The
// rewriting may go on for several files at once on other threads; what a user can see
// (the progress lines, each copy taking its name, the first failure) happens here, on
// the run's own thread, in the order the files were given.
#include "driver/file_specs.h"

#include "driver/copy_streams.h"
#include "driver/ordered_pool.h"
#include "driver/taken_names.h"
#include "engine/rewriter.h"
#include "kit/data_cells.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include "driver/progress.h"

namespace tvr {

// One worker's buffers, used again for every file it rewrites.
struct WorkerBuffers {
    std::optional<RewriteBuffers> rewrite;
    std::size_t capacity = 0;        // the largest block rewrite can take
    std::optional<RewriteBuffers> overlapped;  // for large files: several smaller blocks
    std::vector<std::uint8_t> held;  // the small writes of a copy, gathered into one
};

// What every copy of the run shares; nothing in it changes while copies are made.
struct CopyShared {
    const Pattern* pattern = nullptr;
    const OutputDirectory* directory = nullptr;
    std::size_t largest_block = kBlockSize;
    std::uint64_t overlap_from = kOverlapFrom;
    std::size_t output_buffer = kOutputSize;
    bool unnamed_copies = true;
    RunHooks::SourceAround source_around;
    RunHooks::SinkAround sink_around;
};

struct Copying {
    CopyShared shared;
    std::vector<WorkerBuffers> buffers;  // one set per worker, or one for the run's own thread
    std::unique_ptr<OrderedPool> pool;      // none with a single thread: each file is done in turn
    std::uint64_t files_given = 0;
    TakenNames taken;
};

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHeld = 32 << 10;  // writes gathered for a copy up to this many bytes
// A large file goes through this many blocks of this size, and as many output areas.
constexpr std::size_t kOverlapBlock = 256 << 10;
constexpr std::size_t kOverlapBlocks = 4;
constexpr std::size_t kOverlapAreas = 4;
constexpr long kFilesKeptFree = 32;      // open files left for the rest of the run

// One file's copy: made on any thread, given its name on the run's own thread.
struct CopyJob : PoolJob {
    // Where a copy stopped; the run ends with the message that belongs to it.
    // Gone: the input is not there any more (or is a link the walk leaves out), and is
    // simply not rewritten. Stopped: the run is ending.
    enum Failure { None, Gone, Stopped, NoMemory, OpenInput, MakeCopy, Read, Write, Sync };

    CopyJob(const Run& run, Copying& copying, FileJob job)
        : shared(copying.shared), file(std::move(job)),
          output_path(run.output_path.text.substr(0, run.output_path.prefix_length) + file.found_name),
          number(++copying.files_given), hint(copying.taken.note(file.found_name)) {}

    void work(unsigned worker, const std::atomic<bool>& stop) noexcept override {
        try {
            copy(buffers_of[worker], nullptr, &stop);
        } catch (const std::bad_alloc&) {
            failure = NoMemory;
            output.discard();
        }
    }

    // Reads the input and writes the copy, which stays without its name. opened, when
    // given, is called once the input is opened or has failed to open, unless it is gone.
    void copy(WorkerBuffers& buffers, Screen* screen, const std::atomic<bool>* stop,
              const std::function<void()>& opened = {}) {
        InputFile input;
        const bool open = file.directory ? input.open_in(file.directory->fd(), file.leaf) : input.open(file.input_path);
        if (!open && input.error() == ENOENT) return fail(Gone, 0);
        if (opened) opened();
        if (!open) return fail(OpenInput, input.error());
        input_id = input.id();
        size = input.size();
        is_open.store(true, std::memory_order_release);
        if (!output.make(*shared.directory, file.found_name, input.mode(), hint, shared.unnamed_copies))
            return fail(MakeCopy, output.error());

        if (buffers.held.empty()) buffers.held.resize(kHeld);
        FileSink file_sink(output, buffers.held);
        // A test may stand streams of its own around the file's.
        const std::unique_ptr<ByteSink> sink_around =
            shared.sink_around ? shared.sink_around(file_sink, number) : nullptr;
        ByteSink& sink = sink_around ? *sink_around : file_sink;
        const ReadWatch watch{stop, screen};
        ReplacementCount count;
        RewriteResult result;
        if (input.size() >= shared.overlap_from) {
            // A large file is read, searched and written at once, on three threads, in
            // blocks small enough that the three together take no more memory than one
            // large block.
            if (!buffers.overlapped)
                buffers.overlapped.emplace(*shared.pattern, std::min(kOverlapBlock, shared.largest_block),
                                           shared.output_buffer, 512, kOverlapBlocks, kOverlapAreas);
            SideThread reader, writer;
            FileSource file_source(input, watch, bytes_read, &reader);
            const std::unique_ptr<ByteSource> source_around =
                shared.source_around ? shared.source_around(file_source, number) : nullptr;
            ByteSource& source = source_around ? *source_around : file_source;
            BehindSink behind(sink, writer);
            result = rewrite_stream(*shared.pattern, source, behind, *buffers.overlapped, count);
            if (result.status == RewriteResult::ReadError) return fail(Read, source.error());
        } else {
            // A block a little larger than the file takes it in one read, and the read
            // that finds its end; small files get small buffers.
            const std::uint64_t fits = (input.size() / kPage + 1) * kPage;
            const std::size_t block = std::size_t(std::min<std::uint64_t>(fits, shared.largest_block));
            if (buffers.capacity < block) {
                buffers.rewrite.reset();
                buffers.capacity = std::min(std::max<std::size_t>(block, 64 << 10), shared.largest_block);
                buffers.rewrite.emplace(*shared.pattern, buffers.capacity, shared.output_buffer);
            }
            buffers.rewrite->block = block;
            FileSource file_source(input, watch, bytes_read, nullptr);
            const std::unique_ptr<ByteSource> source_around =
                shared.source_around ? shared.source_around(file_source, number) : nullptr;
            ByteSource& source = source_around ? *source_around : file_source;
            result = rewrite_stream(*shared.pattern, source, sink, *buffers.rewrite, count);
            if (result.status == RewriteResult::ReadError) return fail(Read, source.error());
        }
        if (result.status == RewriteResult::Stopped) return fail(Stopped, 0);
        replacements = count.count;
        if (result.status == RewriteResult::WriteError || !sink.finish()) return fail(Write, sink.error());
        // A copy that replaces a file must be on the disk first; done here, on many
        // threads at once, the system writes many copies in one go.
        if (output.name_taken() && !(stop && stop->load()) && !sink.sync()) return fail(Sync, sink.error());
    }

    void fail(Failure f, int error_number) {
        failure = f;
        error = error_number;
        output.discard();
    }

    // Made again from the start, on the run's own thread: the last copy is dropped.
    void start_again() {
        output.discard();
        failure = None;
        error = 0;
        replacements = 0;
        bytes_read = 0;
        is_open.store(false, std::memory_order_relaxed);
    }

    const CopyShared& shared;
    WorkerBuffers* buffers_of = nullptr;
    const FileJob file;
    const std::string output_path;  // the copy's name as the user knows it, for messages
    const std::uint64_t number;  // the file's place in the run, from 1
    const OutputFile::NameHint hint;  // whether its name will be taken when it comes to take it

    Failure failure = None;
    int error = 0;  // the system's reason for the failure, 0 when it gave none
    FileId input_id;
    std::atomic<std::uint64_t> size{0};       // as the system reported it at opening
    std::atomic<std::uint64_t> bytes_read{0};  // so far
    std::atomic<bool> is_open{false};         // the input is open: its line may show
    bool again = false;  // dropped to make room: to be made again when its turn comes
    OutputFile output;
    std::uint64_t replacements = 0;
};

bool is_space_error(int error) { return error == ENOSPC || error == EDQUOT; }

// The end of one file as a one-at-a-time run has it: the first failure ends the run,
// else the copy takes its name and the progress line gets its count. False, with nothing
// done, when the copy failed for want of room while later copies in the making may hold
// it (unless alone): it is to be made again once they are dropped.
bool commit_copy(Run& run, CopyJob& job, bool alone) {
    Screen& screen = run.screen;
    const auto wants_room = [alone](int error) { return !alone && is_space_error(error); };
    switch (job.failure) {
    case CopyJob::Stopped:  // on the run's own thread only when a signal came
        check_signals(screen);
        break;
    case CopyJob::NoMemory:
        throw std::bad_alloc();
    case CopyJob::OpenInput:
        fail_with_cause(run, job.file.input_name, job.error, "error opening input file.");
    default:
        break;
    }
    // A copy of a file of a tree takes its name in its own directory below the output
    // directory, reached by descriptors; a directory not made yet holds no such name.
    const std::size_t cut = job.file.found_name.rfind('/');
    const bool below = cut != std::string::npos;
    const std::string leaf = below ? job.file.found_name.substr(cut + 1) : std::string();
    int error = 0;
    const int existing = below ? run.output_tree.directory_of(job.file.found_name, false, error) : -1;
    if (existing >= 0) job.output.place(existing, leaf);
    // The name as the output directory holds it now, after every earlier copy.
    if (!below || existing >= 0) {
        switch (job.output.check_name(job.input_id)) {
        case OutputFile::Ready:
            break;
        case OutputFile::IsInput:
            fail_run(screen, FailKind::Box, "Output file is the input file itself.");
        case OutputFile::Failed:
            fail_with_cause(run, job.output_path, job.output.error(), "error opening output file.");
        }
    }
    switch (job.failure) {
    case CopyJob::MakeCopy:
        if (wants_room(job.error)) return false;
        fail_with_cause(run, job.output_path, job.error, "error opening output file.");
    case CopyJob::Read:
        fail_with_cause(run, job.file.input_name, job.error, "error reading input file.");
    default:
        break;
    }
    // The directories a copy in a tree lies in, made as it comes to take its name.
    if (below) {
        const int made = run.output_tree.directory_of(job.file.found_name, true, error);
        if (made < 0) {
            if (wants_room(error)) return false;
            fail_with_cause(run, job.output_path, error, "error opening output file.");
        }
        job.output.place(made, leaf);
    }
    // The log of the copies made so far is written before this one takes its name.
    check_output_stream(run.screen);
    switch (job.failure) {
    case CopyJob::Write:
    case CopyJob::Sync:
        if (wants_room(job.error)) return false;
        fail_with_cause(run, job.output_path, job.error, "error writing output file.");
    default:
        break;
    }
    switch (job.output.commit(job.input_id)) {
    case OutputFile::Named:
        break;
    case OutputFile::NameIsInput:
        fail_run(screen, FailKind::Box, "Output file is the input file itself.");
    case OutputFile::NameRefused:
        fail_with_cause(run, job.output_path, job.output.error(), "error opening output file.");
    case OutputFile::NotNamed:
        if (wants_room(job.output.error())) return false;
        fail_with_cause(run, job.output_path, job.output.error(), "error writing output file.");
    }
    window_printf(screen.kit, "  %6llu replacement%s\n", (unsigned long long)job.replacements,
                  job.replacements == 1 ? "" : "s");
    return true;
}

// The progress line of a file, as far as its name: the name is data, padded to twelve
// bytes as %-12s would; where UTF-8 characters are drawn as themselves, to twelve cells,
// so that the counts stay in their column.
void show_searching(Kit& kit, const std::string& name) {
    const std::size_t shown = kit.utf8 ? data_cells(name, true).size() : name.size();
    window_put_marked(kit,
                      MarkedText("Searching file -->").data(name).text(std::string(shown < 12 ? 12 - shown : 0, ' ')));
}

// Every copy in the making behind the head is waited for and dropped, to be made again
// when its turn comes: a full disk then fails the head only when it fails alone, as in a
// run one at a time.
void drop_later_copies(Run& run) {
    OrderedPool& pool = *run.copying->pool;
    pool.settle([&run] {
        check_signals(run.screen);
        kit_tick(run.screen.kit);
    });
    pool.for_each([](PoolJob& job) {
        auto& copy = static_cast<CopyJob&>(job);
        copy.start_again();
        copy.again = true;
    });
}

// The oldest copy given: its progress line once its input is open, the wait for it,
// its end. A file that is gone shows nothing.
void commit_head(Run& run) {
    check_signals(run.screen);  // as a one-at-a-time run does at every block
    OrderedPool& pool = *run.copying->pool;
    Screen& screen = run.screen;
    auto& head = static_cast<CopyJob&>(pool.head());
    bool shown = false;
    const auto show = [&] {
        if (shown) return;
        show_searching(screen.kit, head.file.found_name);
        shown = true;
    };
    if (head.is_open.load(std::memory_order_acquire)) show();
    FileProgress progress;  // from the moment its line shows
    std::unique_ptr<PoolJob> job = pool.take_head([&] {
        check_signals(screen);
        if (!head.is_open.load(std::memory_order_acquire)) return kit_tick(screen.kit);
        show();
        progress.size = head.size;
        progress.done = head.bytes_read.load(std::memory_order_relaxed);
        show_file_progress(screen, progress);
        kit_tick(screen.kit);
    });
    auto& copy = static_cast<CopyJob&>(*job);
    // Made again here, alone, on the run's own thread, as a run one at a time makes it.
    const auto make_again = [&] {
        copy.start_again();
        copy.copy(run.copying->buffers.back(), &screen, nullptr, show);
        // A file gone once its line shows cannot go unmentioned.
        if (copy.failure == CopyJob::Gone && shown) {
            copy.failure = CopyJob::OpenInput;
            copy.error = ENOENT;
        }
    };
    // Out of open files while other copies held theirs: made again now that the files
    // before it are named and closed.
    const bool out_of_files = (copy.failure == CopyJob::OpenInput || copy.failure == CopyJob::MakeCopy) &&
                              (copy.error == EMFILE || copy.error == ENFILE);
    if (copy.again || out_of_files) make_again();
    if (copy.failure == CopyJob::Gone) return;
    show();
    if (commit_copy(run, copy, pool.empty())) return;
    drop_later_copies(run);
    make_again();
    if (copy.failure != CopyJob::Gone) commit_copy(run, copy, true);
}

}  // namespace

CopyingScope::CopyingScope(Run& run) : run_(run) {
    auto copying = std::make_unique<Copying>();
    copying->shared.pattern = &*run.pattern;
    copying->shared.directory = &run.output_directory;
    copying->shared.largest_block = run.hooks.block_size;
    copying->shared.overlap_from = run.hooks.overlap_from;
    copying->shared.output_buffer = run.hooks.output_buffer;
    copying->shared.unnamed_copies = run.hooks.unnamed_copies;
    copying->shared.source_around = run.hooks.source_around;
    copying->shared.sink_around = run.hooks.sink_around;
    unsigned threads = run.hooks.threads ? run.hooks.threads : default_thread_count();
    // Each copy made and not yet named holds a file open, and a copy in the making two: a
    // few per thread keep the threads busy while the run's own thread names them. Under
    // a tight limit on open files, fewer threads, or one, as a run one at a time needs.
    std::size_t window = 8 * threads;
    const long free = free_file_descriptors();
    if (free >= 0) {
        const long spare = free - kFilesKeptFree;  // for the directories the run reads
        while (threads > 1 && long(window + threads) > spare) {
            threads = threads / 2;
            window = 8 * threads;
        }
        if (threads > 1 && spare < long(window + threads)) threads = 1;
    }
    copying->buffers.resize(threads + 1);  // the last for the run's own thread
    // Reading the names also clears away what copies of a crashed run left behind.
    const int out = run.output_directory.fd();
    copying->taken.start(run.output_directory, [out](const char* name) { remove_stale_temporary(out, name); });
    if (threads > 1) copying->pool = std::make_unique<OrderedPool>(threads, window);
    run.copying = copying.release();
}

CopyingScope::~CopyingScope() {
    delete run_.copying;  // the threads first, then what they used
    run_.copying = nullptr;
}

void rewrite_file(Run& run, FileJob file) {
    Copying& copying = *run.copying;
    auto job = std::make_unique<CopyJob>(run, copying, std::move(file));
    if (!copying.pool) {
        CopyJob& copy = *job;
        copy.copy(copying.buffers.back(), &run.screen, nullptr,
                  [&] { show_searching(run.screen.kit, copy.file.found_name); });
        if (job->failure != CopyJob::Gone) commit_copy(run, *job, true);
        return;
    }
    while (copying.pool->full()) commit_head(run);
    job->buffers_of = copying.buffers.data();
    copying.pool->submit(std::move(job));
}

void commit_ready_copies(Run& run) {
    if (!run.copying || !run.copying->pool) return;
    OrderedPool& pool = *run.copying->pool;
    pool.hand_over();
    while (!pool.empty() && pool.head_done()) commit_head(run);
}

void finish_pending_copies(Run& run) {
    if (!run.copying || !run.copying->pool) return;
    while (!run.copying->pool->empty()) commit_head(run);
}

}  // namespace tvr
