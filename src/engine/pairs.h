// Many search texts looked for in one pass, each with its own replacement. At each place
// the leftmost match wins, and among the texts that match there the longest; the search
// goes on after it, so that what a replacement writes is never searched again. With
// folding, a-z compare equal to A-Z; with whole words a match needs a non-word byte (or
// the input's edge) before and after it, and the longest text that passes that test at
// a place is the one taken there.
//
// How: the search texts, reversed, make one automaton (Aho-Corasick), run backwards over
// a window of the input. At each place it stands in a state that names the longest text
// beginning there (with whole words, the longest that a non-word byte or the input's end
// follows, the automaton reading that byte first). A pass forwards over the places so
// marked takes the matches one after another. Each byte costs one step of the automaton
// whatever the texts, and a window is read again only for the longest text's length
// past its end: the time is linear in the input, and the memory bounded by the texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/finder.h"
#include "engine/search_terms.h"

namespace tvr {

struct PairSet {
    std::vector<std::string> searches;  // folded when fold is on
    std::vector<std::string> replacements;
    std::vector<std::size_t> lengths;   // of the searches
    bool fold = false, words = false;
    std::size_t longest = 0;  // the longest search text
    std::size_t window = 0;   // places decided by one backward run

    // The automaton. Bytes that no search text tells apart share a class.
    std::array<std::uint8_t, 256> byte_class{};
    std::size_t classes = 0;
    // Dense: for each state a row of `classes` entries, the first entry of the next
    // state's row, then one more: the pair whose text the state names, for states from
    // first_named on. Sparse, where rows for every state would take too much memory: each
    // state's children, its failure link and the pair it names (+1, 0 for none), with
    // rows for the start states alone.
    bool dense = true;
    std::vector<std::uint32_t> next;
    std::uint32_t first_named = 0;
    std::vector<std::uint32_t> child_begin;  // state -> its first child in child_class/child_state
    std::vector<std::uint8_t> child_class;
    std::vector<std::uint32_t> child_state;
    std::vector<std::uint32_t> fail;
    std::vector<std::uint32_t> named;
    std::vector<std::uint32_t> root_next;  // the root's row
    std::uint32_t root = 0;
    std::uint32_t edge = 0;  // the state at the input's end: with whole words, a boundary read

    bool empty() const { return searches.empty(); }
    std::size_t count() const { return searches.size(); }
};

// The dense rows of all states take at most this many entries (32 MiB); past it the
// automaton keeps each state's children alone.
constexpr std::size_t kDenseRowsMost = std::size_t(1) << 23;

// The set of the pairs' search texts; a text that repeats an earlier one (folded, with
// fold) is never matched, nor is an empty one.
PairSet make_pair_set(const std::vector<SearchPair>& pairs, bool fold, bool words,
                      std::size_t dense_most = kDenseRowsMost);

// Room the backward runs need between calls; kept by the caller, used again.
struct PairScratch {
    std::vector<std::uint32_t> places, pairs;
};

// What one call found: `count` matches, and `next`, where the search goes on: past the
// last match, or at the first place not yet looked at. `all` says that every place the
// block can decide is looked at: the rest, fewer than the longest text's length (one
// more with whole words), needs the bytes after the block, unless the input ends there.
struct PairsFound {
    std::size_t count = 0;
    std::size_t next = 0;
    bool all = false;
};

// The matches one after another from hay[0] in hay[0, n), at most room of them (their
// offsets in at, their pairs in pair); it stops at the end of a window, so room of at
// least set.window takes a window whole. w gives the byte before hay[0] and whether
// hay[n) is the input's end; its before and after flags are the set's own words.
PairsFound find_pairs(const PairSet& set, const std::uint8_t* hay, std::size_t n, const WordTest& w,
                      std::size_t* at, std::uint32_t* pair, std::size_t room, PairScratch& scratch);

}  // namespace tvr
