// The finder of many search texts on its own: the automaton with a row for every state
// and the one that keeps only each state's children give the same matches, and a call
// stops where its room or its block asks.
#include <gtest/gtest.h>

#include <random>

#include "engine/pairs.h"
#include "support/reference_rewriter.h"
#include "support/search_texts.h"

namespace tvr {
namespace {

// Every match of hay from its start, called again from where each call says to go on,
// with room for `room` matches at a time.
std::vector<std::pair<std::size_t, std::uint32_t>> all_matches(const PairSet& set, const std::string& hay,
                                                               std::size_t room) {
    std::vector<std::size_t> at(room);
    std::vector<std::uint32_t> pair(room);
    PairScratch scratch;
    std::vector<std::pair<std::size_t, std::uint32_t>> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(hay.data());
    for (std::size_t pos = 0;;) {
        WordTest w;
        w.byte_before = pos > 0 ? bytes[pos - 1] : -1;
        w.input_ends = true;
        const PairsFound got = find_pairs(set, bytes + pos, hay.size() - pos, w, at.data(), pair.data(), room, scratch);
        EXPECT_LE(got.count, room);
        for (std::size_t i = 0; i < got.count; ++i) out.emplace_back(pos + at[i], pair[i]);
        pos += got.next;
        if (got.all) return out;
    }
}

TEST(PairFinder, SparseAndDenseAutomataAgree) {
    std::mt19937 rng(31);
    for (int round = 0; round < 40; ++round) {
        const bool fold = round % 2, words = round % 4 >= 2;
        const std::string alphabet = round % 3 ? "abcA_ -" : "ab";
        const RunSettings s = test::settings_for_pairs(test::random_pairs(rng, alphabet, 300, 7, fold), fold, words);
        std::string hay;
        for (std::size_t i = 0, n = rng() % 3000; i < n; ++i) hay += alphabet[rng() % alphabet.size()];
        const PairSet dense = make_pair_set(s.pairs, fold, words);
        const PairSet sparse = make_pair_set(s.pairs, fold, words, 0);
        ASSERT_TRUE(dense.dense);
        ASSERT_FALSE(sparse.dense);
        SCOPED_TRACE(testing::Message() << "round " << round);
        const auto want = all_matches(dense, hay, dense.window);
        // The reference's matches, with their pairs.
        const test::ReferenceResult ref = test::reference_rewrite(hay, s);
        ASSERT_EQ(want.size(), ref.replaced.size());
        for (std::size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(want[i].first, ref.replaced[i].first);
            ASSERT_EQ(want[i].second, ref.pairs[i]);
        }
        ASSERT_EQ(all_matches(sparse, hay, sparse.window), want);
        // With little room a call stops early, and the next goes on from there.
        ASSERT_EQ(all_matches(dense, hay, 3), want);
    }
}

// A block that is not the input's end decides no place whose longest text could run
// past it; the caller keeps those bytes for the next block.
TEST(PairFinder, PlacesNearTheBlockEndWait) {
    const RunSettings s = test::settings_for_pairs({{"ab", "1"}, {"abcd", "2"}}, false, false);
    const PairSet set = make_pair_set(s.pairs, false, false);
    const std::string hay = "xxabxxab";
    std::vector<std::size_t> at(set.window);
    std::vector<std::uint32_t> pair(set.window);
    PairScratch scratch;
    WordTest w;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(hay.data());
    const PairsFound open = find_pairs(set, bytes, hay.size(), w, at.data(), pair.data(), at.size(), scratch);
    ASSERT_EQ(open.count, 1u);  // the second ab could still be the start of abcd
    EXPECT_EQ(at[0], 2u);
    EXPECT_TRUE(open.all);
    EXPECT_EQ(open.next, 5u);  // the places from 5 on wait for more bytes
    w.input_ends = true;
    const PairsFound ends = find_pairs(set, bytes, hay.size(), w, at.data(), pair.data(), at.size(), scratch);
    ASSERT_EQ(ends.count, 2u);
    EXPECT_EQ(at[1], 6u);
    EXPECT_EQ(ends.next, hay.size());
}

}  // namespace
}  // namespace tvr
