// Byte streams over strings, for feeding the rewriter in tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/streams.h"

namespace tvr::test {

// Reads from a copy of data, at most chunk bytes a call, so reads end anywhere.
class StringSource : public ByteSource {
public:
    explicit StringSource(std::string data, std::size_t chunk = ~std::size_t(0))
        : data_(std::move(data)), chunk_(chunk) {}
    long long read(std::uint8_t* into, std::size_t n) override {
        n = std::min({n, chunk_, data_.size() - pos_});
        std::copy(data_.begin() + long(pos_), data_.begin() + long(pos_ + n), into);
        pos_ += n;
        return (long long)n;
    }
    bool seek(std::uint64_t offset) override {
        ++seeks;
        if (offset > data_.size()) return false;
        pos_ = std::size_t(offset);
        return true;
    }
    int seeks = 0;

private:
    std::string data_;
    std::size_t chunk_;
    std::size_t pos_ = 0;
};

class StringSink : public ByteSink {
public:
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        out.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    std::string out;
};

}  // namespace tvr::test
