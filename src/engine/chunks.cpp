#include "engine/chunks.h"

#include <algorithm>

#include "engine/copy_bytes.h"

namespace tvr {

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t(0);
constexpr std::size_t kFoundAtOnce = 64;
constexpr std::size_t kPiecesAtOnce = 1024;  // pieces of one assembly: one write's worth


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

// The matches of many pairs one after another from data[0], below size, with their
// pairs; or, with `limit`, the first that begins below it, from data[from] on.
void find_pair_chain(const PairSet& set, const ChunkView& c, ChunkFinds& finds, std::size_t from = 0,
                     std::size_t limit = 0) {
    finds.starts.clear();
    finds.pairs.clear();
    const std::size_t total = c.size + c.after;
    // Room for a window, but no more than the chunk's places.
    const std::size_t room = std::min(set.window, total + 1);
    if (finds.found_at.size() < room) {
        finds.found_at.resize(room);
        finds.found_pairs.resize(room);
    }
    // Far enough to decide every place below the limit.
    const std::size_t n = limit ? std::min(total, limit + set.longest + 1) : total;
    WordTest w;
    w.input_ends = c.ends_input && n == total;
    for (std::size_t pos = from; pos < (limit ? limit : c.size);) {
        w.byte_before = byte_before(c, pos);
        const PairsFound got =
            find_pairs(set, c.data + pos, n - pos, w, finds.found_at.data(), finds.found_pairs.data(), room, finds.scratch);
        for (std::size_t i = 0; i < got.count; ++i) {
            const std::size_t at = pos + finds.found_at[i];
            if (at >= (limit ? limit : c.size)) return;
            finds.starts.push_back(at);
            finds.pairs.push_back(finds.found_pairs[i]);
            if (limit) return;
        }
        if (got.all) return;
        pos += got.next;
    }
}

}  // namespace

std::size_t chunk_overlap(const Pattern& p) { return 2 * p.longest() + 1; }

bool chunks_apply(const Pattern& p) {
    return p.many() || (!p.start.bytes.empty() && (!p.span || !p.end.bytes.empty()));
}

void find_in_chunk(const Pattern& p, const ChunkView& chunk, ChunkFinds& finds) {
    if (p.many()) {
        find_pair_chain(p.pairs, chunk, finds);
        finds.ends.clear();
        return;
    }
    if (!p.span) {
        find_chain(p.start, chunk, p.words, p.words, finds.starts);
        finds.ends.clear();
        return;
    }
    find_chain(p.start, chunk, p.words, false, finds.starts);
    find_chain(p.end, chunk, false, p.words, finds.ends);
}

ReplacedBatch ChunkPlan::kept_one_by_one(const Pattern& p) const {
    ReplacedBatch b;
    b.count = starts.size();
    b.starts = starts.data();
    b.ends = ends.data();
    b.pairs = p.many() ? pairs.data() : nullptr;
    b.replacements = p.many() ? p.pairs.replacements.data() : &p.replacement;
    return b;
}

ReplacedBatch ChunkPlan::kept_as_found(const ChunkView& chunk, const Pattern& p) const {
    ReplacedBatch b;
    b.count = run_count;
    b.base = chunk.base;
    b.at = run;
    b.length = p.start.bytes.size();
    b.pairs = p.many() ? run_pairs : nullptr;
    b.pair_lengths = p.pairs.lengths.data();
    b.replacements = p.many() ? p.pairs.replacements.data() : &p.replacement;
    return b;
}

