#include "engine/chunks.h"

#include <algorithm>

#include "engine/copy_bytes.h"

namespace tvr {

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t(0);
constexpr std::size_t kFoundAtOnce = 64;
constexpr std::size_t kPiecesAtOnce = 1024;  // pieces of one assembly: one write's worth

std::size_t longest(const Pattern& p) { return std::max(p.start.bytes.size(), p.span ? p.end.bytes.size() : 0); }

// The byte before data[at], or -1 at the start of the input. At 0 it is data[-1]:
// data + (at - 1) would wrap round, which a pointer may not.
int byte_before(const ChunkView& c, std::size_t at) { return at > 0 ? c.data[at - 1] : c.base > 0 ? c.data[-1] : -1; }

// The occurrences of needle one after another from data[0], below size.
void find_chain(const Needle& needle, const ChunkView& c, bool before, bool after, std::vector<std::size_t>& out) {
    out.clear();
    const std::size_t len = needle.bytes.size(), n = c.size + c.after;
    std::size_t found[kFoundAtOnce];
    WordTest w;
    w.before = before;
    w.after = after;
    w.input_ends = c.ends_input;
    for (std::size_t pos = 0; pos < c.size;) {
        w.byte_before = byte_before(c, pos);
        const std::size_t count = find_many(needle, c.data + pos, n - pos, w, found, kFoundAtOnce);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t at = pos + found[i];
            if (at >= c.size) return;
            out.push_back(at);
        }
        if (count < kFoundAtOnce) return;
        pos += found[count - 1] + len;
    }
}

}  // namespace

std::size_t chunk_overlap(const Pattern& p) { return 2 * longest(p) + 1; }

bool chunks_apply(const Pattern& p) { return !p.start.bytes.empty() && (!p.span || !p.end.bytes.empty()); }

void find_in_chunk(const Pattern& p, const ChunkView& chunk, ChunkFinds& finds) {
    if (!p.span) {
        find_chain(p.start, chunk, p.words, p.words, finds.starts);
        finds.ends.clear();
        return;
    }
    find_chain(p.start, chunk, p.words, false, finds.starts);
    find_chain(p.end, chunk, false, p.words, finds.ends);
}

ReplacedBatch ChunkPlan::kept_one_by_one() const {
    ReplacedBatch b;
    b.count = starts.size();
    b.starts = starts.data();
    b.ends = ends.data();
    return b;
}

ReplacedBatch ChunkPlan::kept_as_found(const ChunkView& chunk, std::size_t length) const {
    ReplacedBatch b;
    b.count = run_count;
    b.base = chunk.base;
    b.at = run;
    b.length = length;
    return b;
}

// The first occurrence at pos_ or after it in this chunk, by its offset in the chunk,
// or kNone; listed tells whether it is the list's own. `found` is the chunk's own list
// and cursor the first of it not before pos_. An occurrence the list skipped overlaps
// the one before pos_ in the list: only that stretch is searched again.
std::uint64_t ChunkResolver::next(const ChunkView& c, const std::vector<std::size_t>& found, std::size_t& cursor,
                                  const Needle& needle, bool before, bool after, bool& listed) const {
    listed = false;
    const std::size_t at = std::size_t(pos_ - c.base), len = needle.bytes.size();
    while (cursor < found.size() && found[cursor] < at) ++cursor;
    if (cursor > 0 && found[cursor - 1] + len > at) {
        std::size_t limit = std::min<std::size_t>(found[cursor - 1] + len, c.size);  // starts below this
        if (cursor < found.size()) limit = std::min<std::size_t>(limit, found[cursor]);
        if (limit == at) return at;  // the list's own next one stands here
        const std::size_t n = std::min(limit - at - 1 + len + (after ? 1 : 0), c.size + c.after - at);
        WordTest w;
        w.before = before;
        w.after = after;
        w.byte_before = byte_before(c, at);
        w.input_ends = c.ends_input && at + n == c.size + c.after;
        const std::size_t k = find_needle(needle, c.data + at, n, w);
        if (k != kNotFound && at + k < limit) return at + k;
    }
    listed = cursor < found.size();
    return listed ? found[cursor] : kNone;
}

