// The candidate filter on 32-byte vectors, compiled for AVX2 whatever the build's own
// level and used only where the processor has it.
#include "engine/finder_parts.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace tvr::finder_detail {

namespace {

// The places among the 32 that start at `at` where the probe's byte passes.
__attribute__((target("avx2"))) inline __m256i probe32(const __m256i want, const __m256i mask,
                                                       const std::uint8_t* at) {
    return _mm256_cmpeq_epi8(_mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), mask), want);
}

// The filter itself, over the copies its caller hands it.
__attribute__((target("avx2"), always_inline)) inline FilterStop scan_wide(const Needle& nd, const std::uint8_t* hay,
                                                                           std::size_t n, std::size_t i,
                                                                           const NeedleBytes& bytes,
                                                                           const WordTest& w, Budget& budget,
                                                                           Matches& found) {
    const std::size_t starts = n - nd.bytes.size() + 1;
    const std::uint8_t* const f = hay + nd.first.offset;
    const std::uint8_t* const c = hay + nd.middle.offset;
    const std::uint8_t* const l = hay + nd.last.offset;
    const __m256i fw = _mm256_set1_epi8(char(nd.first.want)), fm = _mm256_set1_epi8(char(nd.first.mask));
    const __m256i cw = _mm256_set1_epi8(char(nd.middle.want)), cm = _mm256_set1_epi8(char(nd.middle.mask));
    const __m256i lw = _mm256_set1_epi8(char(nd.last.want)), lm = _mm256_set1_epi8(char(nd.last.mask));
    for (; i + 64 <= starts; i += 64) {
        const __m256i lo = _mm256_and_si256(_mm256_and_si256(probe32(fw, fm, f + i), probe32(lw, lm, l + i)),
                                            probe32(cw, cm, c + i));
        const __m256i hi =
            _mm256_and_si256(_mm256_and_si256(probe32(fw, fm, f + i + 32), probe32(lw, lm, l + i + 32)),
                             probe32(cw, cm, c + i + 32));
        const std::uint64_t bits = std::uint64_t(std::uint32_t(_mm256_movemask_epi8(lo))) |
                                   (std::uint64_t(std::uint32_t(_mm256_movemask_epi8(hi))) << 32);
        if (bits) {
            const FilterStop stop = take_candidates(bytes, hay, n, w, budget, i, bits, found);
            if (stop.kind != FilterStop::Reached) return stop;
        }
    }
    return {FilterStop::Reached, i};
}

}  // namespace

__attribute__((target("avx2"))) FilterStop filter_wide(const Needle& nd, const std::uint8_t* hay, std::size_t n,
                                                       const WordTest& w, Budget& budget, std::size_t i,
                                                       Matches& found) {
    // With room for one match it stops at the first, where the copies FilterState makes
    // would cost more than they save.
    if (found.end - found.at == 1) return scan_wide(nd, hay, n, i, NeedleBytes(nd), w, budget, found);
    FilterState state(nd, w, budget, found);
    return state.done(scan_wide(nd, hay, n, i, state.nd, state.w, state.budget, state.found));
}

}  // namespace tvr::finder_detail

#endif
