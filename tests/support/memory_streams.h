// Byte streams over strings, for feeding the rewriter in tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/streams.h"

namespace tvr::test {

// Reads from a copy of data, at most chunk bytes a call, so reads end anywhere. An eager
// source reads as soon as it is asked, as one on another thread may: a rewriter that
// touched the bytes it asked for before taking them would spoil them.
class StringSource : public ByteSource {
public:
    explicit StringSource(std::string data, std::size_t chunk = ~std::size_t(0), bool eager = false)
        : data_(std::move(data)), chunk_(chunk), eager_(eager) {}
    void ask(std::uint8_t* into, std::size_t n) override {
        if (eager_)
            got_ = read(into, n);
        else
            ByteSource::ask(into, n);
    }
    long long take() override { return eager_ ? got_ : ByteSource::take(); }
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
    // Reads at offsets, when at_offsets is set, on any thread: at most chunk bytes a call.
    bool reads_at_offsets() const override { return at_offsets; }
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        if (offset >= data_.size()) return 0;
        n = std::min({n, chunk_, data_.size() - std::size_t(offset)});
        std::copy(data_.begin() + long(offset), data_.begin() + long(offset + n), into);
        return (long long)n;
    }
    int seeks = 0;
    bool at_offsets = false;

private:
    std::string data_;
    std::size_t chunk_;
    bool eager_;
    long long got_ = 0;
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

// A sink that writes as late as it may: it lists the pieces it is given and copies their
// bytes only when the rewriter waits for them, as one on another thread may. A rewriter
// that used a buffer again too early would spoil the output.
class LateSink : public ByteSink {
public:
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        const Piece piece{bytes, n};
        return write_pieces(&piece, 1);
    }
    bool write_pieces(const Piece* pieces, std::size_t count) override {
        calls_.emplace_back(pieces, pieces + count);
        return true;
    }
    bool wait_written(std::uint64_t calls) override {
        awaited = std::max(awaited, calls);
        for (; written_ < calls && written_ < calls_.size(); ++written_)
            for (const Piece& p : calls_[written_]) {
                if (room >= 0 && p.size > std::size_t(room)) failed = true;
                if (failed) return false;
                if (room >= 0) room -= (long long)p.size;
                out.append(reinterpret_cast<const char*>(p.data), p.size);
            }
        return !failed;
    }
    // Every call given is written.
    bool all_written() const { return written_ == calls_.size(); }
    std::uint64_t given() const { return calls_.size(); }
    std::string out;
    std::uint64_t awaited = 0;  // the most calls waited for
    long long room = -1;  // bytes it writes before a write fails; -1 for no limit
    bool failed = false;

private:
    std::vector<std::vector<Piece>> calls_;
    std::size_t written_ = 0;
};

}  // namespace tvr::test
