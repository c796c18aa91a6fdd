// The block finder against a plain search, on haystacks long enough for every filter
// path, with needles of every length and both kinds of comparison, on both vector
// widths and through the linear method alone; and the whole-word test.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/finder.h"
#include "engine/escapes.h"

namespace tvr {
namespace {

bool word_byte(char c) {
    const auto b = std::uint8_t(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_';
}

// The first place where the needle stands and passes the word test, one place after
// another.
std::size_t plain_find(const std::string& needle, const std::string& hay, bool fold, const WordTest& w = {}) {
    const auto f = [fold](char c) { return fold ? char(fold_byte(std::uint8_t(c))) : c; };
    for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
        std::size_t k = 0;
        while (k < needle.size() && f(hay[i + k]) == f(needle[k])) ++k;
        if (k != needle.size()) continue;
        if (w.before && (i > 0 ? word_byte(hay[i - 1]) : (w.byte_before >= 0 && word_byte(char(w.byte_before)))))
            continue;
        const std::size_t after = i + needle.size();
        if (w.after && (after < hay.size() ? word_byte(hay[after]) : !w.input_ends)) continue;
        return i;
    }
    return kNotFound;
}

const std::uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// Every match, each searched for from the end of the one before, by a search that gives
// up to `room` of them at a time (a plain search when room is 0), as the rewriter walks
// a block.
std::vector<std::size_t> walk(const std::string& needle, const std::string& hay, bool fold, WordTest w,
                              const Needle* nd, std::size_t room) {
    std::vector<std::size_t> all, at(std::max<std::size_t>(room, 1));
    std::size_t from = 0;
    for (;;) {
        if (from > 0) w.byte_before = std::uint8_t(hay[from - 1]);
        std::size_t count;
        if (nd) {
            count = find_many(*nd, bytes_of(hay) + from, hay.size() - from, w, at.data(), room);
        } else {
            at[0] = plain_find(needle, hay.substr(from), fold, w);
            count = at[0] == kNotFound ? 0 : 1;
        }
        std::size_t done = 0;
        for (std::size_t i = 0; i < count; ++i) {
            all.push_back(from + at[i]);
            done = at[i] + needle.size();
        }
        from += done;
        if (count < at.size()) return all;
    }
}

// Every way of searching must give the plain search's answer, the first match and all
// of them one after another.
void expect_all_agree(const std::string& needle, const std::string& hay, bool fold, const WordTest& w = {}) {
    const std::size_t want = plain_find(needle, hay, fold, w);
    const std::vector<std::size_t> want_all = walk(needle, hay, fold, w, nullptr, 0);
    for (const Vectors v : {Vectors::Best, Vectors::Narrow}) {
        const Needle nd = make_needle(needle, fold, v);
        ASSERT_EQ(find_needle(nd, bytes_of(hay), hay.size(), w), want)
            << (v == Vectors::Best ? "best" : "narrow") << " vectors, " << testing::PrintToString(needle) << " in "
            << testing::PrintToString(hay);
        for (const std::size_t room : {1, 3, 64})
            ASSERT_EQ(walk(needle, hay, fold, w, &nd, room), want_all)
                << room << " at a time, " << (v == Vectors::Best ? "best" : "narrow") << " vectors, "
                << testing::PrintToString(needle) << " in " << testing::PrintToString(hay);
    }
    const Needle nd = make_needle(needle, fold);
    ASSERT_EQ(find_needle_linear(nd, bytes_of(hay), hay.size(), w), want)
        << "linear, " << testing::PrintToString(needle) << " in " << testing::PrintToString(hay);
}

TEST(Finder, AgreesWithAPlainSearch) {
    if (!wide_vectors_available()) std::printf("note: no 32-byte vectors here; the narrow ones are tested twice\n");
    std::mt19937 rng(7);
    const std::string alphabets[] = {"ab", "aAbB@`[{", "from flow foo", std::string("\0\xFF\x1A", 3), "a_1 .-"};
    for (int round = 0; round < 6000; ++round) {
        const std::string& a = alphabets[round % 5];
        std::string needle, hay;
        const std::size_t m = 1 + rng() % (round % 5 == 0 ? 40 : 5);
        for (std::size_t i = 0; i < m; ++i) needle += a[rng() % a.size()];
        const std::size_t n = rng() % 400;
        for (std::size_t i = 0; i < n; ++i) hay += a[rng() % a.size()];
        if (rng() % 2) hay.insert(std::min<std::size_t>(hay.size(), rng() % 400), needle);
        const bool fold = rng() % 2;
        WordTest w;
        if (round % 3 == 0) {
            w.before = rng() % 2;
            w.after = rng() % 2;
            w.byte_before = rng() % 3 == 0 ? -1 : std::uint8_t(a[rng() % a.size()]);
            w.input_ends = rng() % 2;
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " word test " << w.before << w.after << " "
                                        << w.byte_before << " " << w.input_ends);
        expect_all_agree(needle, hay, fold, w);
        if (HasFatalFailure()) return;
    }
}

TEST(Finder, MatchAtEveryPlaceOfALongBlock) {
    for (const char* needle : {"x", "xy", "foo", "a rather longer needle of text",
                               "a needle longer than one vector of thirty-two bytes, and more"}) {
        const std::string n = needle;
        for (std::size_t at = 0; at + n.size() <= 200; ++at) {
            std::string hay(200, '.');
            hay.replace(at, n.size(), n);
            for (const Vectors v : {Vectors::Best, Vectors::Narrow}) {
                const Needle nd = make_needle(n, false, v);
                EXPECT_EQ(find_needle(nd, bytes_of(hay), hay.size()), at) << n;
                // One byte short of the end: a needle cut off is not found.
                if (at + n.size() == 200) {
                    EXPECT_EQ(find_needle(nd, bytes_of(hay), 199), kNotFound);
                }
            }
            EXPECT_EQ(find_needle_linear(make_needle(n, false), bytes_of(hay), hay.size()), at) << n;
        }
    }
}

// Long needles that nearly match almost everywhere: the filter gives up on them, and
// what takes over must still find the leftmost match. Periodic needles, needles with
// one byte out of place, and hays with the match at the start, in the middle, at the
// end or nowhere.
TEST(Finder, NearMissesEverywhere) {
    struct Case {
        const char* name;
        std::string needle, hay;
        bool fold;
    };
    const std::string as(3000, 'a');
    const auto near = [](std::size_t k, char odd) { return std::string(k, 'a') + odd + std::string(k, 'a'); };
    std::string abab;
    for (int i = 0; i < 1500; ++i) abab += "ab";
    const Case cases[] = {
        {"odd byte in the middle, no match", near(400, 'e'), as, false},
        {"odd byte in the middle, match at the end", near(400, 'e'), as + near(400, 'e'), false},
        {"odd byte in the middle, match inside", near(400, 'e'), as + near(400, 'e') + as, false},
        {"odd byte in the middle, folded", near(400, 'E'), as + near(400, 'e') + as, true},
        {"odd byte first", "e" + std::string(500, 'a'), as + "e" + as, false},
        {"odd byte last", std::string(500, 'a') + "e", as + "e" + as, false},
        {"odd byte last, folded", std::string(500, 'A') + "E", as + "e" + as, true},
        {"all one byte", std::string(500, 'a'), as, false},
        {"all one byte, folded, mixed case", std::string(500, 'A'), std::string(300, 'a') + "A" + as, true},
        {"period two", abab.substr(0, 800) + "c", abab + "c", false},
        {"period two, cut short", abab.substr(0, 801), abab, false},
        {"period two, never", abab.substr(0, 800) + "b", abab, false},
        {"period two, folded", "AB" + abab.substr(0, 800) + "C", abab + "c" + abab, true},
        {"long period with a fault", std::string("abcdefgh") + abab.substr(0, 600) + "abcdefgh", abab, false},
        // Occurrences all along that fail the word test, then one that passes it.
        {"all one byte, then alone", std::string(500, 'a'), as + " " + std::string(500, 'a') + " ", false},
        {"period two, then alone", abab.substr(0, 600), abab + " " + abab.substr(0, 600) + "-", false},
        {"word bytes, then a non-word byte", std::string(300, 'a') + "-" + std::string(300, 'a'),
         std::string(301, 'a') + "-" + std::string(300, 'a') + "." + std::string(300, 'a') + "-" + std::string(300, 'a'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_all_agree(c.needle, c.hay, c.fold);
        // A match that must also stand as a whole word is at the end of the hay or nowhere.
        WordTest w;
        w.before = w.after = true;
        w.input_ends = true;
        expect_all_agree(c.needle, c.hay, c.fold, w);
        w.input_ends = false;
        expect_all_agree(c.needle, c.hay, c.fold, w);
    }
}

// The word test, at the edges of a block and of the input, for each kind of byte.
TEST(Finder, WholeWords) {
    struct Case {
        const char* name;
        std::string needle, hay;
        int byte_before;
        bool input_ends;
        std::size_t want;
    };
    const Case cases[] = {
        {"alone", "sum", "sum", -1, true, 0},
        {"input goes on after the block", "sum", "sum", -1, false, kNotFound},
        {"inside a word", "sum", "resume sum", -1, true, 7},
        {"digit after", "sum", "sum2 sum", -1, true, 5},
        {"underscore before", "sum", "_sum sum.", -1, true, 5},
        {"word byte in the block before", "sum", "sum sum", 'x', true, 4},
        {"non-word byte in the block before", "sum", "sum sum", ' ', true, 0},
        {"high bytes are not word bytes", "sum", "r\xC3\xA9sum\xC3\xA9", -1, true, 3},
        {"punctuation needle", "->", "a->b", -1, true, kNotFound},
        {"punctuation needle between spaces", "->", "a->b -> c", -1, true, 5},
        {"needle ends in a non-word byte", "a.", "ba. a.b a.", -1, true, 8},
        {"overlapping occurrences, the third stands alone", "aa", "aaaa aa", -1, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WordTest w;
        w.before = w.after = true;
        w.byte_before = c.byte_before;
        w.input_ends = c.input_ends;
        EXPECT_EQ(plain_find(c.needle, c.hay, false, w), c.want) << "plain search";
        expect_all_agree(c.needle, c.hay, false, w);
    }
}

}  // namespace
}  // namespace tvr
