// The fuzzer's bytes taken apart front to back into the values a target needs. Past
// the end every value reads as zero and every text as empty, so any input is usable.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tvr::fuzz {

class FuzzData {
public:
    FuzzData(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return size_ - pos_; }

    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    // A value in [low, high].
    int in_range(int low, int high) { return low + int(byte() % unsigned(high - low + 1)); }
    // The next n bytes, fewer at the end.
    std::string bytes(std::size_t n) {
        if (n > left()) n = left();
        std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return s;
    }
    // A text led by its length byte.
    std::string text() { return bytes(byte()); }
    std::string rest() { return bytes(left()); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A broken invariant: says which, and aborts so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// Each byte of s mapped into alphabet (s as it is for an empty one): inputs rich in
// the bytes a case is about.
inline std::string in_alphabet(std::string s, const std::string& alphabet) {
    if (!alphabet.empty())
        for (char& c : s) c = alphabet[std::uint8_t(c) % alphabet.size()];
    return s;
}

// A converted text never holds a zero byte.
inline std::string without_zeros(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

}  // namespace tvr::fuzz

// Checked in every build: the fuzz tree is built with optimisation, so assert() is not
// to be relied on.
#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::tvr::fuzz::fail(#condition, __FILE__, __LINE__))
