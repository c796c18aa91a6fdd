#include "engine/rewriter.h"

#include <algorithm>
#include <cstring>

#include "engine/copy_bytes.h"

namespace tvr {

namespace {

// Gathers the output of a block: long runs stay where they lie in the input block,
// short ones and replacements are copied together into an output area, and all of it
// goes to the sink in one call. The areas are taken in turn; an area is filled again
// only once the sink has written the call that used it last.
class OutputQueue {
public:
    OutputQueue(ByteSink& sink, RewriteBuffers& bufs)
        : sink_(sink), bufs_(bufs), buf_(bufs.area(0)), cap_(bufs.area_size),
          direct_(std::min(bufs.direct, bufs.area_size)), area_use_(bufs.areas, 0) {}

    void put(const std::uint8_t* p, std::size_t n) {
        if (n == 0 || !ok_) return;
        // The usual case, kept small enough to stand in the caller's loop.
        if (n < direct_ && used_ + n <= cap_ && count_ < kPieces) {
            std::uint8_t* at = buf_ + used_;
            copy_bytes(at, p, n);
            used_ += n;
            if (count_ > 0 && pieces_[count_ - 1].data + pieces_[count_ - 1].size == at)
                pieces_[count_ - 1].size += n;
            else
                pieces_[count_++] = {at, n};
            return;
        }
        put_rarely(p, n);
    }
    void put(const std::string& s) { put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }

    // What put gives for the run before each of count matches (found, from `from` on)
    // and the replacement after it.
    void put_matches(const std::uint8_t* from, const std::size_t* found, std::size_t count, std::size_t match_len,
                     const std::string& replacement) {
        const auto* rep = reinterpret_cast<const std::uint8_t*>(replacement.data());
        const std::size_t rep_len = replacement.size();
        put_each(from, found, count, [match_len, rep, rep_len](std::size_t) { return Replaced{match_len, rep, rep_len}; });
    }
    // The same, each match with its own pair's length and replacement.
    void put_pair_matches(const std::uint8_t* from, const std::size_t* found, const std::uint32_t* pairs,
                          std::size_t count, const PairSet& set) {
        put_each(from, found, count, [&](std::size_t i) {
            const std::string& rep = set.replacements[pairs[i]];
            return Replaced{set.lengths[pairs[i]], reinterpret_cast<const std::uint8_t*>(rep.data()), rep.size()};
        });
    }

    // The input's bytes [from, to), which lie before the block in hand, read again and
    // written once everything before them is written, through the area (free by then);
    // the source is left wherever the reads end.
    RewriteResult::Status put_again(ByteSource& in, std::uint64_t from, std::uint64_t to) {
        flush();
        wait(calls_);
        if (!ok_) return RewriteResult::WriteError;
        if (!in.seek(from)) return RewriteResult::ReadError;
        while (from < to) {
            const long long n = in.read(buf_, std::size_t(std::min<std::uint64_t>(cap_, to - from)));
            if (n < 0) return n == kReadStopped ? RewriteResult::Stopped : RewriteResult::ReadError;
            if (n == 0) return RewriteResult::ReadError;  // the input is shorter than it was
            const Piece piece{buf_, std::size_t(n)};
            ok_ = sink_.write_pieces(&piece, 1);
            if (ok_) ++calls_;
            wait(calls_);
            if (!ok_) return RewriteResult::WriteError;
            from += std::uint64_t(n);
        }
        return RewriteResult::Done;
    }

    // A long run, listed where it lies; or a short one that needs a flush first.
    __attribute__((noinline)) void put_rarely(const std::uint8_t* p, std::size_t n) {
        if (n >= direct_) {
            if (count_ == kPieces) flush();
            pieces_[count_++] = {p, n};
            return;
        }
        // Room for the bytes and for one more piece first: a flush starts an area over,
        // so it must not come between copying bytes in and listing them.
        flush();
        if (!ok_) return;
        put(p, n);
    }

