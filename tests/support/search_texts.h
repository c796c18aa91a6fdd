// Search and replacement texts as the user types them, made into a run's settings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/run_settings.h"
#include "engine/escapes.h"

namespace tvr::test {

// A search, end and replacement as the user types them, with -c or without, with -w or
// without.
struct Texts {
    std::string search, replace;
    bool fold = false;
    bool words = false;
};

inline RunSettings settings_for(const Texts& t) {
    RunSettings s;
    const CompiledText search = compile_text(t.search, true, false), replace = compile_text(t.replace, false, search.span);
    EXPECT_EQ(search.error, nullptr) << t.search;
    EXPECT_EQ(replace.error, nullptr) << t.replace;
    take_search_text(search, s);
    take_replace_text(replace, s);
    s.case_insensitive = t.fold;
    s.whole_words = t.words;
    if (t.fold) fold_search_case(s);
    return s;
}

// Pairs of search and replacement texts as the user types them, made into a run's
// settings as a file of pairs makes them.
inline RunSettings settings_for_pairs(const std::vector<std::pair<std::string, std::string>>& texts,
                                      bool fold = false, bool words = false) {
    RunSettings s;
    for (const auto& [search, replace] : texts) {
        const CompiledText a = compile_text(search, true, false), b = compile_text(replace, false, false);
        EXPECT_EQ(a.error, nullptr) << search;
        EXPECT_EQ(b.error, nullptr) << replace;
        EXPECT_FALSE(a.span) << search;
        s.pairs.push_back({a.text, b.text});
    }
    s.case_insensitive = fold;
    s.whole_words = words;
    return s;
}

// A text for the compiler that stands for these bytes: escapes for those that need one.
inline std::string as_text(const std::string& bytes) {
    std::string t;
    for (unsigned char b : bytes) {
        if (b == '\\') {
            t += "\\\\";
        } else if (b < 0x20 || b >= 0x80) {
            char e[5];
            std::snprintf(e, sizeof e, "\\%03u", b);
            t += e;
        } else {
            t += char(b);
        }
    }
    return t;
}

// Up to `count` pairs of different search texts over alphabet (different once folded,
// with fold), 1 to `longest` bytes each, their replacements over "xyZ" and up to 3 bytes
// long; as the user types them.
template <class Rng>
std::vector<std::pair<std::string, std::string>> random_pairs(Rng& rng, const std::string& alphabet, std::size_t count,
                                                              std::size_t longest, bool fold) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::vector<std::string> seen;
    for (std::size_t tries = 0; pairs.size() < count && tries < 20 * count; ++tries) {
        std::string search, replace;
        for (std::size_t i = 0, n = 1 + rng() % longest; i < n; ++i) search += alphabet[rng() % alphabet.size()];
        for (std::size_t i = 0, n = rng() % 4; i < n; ++i) replace += "xyZ"[rng() % 3];
        std::string key = search;
        if (fold) fold_text(key);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        pairs.emplace_back(as_text(search), as_text(replace));
    }
    return pairs;
}

// len bytes drawn from alphabet.
inline std::string random_bytes(std::mt19937& rng, const std::string& alphabet, std::size_t len) {
    std::string s;
    for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
}

// One round of the random rewriter tests: a search over alphabet (a span one time in
// three; a zero byte, which no text holds, made a letter), a short replacement, -c one
// time in two, -w one time in words_one_in (never with 0), and an input of fewer than
// input_most bytes.
struct RandomRound {
    Texts texts;
    std::string input;
};
inline RandomRound random_round(std::mt19937& rng, const std::string& alphabet, unsigned words_one_in,
                                std::size_t input_most) {
    RandomRound r;
    std::string start = random_bytes(rng, alphabet, 1 + rng() % 4);
    std::replace(start.begin(), start.end(), '\0', 'a');
    const bool span = rng() % 3 == 0;
    std::string end = random_bytes(rng, alphabet, 1 + rng() % 3);
    std::replace(end.begin(), end.end(), '\0', 'b');
    r.texts.search = as_text(start) + (span ? "\\*" + as_text(end) : "");
    r.texts.replace = as_text(random_bytes(rng, "xyZ", rng() % 4));
    r.texts.fold = rng() % 2 == 0;
    if (words_one_in > 0) r.texts.words = rng() % words_one_in == 0;
    r.input = random_bytes(rng, alphabet, rng() % input_most);
    return r;
}

// The settings of a round of the review's choices tests: by turns one search text
// ("ab"), a span (<\*>) and up to 60 pairs over alphabet, with -c on every other
// round and -w on every fifth.
inline RunSettings choice_round_settings(std::mt19937& rng, int round, const std::string& alphabet) {
    const int kind = round % 3;
    if (kind == 2)
        return settings_for_pairs(random_pairs(rng, alphabet, 1 + rng() % 60, 4, false), round % 2, round % 5 == 0);
    Texts t;
    t.search = kind == 0 ? "ab" : "<\\*>";
    t.replace = "XY";
    t.fold = round % 2;
    t.words = round % 5 == 0;
    return settings_for(t);
}

}  // namespace tvr::test
