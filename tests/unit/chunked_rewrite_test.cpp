// A large file's search split over helper threads in chunks, against the byte-by-byte
// algorithm: at every chunk size down to the smallest, with one helper and several,
// into a sink that writes at once and into one that writes as late as it may; with the
// chunks searched on the helpers, on the file's own thread, and on both in turn.
#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "parallel/chunked_rewrite.h"
#include "parallel/ordered_pool.h"
#include "parallel/own_search.h"
#include "engine/chunks.h"
#include "support/memory_streams.h"
#include "support/reference_rewriter.h"
#include "support/search_texts.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::settings_for;
using test::Texts;

using test::Positions;

// Takes the matches that `take` takes (all of them without one), noting every one it is
// asked about.
struct Chooser : MatchChooser {
    explicit Chooser(test::TakeMatch t) : take(std::move(t)) {}
    Choice choose(std::uint64_t start, std::uint64_t end, std::uint32_t) override {
        asked.emplace_back(start, end);
        return !take || take(start) ? Take : Leave;
    }
    test::TakeMatch take;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
};

// The replacement of each of the reference's replacements.
std::vector<std::string> replacements_of(const RunSettings& s, const test::ReferenceResult& r) {
    const SearchTerms terms = search_terms(s);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.replaced.size(); ++i)
        out.push_back(terms.pairs.empty() ? s.replace_text : terms.pairs[r.pairs[i]].replacement);
    return out;
}

// Which chunks the file's own thread searches, the others going to the helpers.
enum class Own {
    None,       // every chunk on the helpers
    Every,      // every chunk on the file's own thread
    Alternate,  // every other chunk
    Midway,     // the first three, then the helpers from the fourth, then its own from the tenth
    Chosen,     // as the rewrite chooses, by what searching its own chunks costs
};

const char* describe(Own own) {
    switch (own) {
    case Own::None: return "";
    case Own::Every: return " every chunk on its own thread";
    case Own::Alternate: return " every other chunk on its own thread";
    case Own::Midway: return " its own thread, the helpers from chunk 3, its own from chunk 9";
    case Own::Chosen: return " its own thread while that is cheap";
    }
    return "";
}

void choose(Own own, ChunkedSettings& settings) {
    switch (own) {
    case Own::None: break;
    case Own::Every: settings.own_chunk = [](std::uint64_t) { return true; }; break;
    case Own::Alternate: settings.own_chunk = [](std::uint64_t i) { return i % 2 == 0; }; break;
    case Own::Midway: settings.own_chunk = [](std::uint64_t i) { return i < 3 || i >= 9; }; break;
    case Own::Chosen: settings.own_search = true; break;
    }
}

// Chunk sizes (1 stands for the smallest the pattern allows), helper counts, and the
// run length from which runs are written where they lie.
struct Way {
    std::size_t chunk;
    unsigned helpers;
    std::size_t direct = 512;
    bool late = false;        // a sink that writes only when waited for
    bool at_offsets = false;  // the helpers read their chunks themselves
    Own own = Own::None;
};

std::vector<Way> all_ways() {
    std::vector<Way> ways;
    const unsigned real = default_thread_count();
    for (const std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(64)})
        for (const unsigned helpers : {1u, 2u, 7u, real})
            for (const bool at_offsets : {false, true}) ways.push_back({chunk, helpers, 512, helpers == 2, at_offsets});
    ways.push_back({1, 3, 1, true});  // every piece listed: the lists fill before the areas
    ways.push_back({3, 2, 2, false, true});
    for (const Own own : {Own::Every, Own::Alternate, Own::Midway, Own::Chosen})
        for (const std::size_t chunk : {std::size_t(1), std::size_t(64)})
            for (const unsigned helpers : {2u, real})
                for (const bool at_offsets : {false, true})
                    ways.push_back({chunk, helpers, 512, chunk == 1, at_offsets, own});
    ways.push_back({1, 3, 1, true, false, Own::Alternate});
    return ways;
}

