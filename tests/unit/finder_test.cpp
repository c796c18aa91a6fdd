// The block finder against a plain search, on haystacks long enough for every filter
// path, with needles of every length and both kinds of comparison.
#include <gtest/gtest.h>

#include <random>

#include "engine/finder.h"
#include "engine/pattern.h"

namespace tvr {
namespace {

std::size_t plain_find(const std::string& needle, const std::string& hay, bool fold) {
    const auto f = [fold](char c) { return fold ? char(fold_byte(std::uint8_t(c))) : c; };
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && f(hay[i + k]) == f(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return kNotFound;
}

TEST(Finder, AgreesWithAPlainSearch) {
    std::mt19937 rng(7);
    const std::string alphabets[] = {"ab", "aAbB@`[{", "from flow foo", std::string("\0\xFF\x1A", 3)};
    for (int round = 0; round < 4000; ++round) {
        const std::string& a = alphabets[round % 4];
        std::string needle, hay;
        const std::size_t m = 1 + rng() % (round % 5 == 0 ? 40 : 5);
        for (std::size_t i = 0; i < m; ++i) needle += a[rng() % a.size()];
        const std::size_t n = rng() % 200;
        for (std::size_t i = 0; i < n; ++i) hay += a[rng() % a.size()];
        if (rng() % 2) hay.insert(std::min<std::size_t>(hay.size(), rng() % 200), needle);
        const bool fold = rng() % 2;
        SCOPED_TRACE(testing::Message() << "round " << round);
        const Needle nd = make_needle(needle, fold);
        const std::size_t got = find_needle(nd, reinterpret_cast<const std::uint8_t*>(hay.data()), hay.size());
        ASSERT_EQ(got, plain_find(needle, hay, fold)) << testing::PrintToString(needle) << " in "
                                                      << testing::PrintToString(hay);
    }
}

TEST(Finder, MatchAtEveryPlaceOfALongBlock) {
    for (const char* needle : {"x", "xy", "foo", "a rather longer needle of text"}) {
        const std::string n = needle;
        for (std::size_t at = 0; at + n.size() <= 100; ++at) {
            std::string hay(100, '.');
            hay.replace(at, n.size(), n);
            const Needle nd = make_needle(n, false);
            EXPECT_EQ(find_needle(nd, reinterpret_cast<const std::uint8_t*>(hay.data()), hay.size()), at) << n;
            // One byte short of the end: a needle cut off is not found.
            if (at + n.size() == 100) {
                EXPECT_EQ(find_needle(nd, reinterpret_cast<const std::uint8_t*>(hay.data()), 99), kNotFound);
            }
        }
    }
}

}  // namespace
}  // namespace tvr
