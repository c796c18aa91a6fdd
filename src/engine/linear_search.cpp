// The search that is linear whatever the needle and the input: the two-way method. The
// needle is split at a critical place; each window is compared from the split rightward
// and then leftward, and shifts by how far the right part matched, by the period, or by
// the skip of the window's last byte. After a full match of a periodic needle the part
// of the next window already known to match is not compared again, and successive
// occurrences (for the word test) are found the same way, never by starting over.
#include "engine/finder_parts.h"

namespace tvr::finder_detail {

namespace {

template <bool Fold>
inline std::uint8_t at(const std::uint8_t* hay, std::size_t k) {
    return Fold ? fold_byte(hay[k]) : hay[k];
}

template <bool Fold>
std::size_t two_way(const Needle& nd, const std::uint8_t* hay, std::size_t n, std::size_t j, const WordTest& w) {
    const auto* x = reinterpret_cast<const std::uint8_t*>(nd.bytes.data());
    const std::size_t m = nd.bytes.size(), s = nd.split, p = nd.period;
    if (nd.periodic) {
        std::size_t memory = 0;  // bytes at the start of the window known to match
        while (j + m <= n) {
            std::size_t shift = nd.skip[at<Fold>(hay, j + m - 1)];
            if (shift) {
                // A window one period on from a matched right part, whose last byte
                // breaks the period: no occurrence can start before m - p further on.
                if (memory && shift < m - p) shift = m - p;
                memory = 0;
                j += shift;
                continue;
            }
            std::size_t i = s > memory ? s : memory;
            while (i + 1 < m && x[i] == at<Fold>(hay, i + j)) ++i;
            if (i + 1 >= m) {
                i = s;
                while (i > memory && x[i - 1] == at<Fold>(hay, i - 1 + j)) --i;
                if (i <= memory && passes_word_test(w, hay, n, j, m)) return j;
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
        const std::size_t shift = nd.skip[at<Fold>(hay, j + m - 1)];
        if (shift) {
            j += shift;
            continue;
        }
        std::size_t i = s;
        while (i + 1 < m && x[i] == at<Fold>(hay, i + j)) ++i;
        if (i + 1 >= m) {
            i = s;
            while (i > 0 && x[i - 1] == at<Fold>(hay, i - 1 + j)) --i;
            if (i == 0 && passes_word_test(w, hay, n, j, m)) return j;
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
