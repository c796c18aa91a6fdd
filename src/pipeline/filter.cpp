/*
 * Rewrites one descriptor into another in a single pass, through a source that can step back over
 * input that cannot seek. The rewriter announces through may_seek_back which bytes it may want
 * again; the source keeps them as one unbroken range of input offsets, and after a seek read
 * serves them before it returns to the descriptor. A failure leaves its number in error_, which
 * filter_stream passes on when it ends the run.
 */
#include "pipeline/filter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "pipeline/failures.h"
#include "platform/write_all.h"

namespace tvr {

namespace {

constexpr std::size_t kKeptInMemory = 8 << 20;  // a span's bytes beyond this go to a file

}  // namespace

long long StreamSource::read(std::uint8_t* into, std::size_t n) {
    if (replaying_) {
        if (at_ < kept_end()) return read_kept(into, n);
        replaying_ = false;
        if (at_ != position_) {  // bytes between were never kept: nothing can give them again
            error_ = ESPIPE;
            return -1;
        }
    }
    const long long got = read_as_it_comes(fd_, into, n, error_);
    if (got == kWaitEndedBySignal) return kReadStopped;
    if (got > 0) position_ += std::uint64_t(got);
    return got;
}

long long StreamSource::read_kept(std::uint8_t* into, std::size_t n) {
    const std::size_t take = std::size_t(std::min<std::uint64_t>(n, kept_end() - at_));
    // With 500 bytes kept from offset 1000 and at_ at 1400, a read of 4096 takes 100 bytes from
    // index 400.
    const std::uint64_t inside = at_ - kept_from_;
    long long got = 0;
    if (spill_.is_open()) {
        got = spill_.read_at(into, take, inside, error_);
        // Bytes counted as kept must be there: a read of 0 would pass for the end of the input, so
        // it becomes EIO.
        if (got <= 0) return got < 0 ? -1 : (error_ = EIO, -1);
    } else {
        std::memcpy(into, memory_.data() + inside, take);
        got = static_cast<long long>(take);
    }
    at_ += std::uint64_t(got);
    return got;
}

bool StreamSource::seek(std::uint64_t offset) {
    if (!replaying_ && offset == position_) return true;
    // kept_end() itself is accepted: the next read then finds nothing kept and goes on from the
    // descriptor, if that stands at the same offset.
    if (offset < kept_from_ || offset > kept_end()) {
        error_ = ESPIPE;
        return false;
    }
    replaying_ = true;
    at_ = offset;
    return true;
}

void StreamSource::may_seek_back(const std::uint8_t* bytes, std::size_t n, std::uint64_t offset) {
    if (n == 0 || kept_size_ == 0 || offset > kept_end()) {
        // Nothing before offset is wanted again: what is kept goes.
        memory_.clear();
        if (spill_.is_open()) spill_.clear();
        kept_from_ = offset;
        kept_size_ = 0;
    }
    if (n == 0 || offset + n <= kept_end()) return;
    // Bytes given again (an end string's candidate carried into the next block) are kept once.
    const std::size_t known = std::size_t(kept_end() - offset);
    // With 1000 to 1500 kept, 300 bytes given at 1400 have 100 known, and the last 200 are added.
    if (!keep(bytes + known, n - known)) error_ = error_ ? error_ : EIO;
}

// Adds bytes to what is kept: in memory up to a bound, then all of it in the spill file.
bool StreamSource::keep(const std::uint8_t* bytes, std::size_t n) {
    if (!spill_.is_open() && memory_.size() + n <= kKeptInMemory) {
        memory_.insert(memory_.end(), bytes, bytes + n);
        kept_size_ += n;
        return true;
    }
    if (!spill_.is_open()) {
        // What memory holds goes in first, so that an index into the spill file counts from
        // kept_from_ just as one into memory_ does.
        if ((error_ = spill_.open()) != 0 || (error_ = spill_.append(memory_.data(), memory_.size())) != 0) return false;
        memory_.clear();
        memory_.shrink_to_fit();
    }
    if ((error_ = spill_.append(bytes, n)) != 0) return false;
    kept_size_ += n;
    return true;
}

bool StreamSink::write(const std::uint8_t* bytes, std::size_t n) {
    const Piece piece{bytes, n};
    return write_pieces(&piece, 1);
}

// Pieces go out in order, in batches of up to 64: 150 of them take 64, 64 and 22. The first batch
// to fail ends the call, with the earlier ones already written.
bool StreamSink::write_pieces(const Piece* pieces, std::size_t count) {
    const std::uint8_t* data[64];
    std::size_t sizes[64];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = std::min<std::size_t>(count - done, 64);
        for (std::size_t i = 0; i < n; ++i) {
            data[i] = pieces[done + i].data;
            sizes[i] = pieces[done + i].size;
        }
        if ((error_ = write_runs_all(fd_, data, sizes, n)) != 0) return false;
        done += n;
    }
    return true;
}

RunTotals filter_stream(Screen& screen, const Pattern& pattern, const PipelineHooks& hooks, int in_fd, int out_fd) {
    StreamSource file_in(in_fd);
    StreamSink file_out(out_fd);
    const StreamFactory own;
    const StreamFactory& streams = hooks.streams ? *hooks.streams : own;
    // Declared after file_in and file_out, so that what these two hold is destroyed before the
    // streams it may stand around.
    std::unique_ptr<ByteSource> held_in;
    std::unique_ptr<ByteSink> held_out;
    ByteSource& in = streams.source(file_in, 1, held_in);
    ByteSink& out = streams.sink(file_out, 1, held_out);
    RewriteBuffers buffers(pattern, hooks.block_size, hooks.output_buffer);
    ReplacementCount count;
    const RewriteResult result = rewrite_stream(pattern, in, out, buffers, count);
    // A signal ended a wait, or interrupted a write (a closed pipe's among them).
    check_signals(screen);
    // The reason is asked of in, not file_in, because the hooks' streams may have put a source of
    // their own between.
    if (result.status == RewriteResult::ReadError)
        fail_file(screen, Fault::ReadStandardInput, "standard input", "standard output", in.error());
    if (result.status == RewriteResult::WriteError)
        fail_file(screen, Fault::WriteStandardOutput, "standard input", "standard output", out.error());
    RunTotals totals;
    totals.files = 1;
    totals.replacements = count.count;
    totals.changed = count.count > 0 ? 1 : 0;
    return totals;
}

}  // namespace tvr