testing::Message describe(const Way& way) {
    return testing::Message() << "chunk " << way.chunk << " helpers " << way.helpers << " direct " << way.direct
                              << (way.late ? " late" : "") << (way.at_offsets ? " read at offsets" : "")
                              << describe(way.own);
}

struct Rewritten {
    RewriteResult result;
    std::string output;
    Positions where;
};

Rewritten rewrite(const Pattern& p, const std::string& input, const Way& way, std::size_t reads = 7,
                  MatchChooser* chooser = nullptr) {
    Rewritten r;
    test::StringSource in(input, reads);
    in.at_offsets = way.at_offsets;
    ChunkedSettings settings;
    settings.chunk = way.chunk;
    settings.helpers = way.helpers;
    settings.direct = way.direct;
    choose(way.own, settings);
    if (way.late) {
        test::LateSink out;
        r.result = rewrite_in_chunks(p, in, out, r.where, settings, chooser);
        EXPECT_TRUE(out.all_written());
        r.output = out.out;
    } else {
        test::StringSink out;
        r.result = rewrite_in_chunks(p, in, out, r.where, settings, chooser);
        r.output = out.out;
    }
    return r;
}

// A sink that drops what it is given, as a diff's does: only the replacements count.
struct DroppingSink : ByteSink {
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    bool write_pieces(const Piece*, std::size_t) override { return false; }
    bool keeps_bytes() const override { return false; }
};

// With take, a chooser takes only the matches it takes; it is asked of every match, in
// order.
void expect_same_as_reference(const RunSettings& s, const std::string& input, const test::TakeMatch& take = {}) {
    const test::ReferenceResult want = test::reference_rewrite(input, s, take);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> all =
        take ? test::reference_rewrite(input, s).replaced : want.replaced;
    const Pattern p = make_pattern(search_terms(s));
    for (const bool at_offsets : {false, true}) {
        SCOPED_TRACE(at_offsets ? "dropped, read at offsets" : "dropped");
        test::StringSource in(input, 7);
        in.at_offsets = at_offsets;
        DroppingSink out;
        Positions where;
        Chooser chooser(take);
        ChunkedSettings settings;
        settings.chunk = 1;
        settings.helpers = 3;
        ASSERT_EQ(rewrite_in_chunks(p, in, out, where, settings, take ? &chooser : nullptr).status,
                  RewriteResult::Done);
        ASSERT_EQ(where.spots, want.replaced);
    }
    for (const Way& way : all_ways()) {
        SCOPED_TRACE(describe(way));
        Chooser chooser(take);
        const Rewritten got = rewrite(p, input, way, 7, take ? &chooser : nullptr);
        ASSERT_EQ(got.result.status, RewriteResult::Done);
        ASSERT_EQ(got.output, want.output);
        ASSERT_EQ(got.where.spots, want.replaced);
        ASSERT_EQ(got.where.replacements, replacements_of(s, want));
        if (take) {
            ASSERT_EQ(chooser.asked, all);
        }
    }
}

TVR_SUITE_LABEL(ChunkedRewrite, "tsan");