void choose_in_plan(const Pattern& p, const ChunkView& c, ChunkPlan& plan, MatchChooser& chooser) {
    const std::size_t one_by_one = plan.starts.size();
    std::size_t kept = 0;
    // Whatever is left of the match carried in from before, it is the first of the plan.
    const auto ask = [&](std::uint64_t start, std::uint64_t end, std::uint32_t pair) {
        if (chooser.choose(start, end, pair) == MatchChooser::Leave) {
            if (start < c.base) plan.again_from = start;
            return;
        }
        plan.starts[kept] = start;
        plan.ends[kept] = end;
        if (p.many()) plan.pairs[kept] = pair;
        ++kept;
    };
    for (std::size_t i = 0; i < one_by_one; ++i) ask(plan.starts[i], plan.ends[i], p.many() ? plan.pairs[i] : 0);
    // The run kept as found goes one by one from here on.
    plan.starts.resize(kept);
    plan.ends.resize(kept);
    if (p.many()) plan.pairs.resize(kept);
    for (std::size_t i = 0; i < plan.run_count; ++i) {
        const std::uint64_t start = c.base + plan.run[i];
        const std::uint32_t pair = p.many() ? plan.run_pairs[i] : 0;
        const std::uint64_t end = start + (p.many() ? p.pairs.lengths[pair] : p.start.bytes.size());
        if (chooser.choose(start, end, pair) == MatchChooser::Leave) continue;
        plan.starts.push_back(start);
        plan.ends.push_back(end);
        if (p.many()) plan.pairs.push_back(pair);
    }
    plan.run = nullptr;
    plan.run_pairs = nullptr;
    plan.run_count = 0;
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

// The same for many pairs: the first match at pos_ or after it, by its offset in the
// chunk, with its pair.
std::uint64_t ChunkResolver::next_pair(const ChunkView& c, const ChunkFinds& finds, std::size_t& cursor,
                                       bool& listed, std::uint32_t& pair) {
    listed = false;
    const std::vector<std::size_t>& found = finds.starts;
    const std::size_t at = std::size_t(pos_ - c.base);
    while (cursor < found.size() && found[cursor] < at) ++cursor;
    if (cursor > 0 && found[cursor - 1] + p_->pairs.lengths[finds.pairs[cursor - 1]] > at) {
        std::size_t limit = std::min<std::size_t>(found[cursor - 1] + p_->pairs.lengths[finds.pairs[cursor - 1]],
                                                  c.size);  // starts below this
        if (cursor < found.size()) limit = std::min<std::size_t>(limit, found[cursor]);
        if (limit == at) {  // the list's own next one stands here
            pair = finds.pairs[cursor];
            return at;
        }
        find_pair_chain(p_->pairs, c, again_, at, limit);
        if (!again_.starts.empty()) {
            pair = again_.pairs[0];
            return again_.starts[0];
        }
    }
    listed = cursor < found.size();
    if (!listed) return kNone;
    pair = finds.pairs[cursor];
    return found[cursor];
}

// The list's own from `from` on, each kept: the search from the end of each finds the
// next. The last is carried into the next chunk where it runs past this one's end.
void ChunkResolver::take_run(const ChunkView& c, const ChunkFinds& finds, std::size_t from, ChunkPlan& plan) {
    const std::vector<std::size_t>& found = finds.starts;
    const bool many = p_->many();
    const std::uint32_t last_pair = many ? finds.pairs.back() : 0;
    const std::size_t len = many ? p_->pairs.lengths[last_pair] : p_->start.bytes.size();
    std::size_t count = found.size() - from;
    const std::uint64_t last = c.base + found.back();
    pos_ = last + len;
    if (found.back() + len > c.size) {
        --count;
        carried_ = true;
        carried_start_ = last;
        carried_end_ = last + len;
        carried_pair_ = last_pair;
    }
    plan.run = found.data() + from;
    plan.run_pairs = many ? finds.pairs.data() + from : nullptr;
    plan.run_count = count;
}

// A match kept: in this chunk's plan when its last byte lies here, else in the next's.
void ChunkResolver::take(const ChunkView& c, ChunkPlan& plan, std::uint64_t start, std::uint64_t end,
                         std::uint32_t pair) {
    pos_ = end;
    if (end <= c.base + c.size) {
        plan.starts.push_back(start);
        plan.ends.push_back(end);
        if (p_->many()) plan.pairs.push_back(pair);
        return;
    }
    carried_ = true;
    carried_start_ = start;
    carried_end_ = end;
    carried_pair_ = pair;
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
    plan.pairs.clear();
    plan.run = nullptr;
    plan.run_pairs = nullptr;
    plan.run_count = 0;
    plan.again_from = ChunkPlan::kNothingAgain;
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
        if (p_->many()) plan.pairs.push_back(carried_pair_);
        if (guessed && agrees(*guess, along, plan)) return end_chunk(c, plan);
    }
    const std::size_t start_len = p_->start.bytes.size(), end_len = p_->end.bytes.size();
    std::size_t starts = 0, ends = 0;  // cursors into the chunk's lists
    while (pos_ < chunk_end) {
        if (p_->many()) {
            bool listed;
            std::uint32_t pair = 0;
            const std::uint64_t k = next_pair(c, finds, starts, listed, pair);
            if (k == kNone) break;
            if (listed) {
                take_run(c, finds, starts, plan);
                break;
            }
            const std::uint64_t at = c.base + k;
            take(c, plan, at, at + p_->pairs.lengths[pair], pair);
        } else if (!in_span_) {
            bool listed;
            const std::uint64_t k = next(c, finds.starts, starts, p_->start, p_->words, p_->words && !p_->span, listed);
            if (k == kNone) break;
            const std::uint64_t at = c.base + k;
            if (!p_->span && listed) {
                take_run(c, finds, starts, plan);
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
    const std::size_t len = p.start.bytes.size(), one_by_one = plan.starts.size();
    const bool many = p.many();
    const auto bytes = [&c](std::uint64_t at) { return c.data + (at - c.base); };
    // The run before a match and its replacement; false where they did not fit.
    const auto put = [&](std::uint64_t start, std::uint64_t end, const std::string& replacement) {
        start = std::max(start, c.base);
        if (start > out.from) {
            if (!list.put(bytes(out.from), std::size_t(start - out.from))) return false;
            out.from = start;
        }
        if (!list.put(reinterpret_cast<const std::uint8_t*>(replacement.data()), replacement.size())) return false;
        out.from = end;
        return true;
    };
    for (; out.match < one_by_one; ++out.match) {
        const std::string& rep = many ? p.pairs.replacements[plan.pairs[out.match]] : p.replacement;
        if (!put(plan.starts[out.match], plan.ends[out.match], rep)) return;
    }
    for (; out.match < plan.count(); ++out.match) {
        const std::size_t k = out.match - one_by_one;
        const std::uint64_t start = c.base + plan.run[k];
        if (many) {
            const std::uint32_t pair = plan.run_pairs[k];
            if (!put(start, start + p.pairs.lengths[pair], p.pairs.replacements[pair])) return;
        } else if (!put(start, start + len, p.replacement)) {
            return;
        }
    }
    if (plan.copy_until > out.from) {
        if (!list.put(bytes(out.from), std::size_t(plan.copy_until - out.from))) return;
        out.from = plan.copy_until;
    }
    out.done = true;
}

}  // namespace tvr