// The list's own from `from` on, each kept: the search from the end of each finds the
// next. The last is carried into the next chunk where it runs past this one's end.
void ChunkResolver::take_run(const ChunkView& c, const std::vector<std::size_t>& found, std::size_t from,
                             ChunkPlan& plan) {
    const std::size_t len = p_->start.bytes.size();
    std::size_t count = found.size() - from;
    const std::uint64_t last = c.base + found.back();
    pos_ = last + len;
    if (found.back() + len > c.size) {
        --count;
        carried_ = true;
        carried_start_ = last;
        carried_end_ = last + len;
    }
    plan.run = found.data() + from;
    plan.run_count = count;
}

// A match kept: in this chunk's plan when its last byte lies here, else in the next's.
void ChunkResolver::take(const ChunkView& c, ChunkPlan& plan, std::uint64_t start, std::uint64_t end) {
    pos_ = end;
    if (end <= c.base + c.size) {
        plan.starts.push_back(start);
        plan.ends.push_back(end);
        return;
    }
    carried_ = true;
    carried_start_ = start;
    carried_end_ = end;
}

// Whether the pass, just past a match that ends at pos_, stands where the guess stood
// after one of its own: then the rest of the chunk is the guess's. `at` follows the
// guess's matches along.
bool ChunkResolver::agrees(const ChunkGuess& guess, std::size_t& at, ChunkPlan& plan) {
    const std::vector<std::uint64_t>& ends = guess.plan.ends;
    while (at < ends.size() && ends[at] < pos_) ++at;
    if (at == ends.size() || ends[at] != pos_) return false;
    ++at;
    plan.starts.insert(plan.starts.end(), guess.plan.starts.begin() + long(at), guess.plan.starts.end());
    plan.ends.insert(plan.ends.end(), ends.begin() + long(at), ends.end());
    *this = guess.after;
    return true;
}

void ChunkResolver::resolve(const ChunkView& c, const ChunkFinds& finds, ChunkPlan& plan, const ChunkGuess* guess) {
    plan.starts.clear();
    plan.ends.clear();
    plan.run = nullptr;
    plan.run_count = 0;
    const bool guessed = guess && guess->made;
    if (guessed && !carried_ && !in_span_ && pos_ == c.base) {  // where the guess began
        plan.starts = guess->plan.starts;
        plan.ends = guess->plan.ends;
        *this = guess->after;
        return end_chunk(c, plan);
    }
    std::size_t along = 0;  // the guess's matches passed
    const std::uint64_t chunk_end = c.base + c.size;
    if (carried_ && carried_end_ <= chunk_end) {
        carried_ = false;
        plan.starts.push_back(carried_start_);
        plan.ends.push_back(carried_end_);
        if (guessed && agrees(*guess, along, plan)) return end_chunk(c, plan);
    }
    const std::size_t start_len = p_->start.bytes.size(), end_len = p_->end.bytes.size();
    std::size_t starts = 0, ends = 0;  // cursors into the chunk's lists
    while (pos_ < chunk_end) {
        if (!in_span_) {
            bool listed;
            const std::uint64_t k = next(c, finds.starts, starts, p_->start, p_->words, p_->words && !p_->span, listed);
            if (k == kNone) break;
            const std::uint64_t at = c.base + k;
            if (!p_->span && listed) {
                take_run(c, finds.starts, starts, plan);
                break;
            }
            if (!p_->span) {
                take(c, plan, at, at + start_len);
            } else {
                in_span_ = true;
                span_start_ = at;
                pos_ = at + start_len;
            }
        } else {
            bool listed;
            const std::uint64_t k = next(c, finds.ends, ends, p_->end, false, p_->words, listed);
            if (k == kNone) break;
            in_span_ = false;
            take(c, plan, span_start_, c.base + k + end_len);
            if (guessed && !carried_ && agrees(*guess, along, plan)) return end_chunk(c, plan);
        }
    }
    end_chunk(c, plan);
}

