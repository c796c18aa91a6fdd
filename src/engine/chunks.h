// A large input rewritten in chunks that are searched apart from each other (on other
// threads, by the caller). A chunk's search gives, for each string, the occurrences one
// after another from the chunk's first byte. One pass over the chunks in the input's
// order then keeps the matches a search of the whole input keeps, and each chunk's
// output is assembled from them on its own. The output and the matches are those of
// rewrite_stream.
//
// Why that pass is cheap: where the occurrences taken one after another from the
// chunk's first byte and those taken from the pass's own place differ, they differ
// only in occurrences that overlap the last one taken before that place. So the pass
// looks at most that one short stretch again, and otherwise takes the chunk's list as
// it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/rewriter.h"
#include "engine/streams.h"

namespace tvr {

// How many bytes of the input after a chunk its search and the pass need to see.
std::size_t chunk_overlap(const Pattern& p);

// Whether the pattern can be rewritten in chunks: it has strings to look for.
bool chunks_apply(const Pattern& p);

// One chunk in memory: its own bytes data[0, size), then `after` bytes of the input
// that follow them, and the byte before them at data[-1] unless base is 0.
struct ChunkView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, after = 0;
    std::uint64_t base = 0;   // the input offset of data[0]
    bool ends_input = false;  // data[size + after) is the end of the input
};

// What a chunk's search found: for the start string (and the end string of spans), the
// occurrences one after another from data[0], each looked for from the end of the one
// before, by their offsets below size; with many pairs, the matches so, each with its
// pair.
struct ChunkFinds {
    std::vector<std::size_t> starts, ends;
    std::vector<std::uint32_t> pairs;
    // The room of the pairs' search.
    PairScratch scratch;
    std::vector<std::size_t> found_at;
    std::vector<std::uint32_t> found_pairs;
};

// Fills finds; the chunk needs chunk_overlap bytes after it, or the end of the input.
void find_in_chunk(const Pattern& p, const ChunkView& chunk, ChunkFinds& finds);

// What one chunk's output is: the matches whose last byte lies in it, in order; and
// where its own bytes stop being copied: at its end, or where a match still open there
// begins. The matches are those kept one by one, by their input offsets, then (without
// spans) a run of the chunk's own list kept as it is, once the pass has met it. With many
// pairs each has its pair.
struct ChunkPlan {
    static constexpr std::uint64_t kNothingAgain = ~std::uint64_t(0);
    std::vector<std::uint64_t> starts, ends;
    std::vector<std::uint32_t> pairs;  // of starts, with many pairs
    const std::size_t* run = nullptr;  // offsets from the chunk's first byte
    const std::uint32_t* run_pairs = nullptr;
    std::size_t run_count = 0;
    std::uint64_t copy_until = 0;
    // A match left as it was that began before the chunk: its bytes from here up to the
    // chunk's first byte, copied by no earlier chunk, are read again and written first.
    std::uint64_t again_from = kNothingAgain;

    std::size_t count() const { return starts.size() + run_count; }
    // The observer is told of the two parts apart.
    ReplacedBatch kept_one_by_one(const Pattern& p) const;
    ReplacedBatch kept_as_found(const ChunkView& chunk, const Pattern& p) const;
};

// Asks the chooser of each match of the plan, in order, and keeps those it takes.
void choose_in_plan(const Pattern& p, const ChunkView& chunk, ChunkPlan& plan, MatchChooser& chooser);

struct ChunkGuess;

// The pass over the chunks, taken in order; it carries a span, or a match that runs
// past a chunk's end, into the next.
class ChunkResolver {
public:
    explicit ChunkResolver(const Pattern& p) : p_(&p) {}
    // With a guess made of the chunk, the pass takes the guess's matches from the first
    // place the two agree on, and goes on from where the guess ended.
    void resolve(const ChunkView& chunk, const ChunkFinds& finds, ChunkPlan& plan, const ChunkGuess* guess = nullptr);
    // After the last chunk: a span that never ended begins here, and the input from
    // there on goes out as it is.
    bool span_open() const { return in_span_; }
    std::uint64_t span_start() const { return span_start_; }

private:
    friend void guess_chunk(const Pattern& p, const ChunkView& chunk, const ChunkFinds& finds, ChunkGuess& guess);
    std::uint64_t next(const ChunkView& c, const std::vector<std::size_t>& found, std::size_t& cursor,
                       const Needle& needle, bool before, bool after, bool& listed) const;
    std::uint64_t next_pair(const ChunkView& c, const ChunkFinds& finds, std::size_t& cursor, bool& listed,
                            std::uint32_t& pair);
    void take_run(const ChunkView& c, const ChunkFinds& finds, std::size_t from, ChunkPlan& plan);
    void take(const ChunkView& c, ChunkPlan& plan, std::uint64_t start, std::uint64_t end, std::uint32_t pair = 0);
    bool agrees(const ChunkGuess& guess, std::size_t& at, ChunkPlan& plan);
    void end_chunk(const ChunkView& c, ChunkPlan& plan);

    const Pattern* p_;
    std::uint64_t pos_ = 0;  // where the next search begins
    bool in_span_ = false;   // looking for the end of the span begun at span_start_
    std::uint64_t span_start_ = 0;
    bool carried_ = false;  // a match found whose last byte lies in a later chunk
    std::uint64_t carried_start_ = 0, carried_end_ = 0;
    std::uint32_t carried_pair_ = 0;
    ChunkFinds again_;  // with many pairs: a stretch the chunk's list skipped, searched again
};

// What the pass would make of a chunk were it to come to the chunk's first byte outside
// any match: made on a helper, beside the chunk's search. Where spans are short, the
// pass's own and the guess agree from the first span on, and the pass is left little
// to do. Without spans, the chunk's own list serves as well, and no guess is made.
struct ChunkGuess {
    explicit ChunkGuess(const Pattern& p) : after(p) {}
    ChunkPlan plan;
    ChunkResolver after;  // the guessing pass, at the chunk's end
    bool made = false;
};

void guess_chunk(const Pattern& p, const ChunkView& chunk, const ChunkFinds& finds, ChunkGuess& guess);

// A chunk's output in the making: short runs and replacements copied together into an
// area, long ones listed where they lie, as rewrite_stream writes them. The area or
// the list may fill before the chunk is done: the caller writes the pieces, and once
// they are written, goes on into the same area.
struct ChunkAssembly {
    std::vector<Piece> pieces;
    std::size_t used = 0;    // bytes of the area the pieces use
    std::size_t match = 0;   // the plan's next match
    std::uint64_t from = 0;  // the input offset copying goes on from
    bool done = false;

    void start(const ChunkView& chunk);
};

// Goes on with the chunk's output, pieces and area taken afresh.
void assemble_chunk(const Pattern& p, const ChunkView& chunk, const ChunkPlan& plan, std::uint8_t* area,
                    std::size_t area_size, std::size_t direct, ChunkAssembly& out);

}  // namespace tvr
