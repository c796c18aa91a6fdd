// Rewriting one stream: every match of the search pattern replaced, every other byte
// copied as read. Matching is leftmost and never overlapping; a span runs from the
// start string to the first complete end string after it. A candidate cut off by the
// end of the input never matches, and a span that never ends leaves the rest of the
// input, its start string included, as it was.
//
// With whole words a match also needs a byte that is not a word byte (or the edge of the
// input) before it and after it; for a span, before its start string and after its end
// string. A start string that fails is looked for again from its next byte; an end
// string that fails lets the span run on to the next one.
//
// With many pairs, all their search texts are looked for at once: the leftmost match
// wins, then the longest text matching there, and each match is replaced by its own
// pair's replacement (see engine/pairs.h).
//
// The input is searched block by block; memory stays the same whatever the size of the
// input or the length of a span.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/finder.h"
#include "engine/pairs.h"
#include "engine/search_terms.h"
#include "engine/streams.h"

namespace tvr {

// The compiled form of a run's search and replacement.
struct Pattern {
    Needle start;
    Needle end;  // used in span mode
    bool span = false;
    bool words = false;
    std::string replacement;
    // Many search texts at once, each with its replacement; empty where there is one
    // (a single pair is searched for as start and replacement are).
    PairSet pairs;

    bool many() const { return !pairs.empty(); }
    // The longest string looked for at once.
    std::size_t longest() const {
        return many() ? pairs.longest : std::max(start.bytes.size(), span ? end.bytes.size() : std::size_t(0));
    }
};

Pattern make_pattern(const SearchTerms& terms, Vectors vectors = Vectors::Best);

// The sizes a run uses: a large block keeps the system calls per byte few.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kOutputSize = 64 << 10;

// Buffers made once and used again for every file. Each read lands on a page boundary
// of an input block, with room before it for the cut-off candidate carried over from
// the block before: copying from the system's page cache is much slower into a
// misaligned buffer.
//
// With one input block and one output area the rewriter reads, searches and writes in
// turn. With more, it asks for the next block before it searches the one in hand and
// uses each block and area again only once the sink has written what lay in it, so
// that a source and a sink working on other threads overlap with the search.
struct RewriteBuffers {
    std::size_t block;                // bytes asked for by each read
    std::size_t direct;               // runs at least this long are written from the input block
    std::size_t front;                // room before the read point
    std::size_t slots;                // input blocks
    std::size_t slot_size;            // front, block, and slack to align the read point
    std::vector<std::uint8_t> input;  // slots of slot_size bytes
    std::size_t areas;                // output areas, each of area_size bytes
    std::size_t area_size;
    std::vector<std::uint8_t> output;
    // With many pairs: the matches of one call of find_pairs, and its room.
    std::vector<std::size_t> pair_at;
    std::vector<std::uint32_t> pair_of;
    PairScratch pair_scratch;

    RewriteBuffers(const Pattern& pattern, std::size_t block_size = kBlockSize, std::size_t output_size = kOutputSize,
                   std::size_t direct_size = 512, std::size_t slot_count = 1, std::size_t area_count = 1);
    std::uint8_t* read_point(std::size_t slot = 0);
    std::uint8_t* area(std::size_t index) { return output.data() + index * area_size; }
};

// Replacements made one after another, told together: the i-th replaced the input
// bytes from start(i) up to end(i) by replacement(i). Matches of one length come as
// offsets from a base; spans, each with its own ends. With many pairs each match has its
// pair, and the offsets take their lengths from it.
struct ReplacedBatch {
    std::size_t count = 0;
    std::uint64_t base = 0;
    const std::size_t* at = nullptr;  // null for matches given with their ends
    std::uint64_t length = 0;
    const std::uint64_t* starts = nullptr;
    const std::uint64_t* ends = nullptr;
    const std::uint32_t* pairs = nullptr;        // each match's pair; null: the one replacement
    const std::size_t* pair_lengths = nullptr;   // with at and pairs: each pair's search length
    const std::string* replacements = nullptr;   // by pair (the one, without pairs); null: not told

    std::uint64_t start(std::size_t i) const { return at ? base + at[i] : starts[i]; }
    std::uint64_t end(std::size_t i) const {
        return at ? base + at[i] + (pairs ? pair_lengths[pairs[i]] : length) : ends[i];
    }
    std::uint32_t pair(std::size_t i) const { return pairs ? pairs[i] : 0; }
    const std::string* replacement(std::size_t i) const { return replacements ? &replacements[pair(i)] : nullptr; }
};

// Asked of each match before it is written, in the order of the input: Take replaces it;
// Leave keeps the input's bytes as they are, and the search goes on after the match, so
// the matches found are the same whatever the answers. Only the matches taken are told
// to the observer. (A review of each change answers here.)
struct MatchChooser {
    enum Choice { Take, Leave };
    virtual ~MatchChooser() = default;
    // start and end: the match's input bytes; pair: its pair, 0 without pairs.
    virtual Choice choose(std::uint64_t start, std::uint64_t end, std::uint32_t pair) = 0;
};

// Told of every replacement the rewriter makes, in the order of the input, a batch at a
// time; all of them before rewrite_stream returns. Matches of a search text are told
// before their batch is written, and an observer that has seen enough (answers false)
// stops the rewriter at once with nothing of that batch written. Spans are told after
// they are written, many at a time (a call each would cost a span much of its time):
// false stops the rewriter at the next span, so what went out may already hold the spans
// of the batch. The count is one observer; each view of a change (a diff, say) is
// another.
struct ReplacementObserver {
    virtual ~ReplacementObserver() = default;
    virtual bool replaced(const ReplacedBatch& batch) = 0;
};

// Counts the replacements.
struct ReplacementCount : ReplacementObserver {
    std::uint64_t count = 0;
    bool replaced(const ReplacedBatch& batch) override {
        count += batch.count;
        return true;
    }
};

struct RewriteResult {
    // Stopped: the source said the run is ending; nothing more was read or written.
    // Enough: the observer had seen enough; nothing more was read or written.
    enum Status { Done, ReadError, WriteError, Stopped, Enough };
    Status status = Done;
    std::uint64_t replacements = 0;  // filled only where no observer is given
};

// What a failed read (count below zero) means for the rewrite: an error, or the run ending.
inline RewriteResult::Status failed_read(long long n) {
    return n == kReadStopped ? RewriteResult::Stopped : RewriteResult::ReadError;
}

// A chooser, when given, is asked of every match; a match it leaves that began before
// the block in hand (a long span) is read again from the source, which must seek.
RewriteResult rewrite_stream(const Pattern& pattern, ByteSource& in, ByteSink& out, RewriteBuffers& buffers,
                             ReplacementObserver& observer, MatchChooser* chooser = nullptr);
// The same, with the count of the replacements in the result.
RewriteResult rewrite_stream(const Pattern& pattern, ByteSource& in, ByteSink& out, RewriteBuffers& buffers);

}  // namespace tvr
