// Finding a string in a block of bytes, exactly or with a-z folded to A-Z.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tvr {

struct Needle {
    std::string bytes;  // already folded when fold is on
    bool fold = false;
    // What the first and last bytes are compared with, after an OR with their masks:
    // a letter under folding matches both its cases through the 0x20 bit.
    std::uint8_t first = 0, last = 0;
    std::uint8_t first_mask = 0, last_mask = 0;
};

constexpr std::size_t kNotFound = ~std::size_t(0);

Needle make_needle(const std::string& bytes, bool fold);

// The offset of the first place in hay[0, n) where the whole needle stands, or kNotFound.
// A needle cut off by the end of the block is not found: the caller keeps the last
// size - 1 bytes and looks again with more.
std::size_t find_needle(const Needle& needle, const std::uint8_t* hay, std::size_t n);

}  // namespace tvr