    void flush() {
        if (count_ && ok_) {
            ok_ = sink_.write_pieces(pieces_, count_);
            if (ok_) ++calls_;  // a call refused was not taken on
            if (ok_ && used_ > 0) {
                area_use_[area_] = calls_;
                area_ = (area_ + 1) % area_use_.size();
                buf_ = bufs_.area(area_);
                wait(area_use_[area_]);
            }
        }
        count_ = 0;
        used_ = 0;
    }
    // Until the first `calls` calls are written. Waited for after a failure too: a sink
    // writing on another thread may still be at the calls it took before the failure,
    // and the failure is reported again.
    void wait(std::uint64_t calls) {
        if (calls > 0 && !sink_.wait_written(calls)) ok_ = false;
    }
    std::uint64_t calls() const { return calls_; }
    bool ok() const { return ok_; }
    bool keeps_bytes() const { return sink_.keeps_bytes(); }

private:
    // One match as put_each writes it: its length and its replacement.
    struct Replaced {
        std::size_t length;
        const std::uint8_t* rep;
        std::size_t rep_len;
    };
    // The runs before count matches and the replacements after them. The queue's place is
    // held in locals: to the compiler a byte copied could be any member, which put must
    // read again after each copy.
    template <class Each>
    __attribute__((always_inline)) void put_each(const std::uint8_t* from, const std::size_t* found,
                                                 std::size_t count, const Each& each) {
        if (!ok_) return;
        const std::size_t direct = direct_, cap = cap_;
        std::uint8_t* area = buf_;
        std::size_t used = used_, pieces = count_;
        // The end of the last piece while it lies in the area, for the next to join it.
        std::uint8_t* tail = pieces > 0 && pieces_[pieces - 1].data + pieces_[pieces - 1].size == area + used
                                 ? area + used
                                 : nullptr;
        const auto add = [&](const std::uint8_t* p, std::size_t n) {
            if (n == 0) return;
            if (n < direct && used + n <= cap) {
                std::uint8_t* at = area + used;
                if (at == tail) {
                    pieces_[pieces - 1].size += n;
                } else if (pieces < kPieces) {
                    pieces_[pieces++] = {at, n};
                } else {
                    at = nullptr;
                }
                if (at) {
                    used += n;
                    tail = area + used;
                    copy_bytes(at, p, n);
                    return;
                }
            }
            used_ = used;
            count_ = pieces;
            put_rarely(p, n);
            area = buf_;
            used = used_;
            pieces = count_;
            tail = pieces > 0 && pieces_[pieces - 1].data + pieces_[pieces - 1].size == area + used ? area + used
                                                                                                  : nullptr;
        };
        std::size_t done = 0;
        for (std::size_t i = 0; i < count && ok_; ++i) {
            const Replaced r = each(i);
            add(from + done, found[i] - done);
            add(r.rep, r.rep_len);
            done = found[i] + r.length;
        }
        used_ = used;
        count_ = pieces;
    }

