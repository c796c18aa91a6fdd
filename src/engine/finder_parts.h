// The pieces the candidate filters of every vector width share: checking one candidate
// whole, the word test, and the count of work that tells when to stop filtering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/finder.h"
#include "engine/escapes.h"

namespace tvr::finder_detail {

// Bytes compared in checking candidates, against what the filter has passed over. Past
// the allowance plus a few bytes of work for each byte of the block, candidates have
// stopped paying off (a long needle that nearly matches everywhere) and the linear
// method takes over.
struct Budget {
    std::size_t work = 0;
    std::size_t allowance = 0;
    bool spent(std::size_t scanned) const { return work > allowance + 8 * scanned; }
};

inline bool passes(const Probe& p, const std::uint8_t* at) { return std::uint8_t(at[p.offset] | p.mask) == p.want; }

#if defined(__SSE2__)
// The 16 bytes at `at` with a-z made A-Z.
inline __m128i fold16(const std::uint8_t* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // a-z are the bytes that land below -128 + 26 once shifted by 128 - 'a'.
    const __m128i shifted = _mm_add_epi8(v, _mm_set1_epi8(char(0x80 - 'a')));
    const __m128i lower = _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + 26)));
    return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}
#endif

#if defined(__SSE2__)
// The bits of the 16 places at which want and got (folded when fold is on) differ.
inline unsigned differ16(const std::uint8_t* want, const std::uint8_t* got, bool fold) {
    const __m128i g = fold ? fold16(got) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(got));
    const __m128i eq = _mm_cmpeq_epi8(g, _mm_loadu_si128(reinterpret_cast<const __m128i*>(want)));
    return ~unsigned(_mm_movemask_epi8(eq)) & 0xFFFFu;
}
#endif

inline bool same_byte(std::uint8_t want, std::uint8_t got, bool fold) { return (fold ? fold_byte(got) : got) == want; }

// How many of the first bytes of got[0, len) equal want's.
inline std::size_t equal_prefix(const std::uint8_t* want, const std::uint8_t* got, std::size_t len, bool fold) {
    std::size_t k = 0;
#if defined(__SSE2__)
    for (; k + 16 <= len; k += 16)
        if (const unsigned d = differ16(want + k, got + k, fold)) return k + std::size_t(__builtin_ctz(d));
#endif
    while (k < len && same_byte(want[k], got[k], fold)) ++k;
    return k;
}

// How many of the last bytes of got[0, len) equal want's.
inline std::size_t equal_suffix(const std::uint8_t* want, const std::uint8_t* got, std::size_t len, bool fold) {
    std::size_t k = len;  // got[k, len) is known to match
#if defined(__SSE2__)
    for (; k >= 16; k -= 16)
        if (const unsigned d = differ16(want + k - 16, got + k - 16, fold))
            return len - k + std::size_t(__builtin_clz(d) - 16);  // the matching bytes above the highest set bit
#endif
    while (k > 0 && same_byte(want[k - 1], got[k - 1], fold)) --k;
    return len - k;
}

// What comparing a candidate needs of the needle, held by value: the matches a filter
// stores could, to the compiler, be the needle's own fields, read again after each.
struct NeedleBytes {
    const std::uint8_t* want;
    std::size_t size;
    bool fold;
    explicit NeedleBytes(const Needle& nd)
        : want(reinterpret_cast<const std::uint8_t*>(nd.bytes.data())), size(nd.bytes.size()), fold(nd.fold) {}
};

// The bytes between the first and the last, for a candidate whose probes passed.
inline bool middle_matches(const NeedleBytes& nd, const std::uint8_t* at) {
    if (!nd.fold) {
        // A call to memcmp costs more than the loop for the short needles that are usual.
        for (std::size_t k = 1; k + 1 < nd.size; ++k)
            if (at[k] != nd.want[k]) return false;
        return true;
    }
    for (std::size_t k = 1; k + 1 < nd.size; ++k)
        if (fold_byte(at[k]) != nd.want[k]) return false;
    return true;
}

// A candidate whose probes passed, compared whole; the bytes compared are counted.
inline bool whole_match(const NeedleBytes& nd, const std::uint8_t* at, std::size_t& work) {
    if (nd.size <= 32) {
        work += nd.size;
        return middle_matches(nd, at);
    }
    const std::size_t k = equal_prefix(nd.want, at, nd.size, nd.fold);
    work += k + 16;
    return k == nd.size;
}

// Whether the needle standing at hay[j] passes the word test. A match whose next byte is
// beyond the block fails here; it is the last place the block can hold, and the caller
// keeps it to look at again with the next block.
inline bool passes_word_test(const WordTest& w, const std::uint8_t* hay, std::size_t n, std::size_t j,
                             std::size_t m) {
    if (w.before) {
        const bool word = j > 0 ? is_word_byte(hay[j - 1])
                                : (w.byte_before >= 0 && is_word_byte(std::uint8_t(w.byte_before)));
        if (word) return false;
    }
    if (w.after) return j + m < n ? !is_word_byte(hay[j + m]) : w.input_ends;
    return true;
}

// Where a filter stopped: with no room left for matches (at the last), at a candidate
// from which the linear method must go on, or at the first start it did not reach (a
// block's last few starts).
struct FilterStop {
    enum Kind { Full, GiveUp, Reached };
    Kind kind = Reached;
    std::size_t at = 0;
};

// Where a filter puts the matches it finds: one is all find_needle asks for; find_many
// asks for many, each after the one before.
struct Matches {
    std::size_t* at;        // the place for the next match
    std::size_t* end;       // no room from here on
    std::size_t after = 0;  // the first start the next match may have
};

// The candidates among the starts i, i+1, ... whose bits are set, those before
// found.after passed over: Full, a give-up, or Reached once the bits are used up. The
// filters hand it their own copies of the needle's bytes, the budget and the matches,
// for the reason NeedleBytes gives.
inline FilterStop take_candidates(const NeedleBytes& nd, const std::uint8_t* hay, std::size_t n, const WordTest& w,
                                  Budget& budget, std::size_t i, std::uint64_t bits, Matches& found) {
    while (bits) {
        const std::size_t j = i + std::size_t(__builtin_ctzll(bits));
        bits &= bits - 1;
        if (j < found.after) continue;
        if (budget.spent(j)) return {FilterStop::GiveUp, j};
        if (whole_match(nd, hay + j, budget.work) && passes_word_test(w, hay, n, j, nd.size)) {
            *found.at++ = j;
            found.after = j + nd.size;
            if (found.at == found.end) return {FilterStop::Full, j};
        }
    }
    return {};
}

// A filter's own copies of what take_candidates reads and changes, written back when
// the filter returns.
struct FilterState {
    const NeedleBytes nd;
    const WordTest w;
    Budget budget;
    Matches found;
    Budget& budget_out;
    Matches& found_out;
    FilterState(const Needle& needle, const WordTest& words, Budget& b, Matches& f)
        : nd(needle), w(words), budget(b), found(f), budget_out(b), found_out(f) {}
    FilterStop done(FilterStop stop) {
        budget_out = budget;
        found_out = found;
        return stop;
    }
};

// The 32-byte filter, over the starts [i, starts) in steps of 64; `at` of a Reached
// stop is the first start not looked at.
FilterStop filter_wide(const Needle& nd, const std::uint8_t* hay, std::size_t n, const WordTest& w, Budget& budget,
                       std::size_t i, Matches& found);

// The worst-case linear search from start j on.
std::size_t linear_search(const Needle& nd, const std::uint8_t* hay, std::size_t n, std::size_t j, const WordTest& w);

}  // namespace tvr::finder_detail
