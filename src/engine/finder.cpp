// Candidates are filtered 32 or 64 at a time on three of their bytes (the first, the
// last, and the one between that is rarest in ordinary text), then compared whole. When
// the comparing costs too much for the bytes filtered (a long needle that nearly
// matches everywhere), the rest of the block goes to a search that is linear whatever
// the needle.
#include "engine/finder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/finder_parts.h"
#include "engine/escapes.h"

namespace tvr {

using finder_detail::Budget;
using finder_detail::FilterStop;
using finder_detail::Matches;

namespace {

// Needles at least this long pick their middle probe by their own byte counts.
constexpr std::size_t kOwnCountsFrom = 64;

std::uint8_t letter_mask(std::uint8_t b, bool fold) { return (fold && b >= 'A' && b <= 'Z') ? 0x20 : 0; }

// How common a byte is in text, roughly: higher is more common.
int commonness(std::uint8_t b) {
    static const char* const kLetters = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
    if (b == ' ') return 100;
    if (b >= 'a' && b <= 'z') return 90 - int(std::strchr(kLetters, b) - kLetters) * 2;
    if (b >= 'A' && b <= 'Z') return 40 - int(std::strchr(kLetters, b + 0x20) - kLetters);
    if (b >= '0' && b <= '9') return 30;
    if (b == '\r' || b == '\n' || b == '.' || b == ',' || b == '-' || b == '\t') return 35;
    if (b > ' ' && b < 0x7F) return 20;
    return 5;
}

Probe make_probe(const std::string& bytes, std::size_t offset, bool fold) {
    const auto b = std::uint8_t(bytes[offset]);
    Probe p;
    p.offset = offset;
    p.mask = letter_mask(b, fold);
    p.want = std::uint8_t(b | p.mask);
    return p;
}

// The start of the lexically greatest suffix of x (by byte value, or by its reverse),
// and that suffix's period.
std::size_t maximal_suffix(const std::uint8_t* x, std::size_t m, bool reverse, std::size_t& period) {
    std::size_t ms = ~std::size_t(0), j = 0, k = 1, p = 1;  // ms + k wraps to k - 1
    while (j + k < m) {
        const std::uint8_t a = x[j + k], b = x[ms + k];
        if (reverse ? b < a : a < b) {
            j += k;
            k = 1;
            p = j - ms;
        } else if (a == b) {
            if (k != p) {
                ++k;
            } else {
                j += p;
                k = 1;
            }
        } else {
            ms = j++;
            k = p = 1;
        }
    }
    period = p;
    return ms + 1;
}

// The critical factorization of the needle and its skip table, for the linear search.
void prepare_linear(Needle& nd) {
    const auto* x = reinterpret_cast<const std::uint8_t*>(nd.bytes.data());
    const std::size_t m = nd.bytes.size();
    std::size_t p1 = 1, p2 = 1;
    const std::size_t s1 = maximal_suffix(x, m, false, p1), s2 = maximal_suffix(x, m, true, p2);
    nd.split = s1 > s2 ? s1 : s2;
    std::size_t period = s1 > s2 ? p1 : p2;
    // The left part repeats one period further on: the needle is periodic, and the
    // search remembers how much of a window is known to match after each full shift.
    nd.periodic = nd.split + period <= m && std::memcmp(x, x + period, nd.split) == 0;
    if (!nd.periodic) period = (nd.split > m - nd.split ? nd.split : m - nd.split) + 1;
    nd.period = period;
    nd.skip.fill(m);
    for (std::size_t i = 0; i < m; ++i) nd.skip[x[i]] = m - 1 - i;
    // Folded, the table is looked up by the input's own byte: a-z skip as A-Z do.
    if (nd.fold)
        for (int b = 'a'; b <= 'z'; ++b) nd.skip[std::size_t(b)] = nd.skip[std::size_t(b - 0x20)];
}

#if defined(__SSE2__)
// The places among the 16 that start at `at` where the probe's byte passes.
inline __m128i probe16(const __m128i want, const __m128i mask, const std::uint8_t* at) {
    return _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask), want);
}

