// The streams a copy is made through: the input file as the rewriter reads it, and the
// copy as it writes it, at once or on a writing thread behind it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/streams.h"
#include "parallel/ordered_pool.h"
#include "pipeline/work_watch.h"
#include "platform/files.h"

namespace tvr {

// The input as the rewriter reads it; a read asked for while the run is ending gives
// kReadStopped. Before each read the watch is told how far the input has come. Given a
// reading thread, a block asked for is read there while the rewriter searches the one
// before; everything else stays on the rewriter's thread.
class FileSource : public ByteSource {
public:
    FileSource(InputFile& file, WorkWatch& watch, SideThread* reader);
    // A read still pending on the reading thread writes into this source: it is waited
    // for, whatever ended the copy.
    ~FileSource() override;

    long long read(std::uint8_t* into, std::size_t n) override;
    void ask(std::uint8_t* into, std::size_t n) override;
    long long take() override;
    bool seek(std::uint64_t offset) override;
    int error() const override { return error_.load(std::memory_order_relaxed); }
    bool reads_at_offsets() const override { return true; }
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override;
    bool dealt_with(std::uint64_t bytes) override;

private:
    bool ending();  // what comes before each read
    long long count(long long got);

    InputFile& file_;
    WorkWatch& watch_;
    std::uint64_t done_ = 0;  // bytes read so far
    SideThread* reader_;
    std::atomic<int> error_{0};  // reads at offsets may fail on several threads
    std::uint64_t ticket_ = 0;
    std::uint8_t* asked_into_ = nullptr;  // the read the reading thread is to make
    std::size_t asked_n_ = 0;
    long long got_ = 0;  // what the reading thread's read gave
    bool stopped_ = false;
};

// The copy as the rewriter writes it. Writes are held back while they are small, so
// that a small file's copy goes out in one system call when it is complete. A copy that
// keeps holes gets its whole size when it is finished.
class FileSink : public ByteSink {
public:
    FileSink(OutputFile& file, std::vector<std::uint8_t>& held) : file_(file), held_(held) {}

    bool write(const std::uint8_t* bytes, std::size_t n) override;
    bool write_pieces(const Piece* pieces, std::size_t count) override;
    bool finish() override;
    int error() const override { return error_; }

private:
    bool runs(const std::uint8_t* const* data, const std::size_t* sizes, std::size_t n);

    OutputFile& file_;
    std::vector<std::uint8_t>& held_;
    std::size_t used_ = 0;
    int error_ = 0;
};

// Where the rewritten bytes go when only the replacements are wanted: nowhere.
struct NoSink : ByteSink {
    bool write(const std::uint8_t*, std::size_t) override { return true; }
    bool write_pieces(const Piece*, std::size_t) override { return true; }
    bool keeps_bytes() const override { return false; }
};

// The copy written on a writing thread, behind the rewriter: each call's pieces are
// listed and written there in order, and their bytes stay as they are until written.
class BehindSink : public ByteSink {
public:
    BehindSink(ByteSink& file, SideThread& writer) : file_(file), writer_(writer) {}
    // Every call handed to the writing thread uses this sink's lists and flag: they go
    // only once it is written, or skipped after a failure, whatever ended the copy.
    ~BehindSink() override { writer_.wait(posted_); }

    bool write(const std::uint8_t* bytes, std::size_t n) override;
    bool write_pieces(const Piece* pieces, std::size_t count) override;
    bool wait_written(std::uint64_t calls) override;
    bool written_already(std::uint64_t calls) const override { return writer_.done(calls); }

private:
    static constexpr std::uint64_t kLists = 16;
    ByteSink& file_;
    SideThread& writer_;
    std::vector<Piece> lists_[kLists];
    std::uint64_t posted_ = 0;  // calls handed to the writing thread
    std::atomic<bool> failed_{false};
};

}  // namespace tvr