    static constexpr std::size_t kPieces = 64;
    ByteSink& sink_;
    RewriteBuffers& bufs_;
    std::uint8_t* buf_;
    std::size_t cap_;
    std::size_t direct_;
    std::size_t used_ = 0;
    Piece pieces_[kPieces];
    std::size_t count_ = 0;
    std::uint64_t calls_ = 0;  // calls to the sink so far
    std::vector<std::uint64_t> area_use_;  // for each area, the last call that used it
    std::size_t area_ = 0;
    bool ok_ = true;
};

// A span that never ended: the input from its start string on goes out unchanged,
// through the first input block, each read once what lay there is written.
RewriteResult::Status copy_from(std::uint64_t offset, ByteSource& in, OutputQueue& out, RewriteBuffers& bufs) {
    out.wait(out.calls());
    if (!out.ok()) return RewriteResult::WriteError;
    if (!in.seek(offset)) return RewriteResult::ReadError;
    std::uint8_t* const at = bufs.read_point(0);
    for (;;) {
        in.ask(at, bufs.block);
        const long long n = in.take();
        if (n < 0) return failed_read(n);
        if (n == 0) return RewriteResult::Done;
        out.put(at, std::size_t(n));
        out.flush();
        out.wait(out.calls());
        if (!out.ok()) return RewriteResult::WriteError;
    }
}

}  // namespace

Pattern make_pattern(const SearchTerms& s, Vectors vectors) {
    Pattern p;
    p.words = s.whole_words;
    // One pair is one search text: the finder of one needle serves it.
    if (s.pairs.size() == 1) {
        p.start = make_needle(s.pairs[0].search, s.fold, vectors);
        p.replacement = s.pairs[0].replacement;
        return p;
    }
    if (!s.pairs.empty()) {
        p.pairs = make_pair_set(s.pairs, s.fold, s.whole_words);
        return p;
    }
    p.start = make_needle(s.search, s.fold, vectors);
    p.span = s.span;
    if (p.span) p.end = make_needle(s.span_end, s.fold, vectors);
    p.replacement = s.replacement;
    return p;
}

namespace {
constexpr std::size_t kFoundAtOnce = 64;  // matches asked of the finder at a time
}

RewriteBuffers::RewriteBuffers(const Pattern& pattern, std::size_t block_size, std::size_t output_size,
                               std::size_t direct_size, std::size_t slot_count, std::size_t area_count)
    : block(std::max<std::size_t>(block_size, 1)),
      direct(std::max<std::size_t>(std::min(direct_size, output_size / 2), 1)),
      front((pattern.longest() + kPageSize) / kPageSize * kPageSize),
      slots(std::max<std::size_t>(slot_count, 1)),
      slot_size((front + block + 2 * kPageSize - 1) / kPageSize * kPageSize),
      input(slots * slot_size),
      areas(std::max<std::size_t>(area_count, 1)),
      area_size(std::max<std::size_t>(output_size, 1)),
      output(areas * area_size) {
    // Room for a window of places, or a block's, the fewer.
    if (pattern.many()) {
        pair_at.resize(std::min(pattern.pairs.window, block + front));
        pair_of.resize(pair_at.size());
    }
}

std::uint8_t* RewriteBuffers::read_point(std::size_t slot) {
    std::uint8_t* const base = input.data() + slot * slot_size + front;
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    return base + (kPageSize - address % kPageSize) % kPageSize;
}

namespace {

// The input blocks taken in turn. With more than one, the next block is asked for as
// soon as a block is in hand; a block is asked for again only once what lay in it is
// written.
class InputBlocks {
public:
    InputBlocks(ByteSource& in, OutputQueue& out, RewriteBuffers& bufs)
        : in_(in), out_(out), bufs_(bufs), slot_use_(bufs.slots, 0) {}
    // A read still pending is taken; a source's failure to take it (the run ending) is
    // left for the source to report again.
    ~InputBlocks() {
        try {
            settle();
        } catch (...) {
        }
    }

    std::uint8_t* read_point() { return bufs_.read_point(slot_); }
    // Reads the block at slot 0, the first of the input.
    long long first() {
        ask(0);
        pending_ = false;
        return took(counted(in_.take()));
    }
    // Writes the input's bytes [from, to), before the block in hand, again through out
    // (a match left as it was that began in an earlier block), then has the source go on
    // where it was; a read pending meanwhile is taken first, and kept for next.
    RewriteResult::Status write_again(std::uint64_t from, std::uint64_t to) {
        if (pending_) {
            pending_ = false;
            stashed_ = true;
            stash_ = counted(in_.take());
        }
        const RewriteResult::Status s = out_.put_again(in_, from, to);
        if (s != RewriteResult::Done) return s;
        return in_.seek(taken_to_) ? RewriteResult::Done : RewriteResult::ReadError;
    }
    // The next block, with the `keep` bytes at `kept` moved before its read point; it
    // becomes the block in hand.
    long long next(const std::uint8_t* kept, std::size_t keep) {
        slot_use_[slot_] = out_.calls();
        if (bufs_.slots == 1) {
            out_.wait(slot_use_[0]);
            if (!out_.ok()) return 0;
            std::memmove(bufs_.read_point(0) - keep, kept, keep);
            ask(0);
            pending_ = false;
            return took(counted(in_.take()));
        }
        pending_ = false;
        const long long n = stashed_ ? stash_ : counted(in_.take());
        stashed_ = false;
        slot_ = next_slot();
        std::memcpy(bufs_.read_point(slot_) - keep, kept, keep);
        return took(n);
    }
    // No read left pending on the source.
    void settle() {
        if (!pending_) return;
        pending_ = false;
        in_.take();
    }

private:
    std::size_t next_slot() const { return (slot_ + 1) % bufs_.slots; }
    void ask(std::size_t slot) {
        in_.ask(bufs_.read_point(slot), bufs_.block);
        pending_ = true;
    }
    // Where the source's reads have come to.
    long long counted(long long n) {
        if (n > 0) taken_to_ += std::uint64_t(n);
        return n;
    }
    // With several blocks, the read after this one begins at once.
    long long took(long long n) {
        if (n > 0 && bufs_.slots > 1) {
            const std::size_t t = next_slot();
            out_.wait(slot_use_[t]);
            if (out_.ok()) ask(t);
        }
        return n;
    }

