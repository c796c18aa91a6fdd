// The search that is linear whatever the needle and the input: the two-way method. The
// needle is split at a critical place; each window is compared from the split rightward
// and then leftward, and shifts by how far the right part matched, by the period, or by
// the skip of the window's last byte. After a full match of a periodic needle the part
// of the next window already known to match is not compared again, and successive
// occurrences (for the word test) are found the same way, never by starting over.
#include "engine/finder_parts.h"

namespace tvr::finder_detail {

namespace {

// Every byte's comparison form, looked up: cheaper than the test in the inner loops.
struct FoldTable {
    std::uint8_t to[256];
    constexpr FoldTable() : to() {
        for (int b = 0; b < 256; ++b) to[b] = fold_byte(std::uint8_t(b));
    }
};
constexpr FoldTable kFold;

template <bool Fold>
inline std::uint8_t at(const std::uint8_t* hay, std::size_t k) {
    return Fold ? kFold.to[hay[k]] : hay[k];
}

// How far past an occurrence at j that failed the word test the next one that can pass
// lies: an occurrence overlapping it within its leading word bytes has a word byte
// before it.
inline std::size_t past_failed(const Needle& nd, const WordTest& w, std::size_t shift) {
    return w.before && nd.word_start + 1 > shift ? nd.word_start + 1 : shift;
}

// The end of the run of bytes from i on, below end, where the window at j matches the
// needle: the first few one by one (a near miss often differs within them), the rest 16
// at a time.
template <bool Fold>
inline std::size_t match_right(const std::uint8_t* x, const std::uint8_t* hay, std::size_t j, std::size_t i,
                               std::size_t end) {
    const std::size_t first = end - i < 8 ? end : i + 8;
    while (i < first && x[i] == at<Fold>(hay, j + i)) ++i;
    if (i == first && i < end) i += equal_prefix(x + i, hay + j + i, end - i, Fold);
    return i;
}

// The start of the run of bytes below i, down to `low`, where the window at j matches
// the needle, found the same way from the other end.
template <bool Fold>
inline std::size_t match_left(const std::uint8_t* x, const std::uint8_t* hay, std::size_t j, std::size_t i,
                              std::size_t low) {
    const std::size_t last = i - low < 8 ? low : i - 8;
    while (i > last && x[i - 1] == at<Fold>(hay, j + i - 1)) --i;
    if (i == last && i > low) i -= equal_suffix(x + low, hay + j + low, i - low, Fold);
    return i;
}

template <bool Fold>
std::size_t two_way(const Needle& nd, const std::uint8_t* hay, std::size_t n, std::size_t j, const WordTest& w) {
    const auto* x = reinterpret_cast<const std::uint8_t*>(nd.bytes.data());
    const std::size_t m = nd.bytes.size(), s = nd.split, p = nd.period;
    if (nd.periodic) {
        std::size_t memory = 0;  // bytes at the start of the window known to match
        while (j + m <= n) {
            std::size_t shift = nd.skip[hay[j + m - 1]];
            if (shift) {
                // A window one period on from a matched right part, whose last byte
                // breaks the period: no occurrence can start before m - p further on.
                if (memory && shift < m - p) shift = m - p;
                memory = 0;
                j += shift;
                continue;
            }
            std::size_t i = s > memory ? s : memory;
            if (i + 1 < m) i = match_right<Fold>(x, hay, j, i, m - 1);
            if (i + 1 >= m) {
                i = s > memory ? match_left<Fold>(x, hay, j, s, memory) : memory;
                if (i <= memory) {
                    if (passes_word_test(w, hay, n, j, m)) return j;
                    // The periodic needle is all word bytes (any non-word byte would
                    // lie in its first period) or the shift by the period stands.
                    const std::size_t past = past_failed(nd, w, p);
                    if (past != p) {
                        j += past;
                        memory = 0;
                        continue;
                    }
                }
                j += p;
                memory = m - p;
            } else {
                j += i - s + 1;
                memory = 0;
            }
        }
        return kNotFound;
    }
    while (j + m <= n) {
        const std::size_t shift = nd.skip[hay[j + m - 1]];
        if (shift) {
            j += shift;
            continue;
        }
        std::size_t i = s;
        if (i + 1 < m) i = match_right<Fold>(x, hay, j, i, m - 1);
        if (i + 1 >= m) {
            if (match_left<Fold>(x, hay, j, s, 0) == 0) {
                if (passes_word_test(w, hay, n, j, m)) return j;
                j += past_failed(nd, w, p);
                continue;
            }
            j += p;
        } else {
            j += i - s + 1;
        }
    }
    return kNotFound;
}

}  // namespace

std::size_t linear_search(const Needle& nd, const std::uint8_t* hay, std::size_t n, std::size_t j, const WordTest& w) {
    return nd.fold ? two_way<true>(nd, hay, n, j, w) : two_way<false>(nd, hay, n, j, w);
}

}  // namespace tvr::finder_detail
