// Copying the short runs between matches, and short replacements, into an output area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvr {

// The first and the last K bytes of n (K <= n <= 2K): two fixed-size moves, which may
// overlap each other, copy them all.
template <std::size_t K>
inline void copy_ends(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    std::memcpy(to, from, K);
    std::memcpy(to + n - K, from + n - K, K);
}

// Copies n bytes between buffers that do not overlap. Most runs between close matches,
// and most replacements, are short, and are copied without a call.
inline void copy_bytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
    if (n > 64) {
        std::memcpy(to, from, n);
    } else if (n >= 32) {
        copy_ends<32>(to, from, n);
    } else if (n >= 16) {
        copy_ends<16>(to, from, n);
    } else if (n >= 8) {
        copy_ends<8>(to, from, n);
    } else if (n >= 4) {
        copy_ends<4>(to, from, n);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace tvr
