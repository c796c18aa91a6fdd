// The ends of a filter: standard input read as it comes, a signal ending any wait, and
// an unnamed file for what it must keep of it; standard output written at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tvr {

// What read_as_it_comes gives when a signal came while it waited.
constexpr long long kWaitEndedBySignal = -2;

// Reads up to n bytes from fd, as many as there are once any are: the count, 0 at the
// end of the input, -1 with error set, or kWaitEndedBySignal.
long long read_as_it_comes(int fd, std::uint8_t* into, std::size_t n, int& error);

// A file with no name, in the directory for temporary files, gone when it is closed:
// room for what a stream keeps beyond what memory should hold.
class SpillFile {
public:
    SpillFile() = default;
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;
    ~SpillFile();

    bool is_open() const { return fd_ >= 0; }
    // 0, or the system's error.
    int open();
    int append(const std::uint8_t* bytes, std::size_t n);
    // Reads up to n bytes written at offset (from the first append): the count, or -1.
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset, int& error) const;
    // Forgets everything written; 0, or the system's error.
    int clear();

private:
    int fd_ = -1;
};

}  // namespace tvr