TEST(ChunkedRewrite, Cases) {
    struct Case {
        const char* name;
        Texts texts;
        std::string input;
    };
    const std::string run_of_a(300, 'a');
    const Case cases[] = {
        {"overlapping candidates run on across every chunk", {"aa", "X"}, run_of_a},
        {"a periodic string with a near miss in each period", {"aab", "X"}, "aaaab" + run_of_a + "aab"},
        {"each span's start is inside the last span's end", {"ab\\*ba", "-"}, "abababa.ab.ba.aba" + run_of_a + "ba"},
        {"a span that never ends", {"<\\*>", "R"}, "<x> <" + run_of_a},
        {"a span that ends in its last byte", {"<\\*>", "R"}, "<" + run_of_a + ">"},
        {"start and end the same string", {"aa\\*aa", "S"}, "aaaaaaa.aaa.aaaa" + run_of_a},
        {"the replacement much longer than the matches", {"a", "0123456789abcdef"}, run_of_a},
        {"nothing to replace with", {"a", ""}, run_of_a + "b"},
        {"a match in the last byte", {"b", "X"}, run_of_a + "b"},
        {"case folded", {"Ab", "x", true}, "aBAbab.aabb" + run_of_a + "AB"},
        {"whole words", {"ab", "X", false, true}, "ab abab ab_ab ab.ab." + run_of_a + " ab"},
        {"whole-word spans", {"a\\*b", "X", false, true}, "a..b ab a.bb a b" + run_of_a + " b"},
        {"whole words in a run of word bytes", {"aa", "X", false, true}, run_of_a + " aa"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_reference(settings_for(c.texts), c.input);
        if (HasFatalFailure()) return;
    }
}

// Small alphabets make matches, near misses and spans dense; the inputs run over many
// chunks of the smallest sizes.
TEST(ChunkedRewrite, RandomInputsMatchTheReference) {
    std::mt19937 rng(20261226);
    const std::string alphabets[] = {"ab", "abc", "aAbB", "<>ab", "a b_", std::string("a\0\xFF", 3)};
    for (int round = 0; round < 300; ++round) {
        const auto [t, input] = test::random_round(rng, alphabets[round % 6], 4, 400);
        SCOPED_TRACE(testing::Message() << "round " << round << " search " << t.search << " fold " << t.fold
                                        << " words " << t.words << " input " << testing::PrintToString(input));
        expect_same_as_reference(settings_for(t), input);
        if (HasFatalFailure()) return;
    }
}

// Many pairs in chunks: each chunk's list of matches from its first byte, and the pass
// that meets it from a match that ran into the chunk, at every chunk size.
TEST(ChunkedRewrite, PairsCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> pairs;
        bool fold, words;
        std::string input;
    };
    const std::string run_of_a(300, 'a');
    const Case cases[] = {
        {"prefixes of each other over a run", {{"a", "1"}, {"aa", "2"}, {"aaa", "3"}}, false, false, run_of_a + "b"},
        {"a long text overlapping short ones", {{"ab", "1"}, {"b" + std::string(20, 'a'), "2"}}, false, false,
         "ab" + run_of_a + "b" + run_of_a},
        {"a swap", {{"a", "b"}, {"b", "a"}}, false, false, "abba" + run_of_a + "bb"},
        {"texts that overlap their own ends", {{"aab", "1"}, {"aba", "2"}, {"baa", "3"}}, true, false,
         "aabaabaAbaBaab" + run_of_a + "baab"},
        {"whole words", {{"ab", "X"}, {"ab_ab", "Y"}, {"a", "Z"}}, false, true, "ab abab ab_ab a.ab." + run_of_a + " a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_reference(test::settings_for_pairs(c.pairs, c.fold, c.words), c.input);
        if (HasFatalFailure()) return;
    }
}

TEST(ChunkedRewrite, ThousandRandomPairsMatchTheReference) {
    std::mt19937 rng(2728);
    const std::string alphabets[] = {"abc", "aAbB_ "};
    int round = 0;
    for (const std::string& alphabet : alphabets)
        for (const bool fold : {false, true})
            for (const bool words : {false, true}) {
                const auto pairs = test::random_pairs(rng, alphabet, 1000, 9, fold);
                std::string input;
                for (std::size_t i = 0, n = 600 + rng() % 600; i < n; ++i) input += alphabet[rng() % alphabet.size()];
                SCOPED_TRACE(testing::Message() << "round " << round++ << " fold " << fold << " words " << words);
                expect_same_as_reference(test::settings_for_pairs(pairs, fold, words), input);
                if (HasFatalFailure()) return;
            }
}

// A review's choices in chunks: matches left as they were, spans among them that run over
// many chunks (read again from the source, in order or at offsets), and pairs.
TEST(ChunkedRewrite, ChoicesMatchTheReference) {
    std::mt19937 rng(2729);
    const std::string alphabet = "ab<>_ ";
    for (int round = 0; round < 45; ++round) {
        const RunSettings s = test::choice_round_settings(rng, round, alphabet);
        std::string input;
        for (std::size_t i = 0, n = rng() % 500; i < n; ++i) input += alphabet[rng() % alphabet.size()];
        const unsigned salt = unsigned(rng());
        SCOPED_TRACE(testing::Message() << "round " << round << " input " << testing::PrintToString(input));
        expect_same_as_reference(s, input, [salt](std::uint64_t start) { return (start * 2654435761u + salt) % 3 != 0; });
        if (HasFatalFailure()) return;
    }
}

// Regions where matches are sparse and where they are dense, one after another, so that
// a rewrite that searches the sparse ones on the file's own thread and hands the dense
// ones to the helpers changes hands midway, in both directions, inside matches and
// spans that cross from one chunk into the next.
TEST(ChunkedRewrite, SparseThenDenseRegionsChangeHands) {
    const std::string filler = "the quick brown fox jumps over the lazy dog\r\n";
    std::string sparse, dense;
    // Matches some 4 KiB apart: the large chunks of these regions have few, and their long
    // runs are written from where they lie.
    for (int i = 0; i < 300; ++i) sparse += filler + (i % 97 == 0 ? "a foo <b> " : "");
    for (int i = 0; i < 300; ++i) dense += i % 3 ? "foofoo<x>" : "FoO <foo";
    std::string input;
    std::vector<std::pair<std::size_t, bool>> regions;  // where each begins, and whether dense
    for (int round = 0; round < 3; ++round) {
        regions.emplace_back(input.size(), false);
        input += sparse;
        regions.emplace_back(input.size(), true);
        input += dense;
    }
    input += sparse + "<never ends foo";
    const auto dense_at = [&regions](std::uint64_t offset) {
        bool dense_here = false;
        for (const auto& r : regions)
            if (r.first <= offset) dense_here = r.second;
        return dense_here;
    };
    const Texts searches[] = {{"foo", "bar"}, {"foo", "", true}, {"foo", "LONGER", false, true},
                              {"<\\*>", "[]"}, {"o\\*o", "-", true}};
    for (const Texts& t : searches) {
        SCOPED_TRACE(t.search);
        const RunSettings rs = settings_for(t);
        const test::ReferenceResult want = test::reference_rewrite(input, rs);
        const Pattern p = make_pattern(search_terms(rs));
        for (const std::size_t chunk : {std::size_t(16), std::size_t(64), std::size_t(256), std::size_t(1000), std::size_t(16384)})
            for (const unsigned helpers : {1u, 2u, 7u})
                for (const bool at_offsets : {false, true})
                    for (const int schedule : {0, 1, 2}) {
                        SCOPED_TRACE(testing::Message() << "chunk " << chunk << " helpers " << helpers
                                                        << (at_offsets ? " read at offsets" : "")
                                                        << (schedule == 0   ? " sparse on its own thread"
                                                            : schedule == 1 ? " dense on its own thread"
                                                                            : " as it chooses"));
                        test::StringSource in(input, 37);
                        in.at_offsets = at_offsets;
                        ChunkedSettings settings;
                        settings.chunk = chunk;
                        settings.helpers = helpers;
                        const std::size_t size = std::max(chunk, chunk_overlap(p));
                        if (schedule < 2)
                            settings.own_chunk = [&, size, schedule](std::uint64_t i) {
                                return dense_at(i * size) == (schedule == 1);
                            };
                        else
                            settings.own_search = true;
                        test::LateSink out;
                        Positions where;
                        ASSERT_EQ(rewrite_in_chunks(p, in, out, where, settings).status, RewriteResult::Done);
                        EXPECT_TRUE(out.all_written());
                        ASSERT_EQ(out.out, want.output);
                        ASSERT_EQ(where.spots, want.replaced);
                    }
    }
}

// What the file's own thread makes of what its chunks cost.
TEST(OwnSearch, HandsTheFileToTheHelpersWhileSearchingCostsMoreThanReading) {
    using std::chrono::microseconds;
    const microseconds read(100), cheap(60), dear(150), half(50);
    {
        SCOPED_TRACE("without a writing thread of its own, every chunk goes to the helpers");
        OwnSearch choice(false);
        for (int i = 0; i < 40; ++i) {
            EXPECT_FALSE(choice.own_next());
            choice.helped_done(read, microseconds(1));
        }
    }
    OwnSearch choice(true);
    EXPECT_TRUE(choice.own_next());
    choice.own_done(read, cheap);
    EXPECT_TRUE(choice.own_next());
    choice.own_done(read, dear);  // one dear chunk alone: the thread may have been put aside
    EXPECT_TRUE(choice.own_next());
    choice.own_done(read, cheap);
    for (unsigned i = 0; i < OwnSearch::kInARow; ++i) {
        EXPECT_TRUE(choice.own_next());
        choice.own_done(read, dear);
    }
    // The helpers have it, and keep it while their search costs more than half its read.
    for (int i = 0; i < 40; ++i) {
        EXPECT_FALSE(choice.own_next());
        choice.helped_done(read, i % 2 ? cheap : half);
    }
    for (unsigned i = 0; i < OwnSearch::kInARow; ++i) {
        EXPECT_FALSE(choice.own_next());
        choice.helped_done(read, half);
    }
    // Back on the file's own thread.
    for (int i = 0; i < 40; ++i) {
        EXPECT_TRUE(choice.own_next());
        choice.own_done(read, cheap);
    }
}

// A source that fails, or says the run is ending, once it has given `left` bytes, read
// in order or at offsets.
class EndingSource : public test::StringSource {
public:
    EndingSource(std::string data, std::size_t left, long long ending)
        : StringSource(std::move(data), 100), left_(left), ending_(ending) {}
    long long read(std::uint8_t* into, std::size_t n) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (left_ == 0) return ending_;
        const long long got = StringSource::read(into, std::min(n, left_));
        left_ -= std::size_t(got);
        return got;
    }
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (left_ == 0) return ending_;
        const long long got = StringSource::read_at(into, std::min(n, left_), offset);
        left_ -= std::size_t(got);
        return got;
    }

