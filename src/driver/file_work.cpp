#include "driver/file_work.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "driver/chunked_rewrite.h"
#include "driver/copy_streams.h"
#include "engine/chunks.h"
#include "driver/file_specs.h"

namespace tvr {

namespace {

constexpr std::size_t kPage = 4096;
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

}  // namespace

FileWork::FileWork(const CopyShared& shared_, FileJob file_, std::string output_path_, std::uint64_t number_)
    : shared(shared_), file(std::move(file_)), output_path(std::move(output_path_)), number(number_) {}

void FileWork::work(unsigned worker, const std::atomic<bool>& stop) noexcept {
    try {
        make(buffers_of[worker], nullptr, &stop);
    } catch (const std::bad_alloc&) {
        fail(NoMemory, 0);
    }
}

bool FileWork::open_input(InputFile& input, const std::function<void()>& opened) {
    const bool open = file.directory ? input.open_in(file.directory->fd(), file.leaf) : input.open(file.input_path);
    if (!open && input.error() == ENOENT) {
        fail(Gone, 0);
        return false;
    }
    if (opened) opened();
    if (!open) {
        fail(OpenInput, input.error());
        return false;
    }
    input_id = input.id();
    size = input.size();
    is_open.store(true, std::memory_order_release);
    return true;
}

bool FileWork::rewrite(InputFile& input, ByteSink& sink, bool behind, WorkerBuffers& buffers, Screen* screen,
                       const std::atomic<bool>* stop, ReplacementObserver& observer, RewriteResult& result) {
    const ReadWatch watch{stop, screen};
    int read_error = 0;
    // A test may stand a source of its own around the file's.
    const auto run = [&](FileSource& file_source, ByteSink& out, auto&& rewrite_with) {
        const std::unique_ptr<ByteSource> around =
            shared.source_around ? shared.source_around(file_source, number) : nullptr;
        ByteSource& source = around ? *around : file_source;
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
        // reads it and keeps the matches in order, and one more writes the copy.
        ChunkedSettings settings;
        settings.chunk = shared.chunk_size;
        settings.helpers = helpers.count();
        FileSource file_source(input, watch, bytes_read, nullptr);
        run_behind(file_source, [&](ByteSource& source, ByteSink& out) {
            return rewrite_in_chunks(pattern, source, out, observer, settings);
        });
    } else if (input.size() >= shared.overlap_from) {
        // A large file is read, searched and written at once, on three threads, in
        // blocks small enough that the three together take no more memory than one
        // large block.
        if (!buffers.overlapped)
            buffers.overlapped.emplace(pattern, std::min(kOverlapBlock, shared.largest_block), shared.output_buffer,
                                       512, kOverlapBlocks, kOverlapAreas);
        SideThread reader;
        FileSource file_source(input, watch, bytes_read, &reader);
        run_behind(file_source, [&](ByteSource& source, ByteSink& out) {
            return rewrite_stream(pattern, source, out, *buffers.overlapped, observer);
        });
    } else {
        // A block a little larger than the file takes it in one read, and the read
        // that finds its end; small files get small buffers.
        const std::uint64_t fits = (input.size() / kPage + 1) * kPage;
        const std::size_t block = std::size_t(std::min<std::uint64_t>(fits, shared.largest_block));
        if (buffers.capacity < block) {
            buffers.rewrite.reset();
            buffers.capacity = std::min(std::max<std::size_t>(block, 64 << 10), shared.largest_block);
            buffers.rewrite.emplace(pattern, buffers.capacity, shared.output_buffer);
        }
        buffers.rewrite->block = block;
        FileSource file_source(input, watch, bytes_read, nullptr);
        run(file_source, sink, [&](ByteSource& source, ByteSink& out) {
            return rewrite_stream(pattern, source, out, *buffers.rewrite, observer);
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

bool FileWork::rewrite_into(OutputFile& out, InputFile& input, WorkerBuffers& buffers, Screen* screen,
                            const std::atomic<bool>* stop, const std::function<bool(ByteSink&)>& last) {
    if (buffers.held.empty()) buffers.held.resize(kHeld);
    FileSink file_sink(out, buffers.held);
    const std::unique_ptr<ByteSink> sink_around = shared.sink_around ? shared.sink_around(file_sink, number) : nullptr;
    ByteSink& sink = sink_around ? *sink_around : file_sink;
    ReplacementCount count;
    RewriteResult result;
    if (!rewrite(input, sink, true, buffers, screen, stop, count, result)) return false;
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
    bytes_read = 0;
    is_open.store(false, std::memory_order_relaxed);
}

void count_file(Run& run, const FileWork& work) {
    run.screen.reporter->file_done(work.replacements);
    ++run.totals.files;
    run.totals.replacements += work.replacements;
    if (work.replacements > 0) ++run.totals.changed;
}

void end_on_input_failure(Run& run, FileWork& work) {
    switch (work.failure) {
    case FileWork::Stopped:  // on the run's own thread only when a signal came
        check_signals(run.screen);
        break;
    case FileWork::NoMemory:
        throw std::bad_alloc();
    case FileWork::OpenInput:
        fail_with_cause(run, work.file.input_name, work.error, "error opening input file.");
    default:
        break;
    }
}

}  // namespace tvr