    ByteSource& in_;
    OutputQueue& out_;
    RewriteBuffers& bufs_;
    std::vector<std::uint64_t> slot_use_;  // for each block, the last call to the sink that used it
    std::size_t slot_ = 0;
    bool pending_ = false;
    std::uint64_t taken_to_ = 0;  // the input's bytes the reads have given
    bool stashed_ = false;        // a read taken early, by write_again...
    long long stash_ = 0;         // ...and what it gave
};

// Spans are told to the observer many at a time: a call for each would cost a span a
// good part of its time.
class SpanEvents {
public:
    SpanEvents(ReplacementObserver& observer, const std::string& replacement)
        : observer_(observer), replacement_(replacement) {}
    // False when the observer has seen enough.
    bool add(std::uint64_t start, std::uint64_t end) {
        starts_[count_] = start;
        ends_[count_] = end;
        return ++count_ < kAtOnce || flush();
    }
    bool flush() {
        if (count_ == 0) return true;
        ReplacedBatch batch;
        batch.count = count_;
        batch.starts = starts_;
        batch.ends = ends_;
        batch.replacements = &replacement_;
        count_ = 0;
        return observer_.replaced(batch);
    }

private:
    static constexpr std::size_t kAtOnce = 64;
    ReplacementObserver& observer_;
    const std::string& replacement_;
    std::uint64_t starts_[kAtOnce], ends_[kAtOnce];
    std::size_t count_ = 0;
};

// Keeps, of the count matches at[0, count) (offsets from `from`, with their pairs when
// pairs is given), those the chooser takes; how many.
std::size_t keep_chosen(MatchChooser& chooser, std::uint64_t from, std::size_t* at, std::uint32_t* pairs,
                        std::size_t count, const Pattern& p) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t pair = pairs ? pairs[i] : 0;
        const std::uint64_t start = from + at[i];
        const std::uint64_t end = start + (pairs ? p.pairs.lengths[pair] : p.start.bytes.size());
        if (chooser.choose(start, end, pair) == MatchChooser::Leave) continue;
        at[kept] = at[i];
        if (pairs) pairs[kept] = pair;
        ++kept;
    }
    return kept;
}

