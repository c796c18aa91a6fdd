// The processor check of tvr186, the build that needs the next instruction-set level.
// Everything here is inline so that it is compiled for the baseline wherever it runs.
#pragma once

#include <cstdint>

namespace tvr {

// CPUID leaf 1 ECX and leaf 0x80000001 ECX.
struct CpuFeatures {
    std::uint32_t leaf1_ecx = 0;
    std::uint32_t ext1_ecx = 0;
};

// True when the processor has SSE3, SSSE3, SSE4.1, SSE4.2, POPCNT, CMPXCHG16B and
// LAHF/SAHF in 64-bit mode: the x86-64-v2 level.
inline bool has_level_two(const CpuFeatures& f) {
    constexpr std::uint32_t sse3 = 1u << 0, ssse3 = 1u << 9, cx16 = 1u << 13, sse41 = 1u << 19, sse42 = 1u << 20,
                            popcnt = 1u << 23;
    constexpr std::uint32_t need = sse3 | ssse3 | cx16 | sse41 | sse42 | popcnt;
    return (f.leaf1_ecx & need) == need && (f.ext1_ecx & 1u) != 0;
}

inline constexpr const char kCpuMessage[] =
    "tvr186: this processor lacks the x86-64-v2 instructions that tvr186 needs; use tvr instead.\n";

}  // namespace tvr
