#include "pipeline/file_work.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "engine/chunks.h"
#include "engine/diff.h"
#include "parallel/chunked_rewrite.h"
#include "pipeline/copy_streams.h"
#include "pipeline/failures.h"

namespace tvr {

namespace {

constexpr std::size_t kHeld = 32 << 10;  // writes gathered for a new file up to this many bytes
// A large file goes through this many blocks of this size, and as many output areas.
constexpr std::size_t kOverlapBlock = 256 << 10;
constexpr std::size_t kOverlapBlocks = 4;
constexpr std::size_t kOverlapAreas = 4;

// Up to all of the run's helper threads that are free, for one large file; they are
// free again once it is done.
class HelperLease {
public:
    explicit HelperLease(std::atomic<unsigned>* free) : free_(free) {
        if (!free_) return;
        unsigned n = free_->load(std::memory_order_relaxed);
        while (n > 0 && !free_->compare_exchange_weak(n, 0, std::memory_order_relaxed)) {
        }
        count_ = n;
    }
    ~HelperLease() {
        if (count_ > 0) free_->fetch_add(count_, std::memory_order_relaxed);
    }
    HelperLease(const HelperLease&) = delete;
    HelperLease& operator=(const HelperLease&) = delete;
    unsigned count() const { return count_; }

private:
    std::atomic<unsigned>* free_;
    unsigned count_ = 0;
};

// Tells whether the input holds any replacement: the search ends at the first.
struct FirstReplacement : ReplacementObserver {
    bool found = false;
    bool replaced(const ReplacedBatch& batch) override {
        found = found || batch.count > 0;
        return !found;
    }
};

// A worker's watch: the run's stop flag, and the count of bytes read that the run's own
// thread shows.
class WorkerWatch : public WorkWatch {
public:
    WorkerWatch(const std::atomic<bool>& stop, std::atomic<std::uint64_t>& bytes_read)
        : stop_(stop), bytes_read_(bytes_read) {}
    bool go_on(std::uint64_t bytes) override {
        bytes_read_.store(bytes, std::memory_order_relaxed);
        return !ending();
    }
    bool ending() const override { return stop_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>& stop_;
    std::atomic<std::uint64_t>& bytes_read_;
};

}  // namespace

FileWork::FileWork(const CopyShared& shared_, FoundFile file_, std::string output_path_, std::uint64_t number_)
    : shared(shared_), file(std::move(file_)), output_path(std::move(output_path_)), number(number_) {}

void FileWork::work(unsigned worker, const std::atomic<bool>& stop) noexcept {
    try {
        WorkerWatch watch(stop, bytes_read);
        make(buffers_of[worker], watch);
    } catch (const std::bad_alloc&) {
        fail(NoMemory, 0);
    }
}

bool FileWork::open_input(InputFile& input, WorkWatch& watch) {
    const bool open = file.directory ? input.open_in(file.directory->fd(), file.leaf) : input.open(file.input_path);
    if (!open && input.error() == ENOENT) {
        fail(Gone, 0);
        return false;
    }
    if (!open) {
        watch.opened();
        fail(OpenInput, input.error());
        return false;
    }
    note_open(input, watch);
    return as_reviewed(input);
}

bool FileWork::open_itself(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch) {
    if (input.open_here(file.directory->fd(), file.leaf)) {
        note_open(input, watch);
        return as_reviewed(input);
    }
    const int why = input.error();
    if (why == ENOENT) {
        fail(Gone, 0);
        return false;
    }
    watch.opened();
    if (why != ELOOP) {
        fail(OpenInput, why);
        return false;
    }
    left_alone = LeftAlone::Link;  // never written through
    // What it leads to, as the walk would follow it, is only read.
    InputFile target;
    bool has = false;
    if (target.open_in(file.directory->fd(), file.leaf) && has_replacement(target, buffers, watch, has))
        would_change = has;
    if (failure == Read) failure = None, error = 0;  // the link's own line says enough
    return false;
}

bool FileWork::binary_left_alone(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch) {
    if (shared.binary_as_text) return false;
    std::uint8_t head[kBinaryLook];
    const long long got = input.read_at(head, sizeof head, 0);
    if (got < 0) {
        fail(Read, input.error());
        return false;
    }
    if (!looks_binary(head, std::size_t(got))) return false;
    left_alone = LeftAlone::Binary;
    bool has = false;
    if (has_replacement(input, buffers, watch, has)) would_change = has;
    return true;
}

bool FileWork::has_replacement(InputFile& input, WorkerBuffers& buffers, WorkWatch& watch, bool& has) {
    FirstReplacement first;
    NoSink nowhere;
    RewriteResult result;
    const bool read = rewrite(input, nowhere, false, buffers, watch, first, result);
    has = first.found;
    return read;
}

void FileWork::note_open(const InputFile& input, WorkWatch& watch) {
    input_id = input.id();
    size = input.size();
    is_open.store(true, std::memory_order_release);
    watch.opened();
}

bool FileWork::as_reviewed(const InputFile& input) {
    if (!choices || !choices->checked || FileStamp::of(input.status()) == choices->stamp) return true;
    fail(Changed, 0);
    return false;
}

bool FileWork::rewrite(InputFile& input, ByteSink& sink, bool behind, WorkerBuffers& buffers, WorkWatch& watch,
                       ReplacementObserver& observer, RewriteResult& result) {
    // Each pass over the file replays the review's answers from its first change.
    std::optional<ReplayChooser> replay;
    if (choices) replay.emplace(choices->answers);
    MatchChooser* const chooser = replay ? &*replay : nullptr;
    int read_error = 0;
    // The run's streams may stand a source of their own around the file's.
    const auto run = [&](FileSource& file_source, ByteSink& out, auto&& rewrite_with) {
        std::unique_ptr<ByteSource> held;
        ByteSource& source = shared.streams->source(file_source, number, held);
        result = rewrite_with(source, out);
        if (result.status == RewriteResult::ReadError) read_error = source.error();
    };
    // With behind, the writes go on a thread of their own.
    const auto run_behind = [&](FileSource& file_source, auto&& rewrite_with) {
        if (!behind) return run(file_source, sink, rewrite_with);
        SideThread writer;
        BehindSink behind_sink(sink, writer);
        run(file_source, behind_sink, rewrite_with);
    };
    const Pattern& pattern = *shared.pattern;
    HelperLease helpers(input.size() >= shared.overlap_from && chunks_apply(pattern) ? shared.helpers : nullptr);
    if (helpers.count() >= 2) {
        // A large file's search is split over helper threads, chunk by chunk; this thread
        // reads it and keeps the matches in order, and one more writes the copy. While
        // the search is cheap next to that write, this thread searches the chunks itself.
        ChunkedSettings settings;
        settings.chunk = shared.chunk_size;
        settings.helpers = helpers.count();
        settings.own_search = behind;
        settings.own_chunk = shared.own_chunk;
        FileSource file_source(input, watch, nullptr);
        run_behind(file_source, [&](ByteSource& source, ByteSink& out) {
            return rewrite_in_chunks(pattern, source, out, observer, settings, chooser);
        });
    } else if (input.size() >= shared.overlap_from) {
        // A large file is read, searched and written at once, on three threads, in
        // blocks small enough that the three together take no more memory than one
        // large block.
        if (!buffers.overlapped)
            buffers.overlapped.emplace(pattern, std::min(kOverlapBlock, shared.largest_block), shared.output_buffer,
                                       512, kOverlapBlocks, kOverlapAreas);
        SideThread reader;
        FileSource file_source(input, watch, &reader);
        run_behind(file_source, [&](ByteSource& source, ByteSink& out) {
            return rewrite_stream(pattern, source, out, *buffers.overlapped, observer, chooser);
        });
    } else {
        // A block a little larger than the file takes it in one read, and the read
        // that finds its end; small files get small buffers.
        const std::uint64_t fits = (input.size() / kPageSize + 1) * kPageSize;
        const std::size_t block = std::size_t(std::min<std::uint64_t>(fits, shared.largest_block));
        if (buffers.capacity < block) {
            buffers.rewrite.reset();
            buffers.capacity = std::min(std::max<std::size_t>(block, 64 << 10), shared.largest_block);
            buffers.rewrite.emplace(pattern, buffers.capacity, shared.output_buffer);
        }
        buffers.rewrite->block = block;
        FileSource file_source(input, watch, nullptr);
        run(file_source, sink, [&](ByteSource& source, ByteSink& out) {
            return rewrite_stream(pattern, source, out, *buffers.rewrite, observer, chooser);
        });
    }
    if (result.status == RewriteResult::ReadError) {
        fail(Read, read_error);
        return false;
    }
    if (result.status == RewriteResult::Stopped) {
        fail(Stopped, 0);
        return false;
    }
    return true;
}

bool FileWork::rewrite_into(OutputFile& out, InputFile& input, WorkerBuffers& buffers, WorkWatch& watch,
                            const std::function<bool(ByteSink&)>& last) {
    if (buffers.held.empty()) buffers.held.resize(kHeld);
    // The holes of a sparse input stay holes; an ordinary file's writes are not looked at.
    if (input.sparse()) out.keep_holes();
    FileSink file_sink(out, buffers.held);
    std::unique_ptr<ByteSink> held;
    ByteSink& sink = shared.streams->sink(file_sink, number, held);
    ReplacementCount count;
    RewriteResult result;
    if (!rewrite(input, sink, true, buffers, watch, count, result)) return false;
    replacements = count.count;
    if (result.status == RewriteResult::WriteError || !sink.finish()) {
        fail(Write, sink.error());
        return false;
    }
    return !last || last(sink);
}

void FileWork::fail(Failure f, int error_number) {
    failure = f;
    error = error_number;
}

void FileWork::start_again() {
    failure = None;
    error = 0;
    replacements = 0;
    left_alone.reset();
    would_change = false;
    bytes_read = 0;
    is_open.store(false, std::memory_order_relaxed);
}

void count_left_alone(CommitContext& at, const FileWork& work) {
    at.screen.reporter->file_left_alone(*work.left_alone, work.would_change);
    ++at.totals.files;
    ++(*work.left_alone == LeftAlone::Link ? at.totals.links_left_alone : at.totals.binary_left_alone);
}

void count_file(CommitContext& at, const FileWork& work) {
    at.screen.reporter->file_done(work.replacements);
    ++at.totals.files;
    at.totals.replacements += work.replacements;
    if (work.replacements > 0) ++at.totals.changed;
}

void end_on_input_failure(CommitContext& at, FileWork& work) {
    switch (work.failure) {
    case FileWork::Stopped:  // on the run's own thread only when a signal came
        check_signals(at.screen);
        break;
    case FileWork::NoMemory:
        throw std::bad_alloc();
    case FileWork::OpenInput:
        fail_file(at.screen, Fault::OpenInput, work.file.input_name, work.output_path, work.error);
    case FileWork::Changed:
        fail_file(at.screen, Fault::InputChanged, work.file.input_name, work.file.input_name);
    default:
        break;
    }
}

}  // namespace tvr
