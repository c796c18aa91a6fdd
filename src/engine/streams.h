// The byte streams the rewriter reads and writes; the platform gives them files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvr {

// What read gives when the run is ending: the rewriter stops at once and says so.
constexpr long long kReadStopped = -2;

// A page of memory: buffers that the system copies into are aligned to it, and a read
// of a page boundary is the system's fastest.
constexpr std::size_t kPageSize = 4096;

struct ByteSource {
    virtual ~ByteSource() = default;
    // Reads up to n bytes; the count read, 0 at the end of the input, -1 on an error,
    // kReadStopped when the run is ending.
    virtual long long read(std::uint8_t* into, std::size_t n) = 0;
    // Goes to an absolute offset, so that reading starts there again.
    virtual bool seek(std::uint64_t offset) = 0;

    // A read in two steps: ask says where the next n bytes go, take waits for them and
    // gives what read would have. A source that reads on another thread starts when
    // asked, so that reading goes on while the bytes before are dealt with; `into` is
    // then not touched between the two. One ask at a time; seek only with none pending.
    virtual void ask(std::uint8_t* into, std::size_t n) {
        asked_ = into;
        asked_size_ = n;
    }
    virtual long long take() { return read(asked_, asked_size_); }
    // The system's reason for the last failure, or 0 when there was none.
    virtual int error() const { return 0; }

    // Reading at offsets, for a source that can: from any thread, what read would give
    // there, without moving where read goes on. Another source gives -1.
    virtual bool reads_at_offsets() const { return false; }
    virtual long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) {
        (void)into, (void)n, (void)offset;
        return -1;
    }
    // Told, on the thread that rewrites, how far the input is dealt with while it is read
    // at offsets: where read would count what it gives. False when the run is ending.
    virtual bool dealt_with(std::uint64_t bytes) {
        (void)bytes;
        return true;
    }
    // Whether the input comes as it is written (a pipe, a terminal): what can be written is
    // written at once, and no more is held back than could still begin a match.
    virtual bool comes_as_written() const { return false; }
    // Told between blocks which bytes of the block in hand a later seek may come back to:
    // the n bytes at `bytes`, the input's from `offset` on (those of a span not ended yet);
    // nothing before offset is sought again. A source that cannot seek keeps them until
    // told so, and serves a seek from them; n is 0 once no seek can come back.
    virtual void may_seek_back(const std::uint8_t* bytes, std::size_t n, std::uint64_t offset) {
        (void)bytes, (void)n, (void)offset;
    }

private:
    std::uint8_t* asked_ = nullptr;
    std::size_t asked_size_ = 0;
};

// Bytes to be written from where they lie.
struct Piece {
    const std::uint8_t* data;
    std::size_t size;
};

struct ByteSink {
    virtual ~ByteSink() = default;
    // Writes all n bytes; false on an error.
    virtual bool write(const std::uint8_t* bytes, std::size_t n) = 0;
    // Writes the pieces in order, in one go where the sink can; false on an error.
    // A sink that writes on another thread may only list them and return: the bytes
    // they point at then stay as they are until wait_written says they are written.
    virtual bool write_pieces(const Piece* pieces, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (!write(pieces[i].data, pieces[i].size)) return false;
        return true;
    }
    // Waits until the first `calls` calls of write_pieces are written; false when any
    // write so far failed. A sink that writes at once has nothing to wait for.
    virtual bool wait_written(std::uint64_t calls) {
        (void)calls;
        return true;
    }
    // Whether the first `calls` calls are written, without waiting; false where the
    // sink cannot tell, or they are not.
    virtual bool written_already(std::uint64_t calls) const {
        (void)calls;
        return false;
    }
    // Writes whatever is still held back, once the last write is given; false on an error.
    virtual bool finish() { return true; }
    // False for a sink that drops what it is given: the output need not be made for it.
    virtual bool keeps_bytes() const { return true; }
    // The system's reason for the last failure, or 0 when there was none.
    virtual int error() const { return 0; }
};

}  // namespace tvr