// The 16-byte filter over the starts [i, starts) in steps of 32.
FilterStop filter_narrow(const Needle& nd, const std::uint8_t* hay, std::size_t n, const WordTest& w, Budget& budget,
                         std::size_t i, Matches& found) {
    const std::size_t starts = n - nd.bytes.size() + 1;
    const std::uint8_t* const f = hay + nd.first.offset;
    const std::uint8_t* const c = hay + nd.middle.offset;
    const std::uint8_t* const l = hay + nd.last.offset;
    const __m128i fw = _mm_set1_epi8(char(nd.first.want)), fm = _mm_set1_epi8(char(nd.first.mask));
    const __m128i cw = _mm_set1_epi8(char(nd.middle.want)), cm = _mm_set1_epi8(char(nd.middle.mask));
    const __m128i lw = _mm_set1_epi8(char(nd.last.want)), lm = _mm_set1_epi8(char(nd.last.mask));
    finder_detail::FilterState state(nd, w, budget, found);
    for (; i + 32 <= starts; i += 32) {
        const __m128i lo = _mm_and_si128(_mm_and_si128(probe16(fw, fm, f + i), probe16(lw, lm, l + i)),
                                         probe16(cw, cm, c + i));
        const __m128i hi = _mm_and_si128(_mm_and_si128(probe16(fw, fm, f + i + 16), probe16(lw, lm, l + i + 16)),
                                         probe16(cw, cm, c + i + 16));
        const std::uint64_t bits = unsigned(_mm_movemask_epi8(lo)) | (unsigned(_mm_movemask_epi8(hi)) << 16);
        if (bits) {
            const FilterStop stop =
                finder_detail::take_candidates(state.nd, hay, n, state.w, state.budget, i, bits, state.found);
            if (stop.kind != FilterStop::Reached) return state.done(stop);
        }
    }
    return state.done({FilterStop::Reached, i});
}
#endif

// The starts [i, starts) one at a time.
FilterStop filter_bytes(const Needle& nd, const std::uint8_t* hay, std::size_t n, const WordTest& w, Budget& budget,
                        std::size_t i, Matches& found) {
    const std::size_t m = nd.bytes.size(), starts = n - m + 1;
    const finder_detail::NeedleBytes bytes(nd);
    for (i = std::max(i, found.after); i < starts; ++i) {
        const std::uint8_t* at = hay + i;
        if (!finder_detail::passes(nd.first, at) || !finder_detail::passes(nd.last, at) ||
            !finder_detail::passes(nd.middle, at))
            continue;
        if (budget.spent(i)) return {FilterStop::GiveUp, i};
        if (finder_detail::whole_match(bytes, at, budget.work) && finder_detail::passes_word_test(w, hay, n, i, m)) {
            *found.at++ = i;
            found.after = i + m;
            if (found.at == found.end) return {FilterStop::Full, i};
            i = found.after - 1;
        }
    }
    return {FilterStop::Reached, i};
}

}  // namespace

bool wide_vectors_available() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

Needle make_needle(const std::string& bytes, bool fold, Vectors vectors) {
    Needle nd;
    nd.fold = fold;
    nd.wide = vectors == Vectors::Best && wide_vectors_available();
    nd.bytes = bytes;
    if (fold)
        for (char& c : nd.bytes) c = char(fold_byte(std::uint8_t(c)));
    const std::size_t m = nd.bytes.size();
    if (m == 0) return nd;
    // A long needle's own bytes tell better than the table how common each is where it
    // nearly matches (a search text of thousands of one letter and one other byte), so
    // there the byte least often in the needle is taken, the table breaking ties.
    std::array<std::size_t, 256> count{};
    if (m >= kOwnCountsFrom)
        for (const char c : nd.bytes) ++count[std::uint8_t(c)];
    const auto rarer = [&](std::size_t a, std::size_t b) {
        const auto x = std::uint8_t(nd.bytes[a]), y = std::uint8_t(nd.bytes[b]);
        if (count[x] != count[y]) return count[x] < count[y];
        return commonness(x) < commonness(y);
    };
    std::size_t rarest = 0;
    for (std::size_t k = 1; k + 1 < m; ++k)
        if (rarest == 0 || rarer(k, rarest)) rarest = k;
    nd.first = make_probe(nd.bytes, 0, fold);
    nd.middle = make_probe(nd.bytes, rarest, fold);
    nd.last = make_probe(nd.bytes, m - 1, fold);
    prepare_linear(nd);
    while (nd.word_start < m && is_word_byte(std::uint8_t(nd.bytes[nd.word_start]))) ++nd.word_start;
    nd.borders.assign(m + 1, 0);
    for (std::size_t k = 1, b = 0; k < m; ++k) {
        while (b > 0 && nd.bytes[k] != nd.bytes[b]) b = nd.borders[b];
        if (nd.bytes[k] == nd.bytes[b]) ++b;
        nd.borders[k + 1] = std::uint32_t(b);
    }
    return nd;
}