// Nothing more begins in this chunk: the next search begins in the next one.
void ChunkResolver::end_chunk(const ChunkView& c, ChunkPlan& plan) {
    const std::uint64_t chunk_end = c.base + c.size;
    pos_ = std::max(pos_, chunk_end);
    const bool open = carried_ || in_span_;
    plan.copy_until = open ? std::max(carried_ ? carried_start_ : span_start_, c.base) : chunk_end;
}

void guess_chunk(const Pattern& p, const ChunkView& chunk, const ChunkFinds& finds, ChunkGuess& guess) {
    guess.made = p.span;
    if (!guess.made) return;
    guess.after = ChunkResolver(p);
    guess.after.pos_ = chunk.base;
    guess.after.resolve(chunk, finds, guess.plan);
}

void ChunkAssembly::start(const ChunkView& chunk) {
    match = 0;
    from = chunk.base;
    done = false;
}

namespace {

// Pieces added to an assembly, as far as its area and list hold them.
class PieceList {
public:
    PieceList(ChunkAssembly& out, std::uint8_t* area, std::size_t area_size, std::size_t direct)
        : out_(out), area_(area), cap_(area_size), direct_(direct) {
        out_.pieces.clear();
        out_.used = 0;
    }
    // False, nothing added, when they do not fit.
    bool put(const std::uint8_t* p, std::size_t n) {
        if (n == 0) return true;
        std::vector<Piece>& pieces = out_.pieces;
        if (n >= direct_) {
            if (pieces.size() == kPiecesAtOnce) return false;
            pieces.push_back({p, n});
            return true;
        }
        if (out_.used + n > cap_) return false;
        std::uint8_t* const at = area_ + out_.used;
        if (!pieces.empty() && pieces.back().data + pieces.back().size == at) {
            pieces.back().size += n;
        } else {
            if (pieces.size() == kPiecesAtOnce) return false;
            pieces.push_back({at, n});
        }
        copy_bytes(at, p, n);
        out_.used += n;
        return true;
    }

private:
    ChunkAssembly& out_;
    std::uint8_t* area_;
    std::size_t cap_, direct_;
};

}  // namespace

void assemble_chunk(const Pattern& p, const ChunkView& c, const ChunkPlan& plan, std::uint8_t* area,
                    std::size_t area_size, std::size_t direct, ChunkAssembly& out) {
    PieceList list(out, area, area_size, std::max<std::size_t>(std::min(direct, area_size / 2), 1));
    const auto* rep = reinterpret_cast<const std::uint8_t*>(p.replacement.data());
    const std::size_t rep_len = p.replacement.size(), len = p.start.bytes.size(), one_by_one = plan.starts.size();
    const auto bytes = [&c](std::uint64_t at) { return c.data + (at - c.base); };
    // The run before a match and its replacement; false where they did not fit.
    const auto put = [&](std::uint64_t start, std::uint64_t end) {
        start = std::max(start, c.base);
        if (start > out.from) {
            if (!list.put(bytes(out.from), std::size_t(start - out.from))) return false;
            out.from = start;
        }
        if (!list.put(rep, rep_len)) return false;
        out.from = end;
        return true;
    };
    for (; out.match < one_by_one; ++out.match)
        if (!put(plan.starts[out.match], plan.ends[out.match])) return;
    for (; out.match < plan.count(); ++out.match) {
        const std::uint64_t start = c.base + plan.run[out.match - one_by_one];
        if (!put(start, start + len)) return;
    }
    if (plan.copy_until > out.from) {
        if (!list.put(bytes(out.from), std::size_t(plan.copy_until - out.from))) return;
        out.from = plan.copy_until;
    }
    out.done = true;
}

}  // namespace tvr
