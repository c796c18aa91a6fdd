// Streams a test stands around a copy's own: a disk that fails to read or to write once
// so many bytes have passed, one that reads slowly; and a disk that fails to keep the
// files of some inputs.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/streams.h"
#include "pipeline/hooks.h"

namespace tvr::test {

// What stands around the file-th copy's own stream (from 1); none to leave it alone.
using SourceAround = std::function<std::unique_ptr<ByteSource>(ByteSource& file, std::uint64_t number)>;
using SinkAround = std::function<std::unique_ptr<ByteSink>(ByteSink& file, std::uint64_t number)>;

// The streams of a run with a test's source and sink around each file's own.
class StreamsAround : public StreamFactory {
public:
    StreamsAround(SourceAround source, SinkAround sink) : source_(std::move(source)), sink_(std::move(sink)) {}
    ByteSource& source(ByteSource& file, std::uint64_t number, std::unique_ptr<ByteSource>& held) const override {
        if (source_) held = source_(file, number);
        return held ? *held : file;
    }
    ByteSink& sink(ByteSink& file, std::uint64_t number, std::unique_ptr<ByteSink>& held) const override {
        if (sink_) held = sink_(file, number);
        return held ? *held : file;
    }

private:
    SourceAround source_;
    SinkAround sink_;
};

inline std::shared_ptr<const StreamFactory> streams_around(SourceAround source, SinkAround sink = {}) {
    return std::make_shared<StreamsAround>(std::move(source), std::move(sink));
}

// A disk that fails to keep what is written for some inputs (by their names as the user
// knows them): `fails` gives the error, before the system is asked, or 0. It may be
// asked about a file more than once.
class FailingDisk : public DiskSync {
public:
    explicit FailingDisk(std::function<int(const std::string&)> fails) : fails_(std::move(fails)) {}
    int sync_copy(OutputFile& copy, const std::string& input_name) const override {
        if (const int error = fails_(input_name)) return error;
        return DiskSync::sync_copy(copy, input_name);
    }
    bool file_system_keeps(const std::string& input_name) const override { return fails_(input_name) == 0; }
    int sync_staged(int fd, const std::string& input_name) const override {
        if (const int error = fails_(input_name)) return error;
        return DiskSync::sync_staged(fd, input_name);
    }

private:
    std::function<int(const std::string&)> fails_;
};

inline std::shared_ptr<const DiskSync> failing_disk(std::function<int(const std::string&)> fails) {
    return std::make_shared<FailingDisk>(std::move(fails));
}

// A disk on which files changed in place fail to take their names: `renames` gives the
// error for the input whose new content is to take its name (0 lets it), `directories`
// the error for putting the directory of an input on the disk. Without `swaps`, the file
// system cannot swap two names at all (as NFS cannot), and says so with EINVAL.
struct FailingRenames : DiskSync {
    std::function<int(const std::string&)> renames = [](const std::string&) { return 0; };
    std::function<int(const std::string&)> directories = [](const std::string&) { return 0; };
    bool swaps = true;

    int swap_staged(int dir_fd, const std::string& temp, const std::string& leaf,
                    const std::string& input_name) const override {
        if (!swaps) return EINVAL;
        if (const int error = renames(input_name)) return error;
        return DiskSync::swap_staged(dir_fd, temp, leaf, input_name);
    }
    int rename_staged(int dir_fd, const std::string& from, const std::string& to,
                      const std::string& input_name) const override {
        if (const int error = renames(input_name)) return error;
        return DiskSync::rename_staged(dir_fd, from, to, input_name);
    }
    int sync_staged_directory(int dir_fd, const std::string& input_name) const override {
        if (const int error = directories(input_name)) return error;
        return DiskSync::sync_staged_directory(dir_fd, input_name);
    }
};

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
inline SourceAround failing_reads(long long after, std::uint64_t only = 0) {
    return [=](ByteSource& file, std::uint64_t number) -> std::unique_ptr<ByteSource> {
        if (only != 0 && number != only) return nullptr;
        return std::make_unique<FailingSource>(file, after);
    };
}
inline SinkAround failing_writes(long long after, std::uint64_t only = 0) {
    return [=](ByteSink& file, std::uint64_t number) -> std::unique_ptr<ByteSink> {
        if (only != 0 && number != only) return nullptr;
        return std::make_unique<FailingSink>(file, after);
    };
}
inline SourceAround slow_reads(std::chrono::milliseconds pause) {
    return [=](ByteSource& file, std::uint64_t) -> std::unique_ptr<ByteSource> {
        return std::make_unique<SlowSource>(file, pause);
    };
}

}  // namespace tvr::test