RewriteResult rewrite_blocks(const Pattern& p, ByteSource& in, OutputQueue& out, RewriteBuffers& bufs,
                             ReplacementObserver& observer, SpanEvents& spans, MatchChooser* chooser) {
    RewriteResult result;
    const std::size_t start_len = p.many() ? p.pairs.longest : p.start.bytes.size(), end_len = p.end.bytes.size();
    if (start_len == 0) {  // nothing can match: the input goes through as it is
        result.status = copy_from(0, in, out, bufs);
        return result;
    }
    InputBlocks blocks(in, out, bufs);
    std::uint8_t* buf = blocks.read_point();  // the bytes in hand: buf[0, have)
    std::size_t have = 0, pos = 0;             // and the first of them not yet dealt with
    std::uint64_t base = 0;                    // input offset of buf[0]
    bool eof = false, in_span = false;
    std::uint64_t span_start = 0;  // input offset of the open span's start string
    {
        const long long n = blocks.first();
        if (n < 0) {
            result.status = failed_read(n);
            return result;
        }
        if (n == 0) eof = true;
        have = std::size_t(std::max<long long>(n, 0));
    }
    int before = -1;  // the byte before buf[0]; -1 at the start of the input
    // A string whose word test looks at the byte after it is kept whole at the end of a
    // block, until that byte is read; any other, all but its last byte.
    const bool start_after = p.words && !p.span;
    const std::size_t start_keep = start_after ? start_len : start_len - 1;
    const bool as_written = in.comes_as_written();
    const std::size_t end_keep = !p.span ? 0 : p.words ? end_len : end_len - 1;
    const auto word_test = [&](bool test_before, bool test_after) {
        WordTest w;
        w.before = p.words && test_before;
        w.after = p.words && test_after;
        w.byte_before = pos > 0 ? buf[pos - 1] : before;
        w.input_ends = eof;
        return w;
    };
    // A batch of matches of one length, or of many pairs, as the observer is told of it.
    const auto batch_of = [&](std::size_t count, const std::size_t* at, const std::uint32_t* pairs) {
        ReplacedBatch batch;
        batch.count = count;
        batch.base = base + pos;
        batch.at = at;
        batch.length = start_len;
        if (pairs) {
            batch.pairs = pairs;
            batch.pair_lengths = p.pairs.lengths.data();
            batch.replacements = p.pairs.replacements.data();
        } else {
            batch.replacements = &p.replacement;
        }
        return batch;
    };

    std::size_t found[kFoundAtOnce];
    for (;;) {
        if (!in_span) {
            bool more;  // whether the block may hold further matches
            if (p.many()) {
                // The matches of a window or more at a time, and how far they reach.
                const PairsFound got = find_pairs(p.pairs, buf + pos, have - pos, word_test(true, true),
                                                  bufs.pair_at.data(), bufs.pair_of.data(), bufs.pair_at.size(),
                                                  bufs.pair_scratch);
                std::size_t* const at = bufs.pair_at.data();
                std::uint32_t* const pairs = bufs.pair_of.data();
                const std::size_t count =
                    chooser ? keep_chosen(*chooser, base + pos, at, pairs, got.count, p) : got.count;
                if (count > 0 && !observer.replaced(batch_of(count, at, pairs))) {
                    result.status = RewriteResult::Enough;
                    break;
                }
                out.put_pair_matches(buf + pos, at, pairs, count, p.pairs);
                const std::size_t done = count > 0 ? at[count - 1] + p.pairs.lengths[pairs[count - 1]] : 0;
                out.put(buf + pos + done, got.next - done);  // matches left as they were, too
                pos += got.next;
                more = !got.all;
            } else if (!p.span) {
                // Many matches at a time: where they are close together, most of the time
                // would otherwise go to starting each search.
                std::size_t count =
                    find_many(p.start, buf + pos, have - pos, word_test(true, start_after), found, kFoundAtOnce);
                more = count == kFoundAtOnce;
                const std::size_t reach = count > 0 ? found[count - 1] + start_len : 0;
                if (chooser) count = keep_chosen(*chooser, base + pos, found, nullptr, count, p);
                if (count > 0 && !observer.replaced(batch_of(count, found, nullptr))) {
                    result.status = RewriteResult::Enough;
                    break;
                }
                out.put_matches(buf + pos, found, count, start_len, p.replacement);
                const std::size_t done = count > 0 ? found[count - 1] + start_len : 0;
                if (reach > done) out.put(buf + pos + done, reach - done);
                pos += reach;
            } else {
                const std::size_t k = find_needle(p.start, buf + pos, have - pos, word_test(true, false));
                more = k != kNotFound;
                if (more) {
                    out.put(buf + pos, k);
                    span_start = base + pos + k;
                    in_span = true;
                    pos += k + start_len;
                }
            }
            if (!out.ok()) break;
            if (more) continue;
            // Keep what could still begin a match once more bytes are read: as many bytes as
            // the search text has, or, where the input comes as it is written, only those
            // it begins with.
            std::size_t keep = eof ? 0 : std::min(have - pos, start_keep);
            if (as_written && keep > 0) keep = needle_begins_at_end(p.start, buf + have - keep, keep);
            out.put(buf + pos, have - pos - keep);
            pos = have - keep;
        } else {
            const std::size_t k = find_needle(p.end, buf + pos, have - pos, word_test(false, true));
            if (k != kNotFound) {
                const std::uint64_t span_end = base + pos + k + end_len;
                pos += k + end_len;
                in_span = false;
                if (chooser && chooser->choose(span_start, span_end, 0) == MatchChooser::Leave) {
                    // Left as it was: its bytes go out as they are, those of earlier
                    // blocks read again.
                    if (span_start < base && out.keeps_bytes()) {
                        result.status = blocks.write_again(span_start, base);
                        if (result.status != RewriteResult::Done) break;
                    }
                    const std::size_t from = span_start > base ? std::size_t(span_start - base) : 0;
                    out.put(buf + from, pos - from);
                } else {
                    if (!spans.add(span_start, span_end)) {
                        result.status = RewriteResult::Enough;
                        break;
                    }
                    out.put(p.replacement);
                }
                if (!out.ok()) break;
                continue;
            }
            if (eof) {
                if (span_start >= base) {
                    out.put(buf + (span_start - base), have - std::size_t(span_start - base));
                } else {
                    if (have > 0) in.may_seek_back(buf, have, base);  // read again with the blocks before it
                    blocks.settle();
                    result.status = copy_from(span_start, in, out, bufs);
                }
                break;
            }
            pos = have - std::min(have - pos, end_keep);
        }
        if (!out.ok() || eof) break;
        // Only a cut-off candidate is carried into the next block, just before its read
        // point; the bytes of an open span are dropped, and read again by seeking if the
        // span never ends.
        out.flush();
        if (!out.ok()) break;
        if (in_span) {
            const std::size_t from = span_start > base ? std::size_t(span_start - base) : 0;
            in.may_seek_back(buf + from, have - from, base + from);
        } else {
            in.may_seek_back(nullptr, 0, base + have);
        }
        const std::size_t keep = have - pos;
        if (pos > 0) before = buf[pos - 1];
        const long long n = blocks.next(buf + pos, keep);
        if (!out.ok()) break;
        buf = blocks.read_point() - keep;
        base += pos;
        have = keep;
        pos = 0;
        if (n < 0) {
            result.status = failed_read(n);
            return result;
        }
        if (n == 0)
            eof = true;
        else
            have += std::size_t(n);
    }
    return result;
}

}  // namespace

