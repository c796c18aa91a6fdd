// Finding a string in a block of bytes, exactly or with a-z folded to A-Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvr {

// One byte of the needle that candidates are filtered on: the byte at `offset`, ORed
// with `mask`, must equal `want`. Under folding a letter's mask is 0x20, so that both
// of its cases pass.
struct Probe {
    std::size_t offset = 0;
    std::uint8_t want = 0, mask = 0;
};

struct Needle {
    std::string bytes;  // already folded when fold is on
    bool fold = false;
    // The first byte, the rarest of the bytes between, and the last.
    Probe first, middle, last;
};

constexpr std::size_t kNotFound = ~std::size_t(0);

Needle make_needle(const std::string& bytes, bool fold);

// The offset of the first place in hay[0, n) where the whole needle stands, or kNotFound.
// A needle cut off by the end of the block is not found: the caller keeps the last
// size - 1 bytes and looks again with more.
std::size_t find_needle(const Needle& needle, const std::uint8_t* hay, std::size_t n);

}  // namespace tvr
