// How far a long file has come, shown in the count column of its progress line while
// it is being read; the count covers it when the file is done.
#pragma once

#include <chrono>
#include <cstdint>

namespace tvr {

struct FileProgress {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::uint64_t size = 0;  // as the system reported it when the file was opened
    std::uint64_t done = 0;  // bytes read so far
    int shown = -1;          // the percentage on the screen, or -1
};

// A file that has taken longer than this shows its percentage.
constexpr std::chrono::milliseconds kProgressAfter{500};

}  // namespace tvr