private:
    std::mutex mutex_;
    std::size_t left_;
    long long ending_;
};

TEST(ChunkedRewrite, FailuresEndItAndEveryWriteIsAwaited) {
    const Pattern p = make_pattern(search_terms(settings_for({"o", "0"})));
    const Pattern span = make_pattern(search_terms(settings_for({"o\\*x", "0"})));
    const std::string input(5000, 'o');
    ChunkedSettings settings;
    settings.chunk = 64;
    settings.helpers = 3;
    struct Case {
        const char* name;
        const Pattern& pattern;
        std::size_t readable;  // bytes the source gives before it fails
        long long ending;
        long long room;  // bytes the sink takes before it fails; -1 for all
        RewriteResult::Status status;
    };
    const Case cases[] = {
        {"a read fails", p, 1000, -1, -1, RewriteResult::ReadError},
        {"the run ends", p, 1000, kReadStopped, -1, RewriteResult::Stopped},
        {"a write fails", p, 5000, 0, 700, RewriteResult::WriteError},
        {"reading a span that never ended again fails", span, 6000, -1, -1, RewriteResult::ReadError},
    };
    for (const Case& c : cases)
        for (const bool at_offsets : {false, true})
        for (const Own own : {Own::None, Own::Every, Own::Alternate}) {
        SCOPED_TRACE(testing::Message() << c.name << (at_offsets ? ", read at offsets" : "") << describe(own));
        EndingSource in(input, c.readable, c.ending);
        in.at_offsets = at_offsets;
        test::LateSink out;
        out.room = c.room;
        Positions where;
        ChunkedSettings chosen = settings;
        choose(own, chosen);
        const RewriteResult r = rewrite_in_chunks(c.pattern, in, out, where, chosen);
        EXPECT_EQ(r.status, c.status);
        // What went out before the failure is what a whole run gives there.
        EXPECT_EQ(out.out, std::string(out.out.size(), c.pattern.span ? 'o' : '0'));
        // Every call it gave is waited for: a sink on another thread may still be at
        // them, and they point into the rewrite's buffers.
        EXPECT_EQ(out.awaited, out.given());
    }
}

}  // namespace
}  // namespace tvr
