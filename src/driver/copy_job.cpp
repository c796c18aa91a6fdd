#include "driver/copy_job.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "driver/copy_streams.h"

namespace tvr {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHeld = 32 << 10;  // writes gathered for a copy up to this many bytes
// A large file goes through this many blocks of this size, and as many output areas.
constexpr std::size_t kOverlapBlock = 256 << 10;
constexpr std::size_t kOverlapBlocks = 4;
constexpr std::size_t kOverlapAreas = 4;

}  // namespace

CopyJob::CopyJob(const CopyShared& shared_, FileJob file_, std::string output_path_, std::uint64_t number_,
                 OutputFile::NameHint hint_)
    : shared(shared_), file(std::move(file_)), output_path(std::move(output_path_)), number(number_), hint(hint_) {}

void CopyJob::work(unsigned worker, const std::atomic<bool>& stop) noexcept {
    try {
        copy(buffers_of[worker], nullptr, &stop);
    } catch (const std::bad_alloc&) {
        failure = NoMemory;
        output.discard();
    }
}

void CopyJob::copy(WorkerBuffers& buffers, Screen* screen, const std::atomic<bool>* stop,
                   const std::function<void()>& opened) {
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
    const std::unique_ptr<ByteSink> sink_around = shared.sink_around ? shared.sink_around(file_sink, number) : nullptr;
    ByteSink& sink = sink_around ? *sink_around : file_sink;
    const ReadWatch watch{stop, screen};
    ReplacementCount count;
    int read_error = 0;
    const auto rewrite = [&](FileSource& file_source, ByteSink& out, RewriteBuffers& bufs) {
        const std::unique_ptr<ByteSource> around =
            shared.source_around ? shared.source_around(file_source, number) : nullptr;
        ByteSource& source = around ? *around : file_source;
        const RewriteResult r = rewrite_stream(*shared.pattern, source, out, bufs, count);
        if (r.status == RewriteResult::ReadError) read_error = source.error();
        return r;
    };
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
        BehindSink behind(sink, writer);
        result = rewrite(file_source, behind, *buffers.overlapped);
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
        result = rewrite(file_source, sink, *buffers.rewrite);
    }
    if (result.status == RewriteResult::ReadError) return fail(Read, read_error);
    if (result.status == RewriteResult::Stopped) return fail(Stopped, 0);
    replacements = count.count;
    if (result.status == RewriteResult::WriteError || !sink.finish()) return fail(Write, sink.error());
    // A copy that replaces a file must be on the disk first; done here, on many
    // threads at once, the system writes many copies in one go.
    if (output.name_taken() && !(stop && stop->load()) && !sink.sync()) return fail(Sync, sink.error());
}

void CopyJob::fail(Failure f, int error_number) {
    failure = f;
    error = error_number;
    output.discard();
}

void CopyJob::start_again() {
    output.discard();
    failure = None;
    error = 0;
    replacements = 0;
    bytes_read = 0;
    is_open.store(false, std::memory_order_relaxed);
}

}  // namespace tvr
