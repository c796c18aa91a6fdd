// Candidates are filtered 32 at a time on three of their bytes (the first, the last, and
// the one between that is rarest in ordinary text), then compared whole.
#include "engine/finder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/pattern.h"

namespace tvr {

namespace {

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

bool passes(const Probe& p, const std::uint8_t* at) { return std::uint8_t(at[p.offset] | p.mask) == p.want; }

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
    return passes(nd.first, at) && passes(nd.last, at) && passes(nd.middle, at) && middle_matches(nd, at);
}

#if defined(__SSE2__)
// The places among the 16 that start at `at` where the probe's byte passes.
inline __m128i probe16(const __m128i want, const __m128i mask, const std::uint8_t* at) {
    return _mm_cmpeq_epi8(_mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), mask), want);
}
#endif

}  // namespace

Needle make_needle(const std::string& bytes, bool fold) {
    Needle nd;
    nd.fold = fold;
    nd.bytes = bytes;
    if (fold)
        for (char& c : nd.bytes) c = char(fold_byte(std::uint8_t(c)));
    const std::size_t m = nd.bytes.size();
    if (m == 0) return nd;
    std::size_t rarest = 0;
    for (std::size_t k = 1; k + 1 < m; ++k)
        if (rarest == 0 || commonness(std::uint8_t(nd.bytes[k])) < commonness(std::uint8_t(nd.bytes[rarest])))
            rarest = k;
    nd.first = make_probe(nd.bytes, 0, fold);
    nd.middle = make_probe(nd.bytes, rarest, fold);
    nd.last = make_probe(nd.bytes, m - 1, fold);
    return nd;
}

std::size_t find_needle(const Needle& nd, const std::uint8_t* hay, std::size_t n) {
    const std::size_t m = nd.bytes.size();
    if (m == 0 || n < m) return kNotFound;
    const std::size_t starts = n - m + 1;  // places where the whole needle fits
    std::size_t i = 0;
#if defined(__SSE2__)
    const std::uint8_t* const f = hay + nd.first.offset;
    const std::uint8_t* const c = hay + nd.middle.offset;
    const std::uint8_t* const l = hay + nd.last.offset;
    const __m128i fw = _mm_set1_epi8(char(nd.first.want)), fm = _mm_set1_epi8(char(nd.first.mask));
    const __m128i cw = _mm_set1_epi8(char(nd.middle.want)), cm = _mm_set1_epi8(char(nd.middle.mask));
    const __m128i lw = _mm_set1_epi8(char(nd.last.want)), lm = _mm_set1_epi8(char(nd.last.mask));
    for (; i + 32 <= starts; i += 32) {
        const __m128i lo = _mm_and_si128(_mm_and_si128(probe16(fw, fm, f + i), probe16(lw, lm, l + i)),
                                         probe16(cw, cm, c + i));
        const __m128i hi = _mm_and_si128(_mm_and_si128(probe16(fw, fm, f + i + 16), probe16(lw, lm, l + i + 16)),
                                         probe16(cw, cm, c + i + 16));
        unsigned bits = unsigned(_mm_movemask_epi8(lo)) | (unsigned(_mm_movemask_epi8(hi)) << 16);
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
