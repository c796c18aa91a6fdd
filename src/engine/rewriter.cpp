#include "engine/rewriter.h"

#include <algorithm>
#include <cstring>

namespace tvr {

namespace {

// Gathers the output of a block: long runs stay where they lie in the input buffer,
// short ones and replacements are copied together into the output buffer, and all of
// it goes to the sink in one write. It must be flushed before the input buffer is
// used again.
class OutputQueue {
public:
    OutputQueue(ByteSink& sink, std::vector<std::uint8_t>& buffer, std::size_t direct)
        : sink_(sink), buf_(buffer.data()), cap_(buffer.size()), direct_(std::min(direct, buffer.size())) {}

    void put(const std::uint8_t* p, std::size_t n) {
        if (!ok_ || n == 0) return;
        if (n >= direct_) {
            if (count_ == kPieces) flush();
            pieces_[count_++] = {p, n};
            return;
        }
        // Room for the bytes and for one more piece first: a flush starts the buffer
        // over, so it must not come between copying bytes in and listing them.
        if (used_ + n > cap_ || count_ == kPieces) flush();
        std::uint8_t* at = buf_ + used_;
        std::memcpy(at, p, n);
        used_ += n;
        if (count_ > 0 && pieces_[count_ - 1].data + pieces_[count_ - 1].size == at)
            pieces_[count_ - 1].size += n;
        else
            pieces_[count_++] = {at, n};
    }
    void put(const std::string& s) { put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

    void flush() {
        if (count_ && ok_) ok_ = sink_.write_pieces(pieces_, count_);
        count_ = 0;
        used_ = 0;
    }
    bool ok() const { return ok_; }

private:
    static constexpr std::size_t kPieces = 64;
    ByteSink& sink_;
    std::uint8_t* buf_;
    std::size_t cap_;
    std::size_t direct_;
    std::size_t used_ = 0;
    Piece pieces_[kPieces];
    std::size_t count_ = 0;
    bool ok_ = true;
};

// A span that never ended: the input from its start string on goes out unchanged.
RewriteResult::Status copy_from(std::uint64_t offset, ByteSource& in, OutputQueue& out, RewriteBuffers& bufs) {
    if (!in.seek(offset)) return RewriteResult::ReadError;
    std::uint8_t* const at = bufs.read_point();
    for (;;) {
        const long long n = in.read(at, bufs.block);
        if (n < 0) return RewriteResult::ReadError;
        if (n == 0) return RewriteResult::Done;
        out.put(at, std::size_t(n));
        out.flush();
        if (!out.ok()) return RewriteResult::WriteError;
    }
}

}  // namespace

Pattern make_pattern(const RunSettings& s, Vectors vectors) {
    Pattern p;
    const bool fold = s.case_insensitive != 0;
    p.start = make_needle(s.search_start, fold, vectors);
    p.span = s.span_mode != 0;
    p.words = s.whole_words != 0;
    if (p.span) p.end = make_needle(s.search_end, fold, vectors);
    p.replacement = s.replace_text;
    return p;
}

namespace {
constexpr std::size_t kPage = 4096;
}

RewriteBuffers::RewriteBuffers(const Pattern& pattern, std::size_t block_size, std::size_t output_size,
                               std::size_t direct_size)
    : block(std::max<std::size_t>(block_size, 1)),
      direct(std::max<std::size_t>(std::min(direct_size, output_size / 2), 1)),
      front((std::max(pattern.start.bytes.size(), pattern.end.bytes.size()) + kPage) / kPage * kPage),
      input(front + block + kPage),
      output(std::max<std::size_t>(output_size, 1)) {}

std::uint8_t* RewriteBuffers::read_point() {
    const auto address = reinterpret_cast<std::uintptr_t>(input.data() + front);
    return input.data() + front + (kPage - address % kPage) % kPage;
}

RewriteResult rewrite_stream(const Pattern& p, ByteSource& in, ByteSink& sink, RewriteBuffers& bufs) {
    RewriteResult result;
    OutputQueue out(sink, bufs.output, bufs.direct);
    std::uint8_t* const read_at = bufs.read_point();
    std::uint8_t* buf = read_at;  // the bytes in hand: buf[0, have)
    const std::size_t start_len = p.start.bytes.size(), end_len = p.end.bytes.size();
    std::size_t have = 0, pos = 0;  // and the first of them not yet dealt with
    std::uint64_t base = 0;         // input offset of buf[0]
    bool eof = false, in_span = false;
    std::uint64_t span_start = 0;  // input offset of the open span's start string
    if (start_len == 0) {          // nothing can match: the input goes through as it is
        result.status = copy_from(0, in, out, bufs);
        out.flush();
        if (result.status == RewriteResult::Done && !out.ok()) result.status = RewriteResult::WriteError;
        return result;
    }
    int before = -1;  // the byte before buf[0]; -1 at the start of the input
    // A string whose word test looks at the byte after it is kept whole at the end of a
    // block, until that byte is read; any other, all but its last byte.
    const bool start_after = p.words && !p.span;
    const std::size_t start_keep = start_after ? start_len : start_len - 1;
    const std::size_t end_keep = !p.span ? 0 : p.words ? end_len : end_len - 1;
    const auto word_test = [&](bool test_before, bool test_after) {
        WordTest w;
        w.before = p.words && test_before;
        w.after = p.words && test_after;
        w.byte_before = pos > 0 ? buf[pos - 1] : before;
        w.input_ends = eof;
        return w;
    };

    for (;;) {
        if (!in_span) {
            const std::size_t k = find_needle(p.start, buf + pos, have - pos, word_test(true, start_after));
            if (k != kNotFound) {
                out.put(buf + pos, k);
                if (p.span) {
                    span_start = base + pos + k;
                    in_span = true;
                } else {
                    out.put(p.replacement);
                    ++result.replacements;
                }
                pos += k + start_len;
                if (!out.ok()) break;
                continue;
            }
            // Keep what could still begin a match once more bytes are read.
            const std::size_t keep = eof ? 0 : std::min(have - pos, start_keep);
            out.put(buf + pos, have - pos - keep);
            pos = have - keep;
        } else {
            const std::size_t k = find_needle(p.end, buf + pos, have - pos, word_test(false, true));
            if (k != kNotFound) {
                out.put(p.replacement);
                ++result.replacements;
                pos += k + end_len;
                in_span = false;
                if (!out.ok()) break;
                continue;
            }
            if (eof) {
                if (span_start >= base) {
                    out.put(buf + (span_start - base), have - std::size_t(span_start - base));
                } else {
                    result.status = copy_from(span_start, in, out, bufs);
                    if (result.status != RewriteResult::Done) return result;
                }
                break;
            }
            pos = have - std::min(have - pos, end_keep);
        }
        if (!out.ok() || eof) break;
        // Only a cut-off candidate is carried into the next block, just before the read
        // point; the bytes of an open span are dropped, and read again by seeking if the
        // span never ends.
        out.flush();
        if (!out.ok()) break;
        const std::size_t keep = have - pos;
        if (pos > 0) before = buf[pos - 1];
        std::memmove(read_at - keep, buf + pos, keep);
        buf = read_at - keep;
        base += pos;
        have = keep;
        pos = 0;
        const long long n = in.read(read_at, bufs.block);
        if (n < 0) {
            result.status = RewriteResult::ReadError;
            return result;
        }
        if (n == 0)
            eof = true;
        else
            have += std::size_t(n);
    }
    out.flush();
    if (!out.ok()) result.status = RewriteResult::WriteError;
    return result;
}

}  // namespace tvr