RewriteResult rewrite_stream(const Pattern& p, ByteSource& in, ByteSink& sink, RewriteBuffers& bufs,
                             ReplacementObserver& observer, MatchChooser* chooser) {
    OutputQueue out(sink, bufs);
    RewriteResult result;
    SpanEvents spans(observer, p.replacement);
    try {
        result = rewrite_blocks(p, in, out, bufs, observer, spans, chooser);
        if (!spans.flush() && result.status == RewriteResult::Done) result.status = RewriteResult::Enough;
    } catch (...) {
        // Out of memory, say: the sink must be done with the buffers before they go.
        sink.wait_written(out.calls());
        throw;
    }
    // Whatever happened, nothing is left pending: every read is taken (when the blocks
    // go), and everything handed to the sink is written before the buffers are free.
    if (result.status != RewriteResult::Stopped && result.status != RewriteResult::Enough) out.flush();
    out.wait(out.calls());
    if (result.status == RewriteResult::Done && !out.ok()) result.status = RewriteResult::WriteError;
    return result;
}

RewriteResult rewrite_stream(const Pattern& p, ByteSource& in, ByteSink& sink, RewriteBuffers& bufs) {
    ReplacementCount count;
    RewriteResult result = rewrite_stream(p, in, sink, bufs, count);
    result.replacements = count.count;
    return result;
}

}  // namespace tvr
