// Candidates are filtered sixteen at a time on their first and last bytes, then the
// bytes between are compared.
#include "engine/finder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/pattern.h"

namespace tvr {

namespace {

std::uint8_t letter_mask(std::uint8_t b, bool fold) { return (fold && b >= 'A' && b <= 'Z') ? 0x20 : 0; }

bool middle_matches(const Needle& nd, const std::uint8_t* at) {
    const std::size_t m = nd.bytes.size();
    if (m <= 2) return true;
    const auto* want = reinterpret_cast<const std::uint8_t*>(nd.bytes.data());
    if (!nd.fold) {
        // Short needles are the common case; a call to memcmp costs more than the loop.
        if (m <= 18) {
            for (std::size_t k = 1; k + 1 < m; ++k)
                if (at[k] != want[k]) return false;
            return true;
        }
        return std::memcmp(at + 1, want + 1, m - 2) == 0;
    }
    for (std::size_t k = 1; k + 1 < m; ++k)
        if (fold_byte(at[k]) != want[k]) return false;
    return true;
}

bool matches_at(const Needle& nd, const std::uint8_t* at) {
    const std::size_t m = nd.bytes.size();
    return std::uint8_t(at[0] | nd.first_mask) == nd.first && std::uint8_t(at[m - 1] | nd.last_mask) == nd.last &&
           middle_matches(nd, at);
}

}  // namespace

Needle make_needle(const std::string& bytes, bool fold) {
    Needle nd;
    nd.fold = fold;
    nd.bytes = bytes;
    if (fold)
        for (char& c : nd.bytes) c = char(fold_byte(std::uint8_t(c)));
    if (nd.bytes.empty()) return nd;
    const auto f = std::uint8_t(nd.bytes.front()), l = std::uint8_t(nd.bytes.back());
    nd.first_mask = letter_mask(f, fold);
    nd.last_mask = letter_mask(l, fold);
    nd.first = std::uint8_t(f | nd.first_mask);
    nd.last = std::uint8_t(l | nd.last_mask);
    return nd;
}

std::size_t find_needle(const Needle& nd, const std::uint8_t* hay, std::size_t n) {
    const std::size_t m = nd.bytes.size();
    if (m == 0 || n < m) return kNotFound;
    const std::size_t starts = n - m + 1;  // places where the whole needle fits
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i want_first = _mm_set1_epi8(char(nd.first)), want_last = _mm_set1_epi8(char(nd.last));
    const __m128i mask_first = _mm_set1_epi8(char(nd.first_mask)), mask_last = _mm_set1_epi8(char(nd.last_mask));
    for (; i + 16 <= starts; i += 16) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i)), mask_first);
        const __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + i + m - 1)), mask_last);
        unsigned bits = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_last))));
        while (bits) {
            const std::size_t j = i + std::size_t(__builtin_ctz(bits));
            if (middle_matches(nd, hay + j)) return j;
            bits &= bits - 1;
        }
    }
#endif
    for (; i < starts; ++i)
        if (matches_at(nd, hay + i)) return i;
    return kNotFound;
}

}  // namespace tvr
