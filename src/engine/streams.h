// The byte streams the rewriter reads and writes; the platform gives them files.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvr {

struct ByteSource {
    virtual ~ByteSource() = default;
    // Reads up to n bytes; the count read, 0 at the end of the input, -1 on an error.
    virtual long long read(std::uint8_t* into, std::size_t n) = 0;
    // Goes to an absolute offset, so that reading starts there again.
    virtual bool seek(std::uint64_t offset) = 0;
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
    virtual bool write_pieces(const Piece* pieces, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            if (!write(pieces[i].data, pieces[i].size)) return false;
        return true;
    }
};

}  // namespace tvr