std::size_t needle_begins_at_end(const Needle& needle, const std::uint8_t* hay, std::size_t n) {
    const std::size_t m = needle.bytes.size();
    std::size_t q = 0;  // how much of the needle the bytes so far end with
    for (std::size_t i = 0; i < n; ++i) {
        const char c = char(needle.fold ? fold_byte(hay[i]) : hay[i]);
        if (q == m) q = needle.borders[q];
        while (q > 0 && needle.bytes[q] != c) q = needle.borders[q];
        if (needle.bytes[q] == c) ++q;
    }
    return q;
}

namespace {

// find_many's search; find_needle has its own copy, made for room for one.
__attribute__((always_inline)) inline std::size_t search_into(const Needle& nd, const std::uint8_t* hay,
                                                              std::size_t n, const WordTest& w, std::size_t* at,
                                                              std::size_t room) {
    const std::size_t m = nd.bytes.size();
    if (m == 0 || n < m || room == 0) return 0;
    if (m == 1 && nd.first.mask == 0 && !w.before && !w.after) {
        // One byte, the same in either case: the C library's search, which starts up
        // faster than the filter (the end of a span is often a single byte found soon).
        std::size_t count = 0;
        for (std::size_t j = 0; count < room && j < n; ++j) {
            const void* p = std::memchr(hay + j, nd.first.want, n - j);
            if (!p) break;
            j = std::size_t(static_cast<const std::uint8_t*>(p) - hay);
            at[count++] = j;
        }
        return count;
    }
    Budget budget;
    budget.allowance = 2 * m + 64;
    Matches found{at, at + room};
    FilterStop stop{FilterStop::Reached, 0};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (nd.wide) stop = finder_detail::filter_wide(nd, hay, n, w, budget, stop.at, found);
#endif
#if defined(__SSE2__)
    if (stop.kind == FilterStop::Reached) stop = filter_narrow(nd, hay, n, w, budget, stop.at, found);
#endif
    if (stop.kind == FilterStop::Reached) stop = filter_bytes(nd, hay, n, w, budget, stop.at, found);
    if (stop.kind == FilterStop::GiveUp) {
        // The rest of the block by the linear method alone, each match after the last.
        std::size_t j = std::max(stop.at, found.after);
        while (found.at != found.end && j + m <= n) {
            j = finder_detail::linear_search(nd, hay, n, j, w);
            if (j == kNotFound) break;
            *found.at++ = j;
            j += m;
        }
    }
    return std::size_t(found.at - at);
}

}  // namespace

std::size_t find_many(const Needle& nd, const std::uint8_t* hay, std::size_t n, const WordTest& w, std::size_t* at,
                      std::size_t room) {
    return search_into(nd, hay, n, w, at, room);
}

std::size_t find_needle(const Needle& nd, const std::uint8_t* hay, std::size_t n, const WordTest& w) {
    std::size_t at = 0;
    return search_into(nd, hay, n, w, &at, 1) == 1 ? at : kNotFound;
}

std::size_t find_needle_linear(const Needle& nd, const std::uint8_t* hay, std::size_t n, const WordTest& w) {
    if (nd.bytes.empty() || n < nd.bytes.size()) return kNotFound;
    return finder_detail::linear_search(nd, hay, n, 0, w);
}

}  // namespace tvr
