// The filter: standard input rewritten to standard output as it comes, and nothing else
// there. It streams: what is rewritten goes out as soon as it is known, and memory
// stays bounded whatever the input.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/rewriter.h"
#include "engine/streams.h"
#include "pipeline/hooks.h"
#include "platform/standard_streams.h"
#include "screen/reporter.h"
#include "screen/screen.h"

namespace tvr {

// A descriptor read as it comes, which cannot seek: it keeps what the rewriter says a
// seek may come back to (the bytes of a span not ended yet), in memory while they are
// few and in an unnamed file beyond, and serves such a seek from them.
class StreamSource : public ByteSource {
public:
    explicit StreamSource(int fd) : fd_(fd) {}

    long long read(std::uint8_t* into, std::size_t n) override;
    bool seek(std::uint64_t offset) override;
    void may_seek_back(const std::uint8_t* bytes, std::size_t n, std::uint64_t offset) override;
    int error() const override { return error_; }
    bool comes_as_written() const override { return true; }

private:
    bool keep(const std::uint8_t* bytes, std::size_t n);
    long long read_kept(std::uint8_t* into, std::size_t n);
    std::uint64_t kept_end() const { return kept_from_ + kept_size_; }

    const int fd_;
    std::uint64_t position_ = 0;  // the offset the descriptor reads next
    std::uint64_t kept_from_ = 0, kept_size_ = 0;
    std::vector<std::uint8_t> memory_;  // the bytes kept, while there is no spill
    SpillFile spill_;
    bool replaying_ = false;  // reads come from what is kept, from at_ on
    std::uint64_t at_ = 0;
    int error_ = 0;
};

// A descriptor written at once, each call in as few system calls as it can.
class StreamSink : public ByteSink {
public:
    explicit StreamSink(int fd) : fd_(fd) {}
    bool write(const std::uint8_t* bytes, std::size_t n) override;
    bool write_pieces(const Piece* pieces, std::size_t count) override;
    int error() const override { return error_; }

private:
    const int fd_;
    int error_ = 0;
};

// Rewrites in_fd (standard input) to out_fd (standard output); the first failure ends
// the run. The totals of the one input.
RunTotals filter_stream(Screen& screen, const Pattern& pattern, const PipelineHooks& hooks, int in_fd, int out_fd);

}  // namespace tvr
