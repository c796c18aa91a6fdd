// Streams a test stands around a copy's own: a disk that fails to read or to write once
// so many bytes have passed, one that fails to keep a copy, and one that reads slowly.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "driver/run.h"
#include "engine/streams.h"

namespace tvr::test {

// Reads fail, without a reason from the system, once `after` bytes are read.
class FailingSource : public ByteSource {
public:
    FailingSource(ByteSource& file, long long after) : file_(file), left_(after) {}

    long long read(std::uint8_t* into, std::size_t n) override {
        if (left_ == 0) return refuse();
        return counted(file_.read(into, std::min<std::size_t>(n, std::size_t(left_))));
    }
    void ask(std::uint8_t* into, std::size_t n) override {
        refused_ = left_ == 0;
        if (!refused_) file_.ask(into, std::min<std::size_t>(n, std::size_t(left_)));
    }
    long long take() override { return refused_ ? refuse() : counted(file_.take()); }
    bool seek(std::uint64_t offset) override { return file_.seek(offset); }
    int error() const override { return failed_ ? 0 : file_.error(); }

private:
    long long refuse() {
        failed_ = true;
        return -1;
    }
    long long counted(long long got) {
        if (got > 0) left_ -= got;
        return got;
    }
    ByteSource& file_;
    long long left_;
    bool refused_ = false, failed_ = false;
};

// Writes fail, without a reason from the system, once `after` bytes are written (what
// still fits is written first); with `after` below zero they never do.
class FailingSink : public ByteSink {
public:
    FailingSink(ByteSink& file, long long after) : file_(file), left_(after) {}

    bool write(const std::uint8_t* bytes, std::size_t n) override {
        if (left_ >= 0 && std::size_t(left_) < n) {
            file_.write(bytes, std::size_t(left_));
            left_ = 0;
            failed_ = true;
            return false;
        }
        if (left_ >= 0) left_ -= (long long)n;
        return file_.write(bytes, n);
    }
    bool write_pieces(const Piece* pieces, std::size_t count) override {
        std::size_t total = 0;
        for (std::size_t i = 0; i < count; ++i) total += pieces[i].size;
        if (left_ < 0 || total <= std::size_t(left_)) {
            if (left_ >= 0) left_ -= (long long)total;
            return file_.write_pieces(pieces, count);
        }
        return ByteSink::write_pieces(pieces, count);  // piece by piece, up to the failure
    }
    bool wait_written(std::uint64_t calls) override { return file_.wait_written(calls); }
    bool finish() override { return file_.finish(); }
    int error() const override { return failed_ ? 0 : file_.error(); }

private:
    ByteSink& file_;
    long long left_;
    bool failed_ = false;
};

// Every read waits a while first: a slow disk.
class SlowSource : public ByteSource {
public:
    SlowSource(ByteSource& file, std::chrono::milliseconds pause) : file_(file), pause_(pause) {}

    long long read(std::uint8_t* into, std::size_t n) override {
        std::this_thread::sleep_for(pause_);
        return file_.read(into, n);
    }
    void ask(std::uint8_t* into, std::size_t n) override {
        std::this_thread::sleep_for(pause_);
        file_.ask(into, n);
    }
    long long take() override { return file_.take(); }
    bool seek(std::uint64_t offset) override { return file_.seek(offset); }
    int error() const override { return file_.error(); }

private:
    ByteSource& file_;
    std::chrono::milliseconds pause_;
};

// Hooks that stand them around the copy of file `only` (from 1), or of every file when
// only is 0.
inline RunHooks::SourceAround failing_reads(long long after, std::uint64_t only = 0) {
    return [=](ByteSource& file, std::uint64_t number) -> std::unique_ptr<ByteSource> {
        if (only != 0 && number != only) return nullptr;
        return std::make_unique<FailingSource>(file, after);
    };
}
inline RunHooks::SinkAround failing_writes(long long after, std::uint64_t only = 0) {
    return [=](ByteSink& file, std::uint64_t number) -> std::unique_ptr<ByteSink> {
        if (only != 0 && number != only) return nullptr;
        return std::make_unique<FailingSink>(file, after);
    };
}
inline RunHooks::SourceAround slow_reads(std::chrono::milliseconds pause) {
    return [=](ByteSource& file, std::uint64_t) -> std::unique_ptr<ByteSource> {
        return std::make_unique<SlowSource>(file, pause);
    };
}

}  // namespace tvr::test
