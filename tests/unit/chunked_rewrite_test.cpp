// A large file's search split over helper threads in chunks, against the byte-by-byte
// algorithm: at every chunk size down to the smallest, with one helper and several,
// into a sink that writes at once and into one that writes as late as it may.
#include <gtest/gtest.h>

#include <mutex>
#include <random>

#include "parallel/chunked_rewrite.h"
#include "parallel/ordered_pool.h"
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
    const SearchSpec spec = search_spec(s);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.replaced.size(); ++i)
        out.push_back(spec.pairs.empty() ? s.replace_text : spec.pairs[r.pairs[i]].replacement);
    return out;
}

// Chunk sizes (1 stands for the smallest the pattern allows), helper counts, and the
// run length from which runs are written where they lie.
struct Way {
    std::size_t chunk;
    unsigned helpers;
    std::size_t direct = 512;
    bool late = false;        // a sink that writes only when waited for
    bool at_offsets = false;  // the helpers read their chunks themselves
};

std::vector<Way> all_ways() {
    std::vector<Way> ways;
    const unsigned real = default_thread_count();
    for (const std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(5), std::size_t(64)})
        for (const unsigned helpers : {1u, 2u, 7u, real})
            for (const bool at_offsets : {false, true}) ways.push_back({chunk, helpers, 512, helpers == 2, at_offsets});
    ways.push_back({1, 3, 1, true});  // every piece listed: the lists fill before the areas
    ways.push_back({3, 2, 2, false, true});
    return ways;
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
    const Pattern p = make_pattern(search_spec(s));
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
        SCOPED_TRACE(testing::Message() << "chunk " << way.chunk << " helpers " << way.helpers << " direct "
                                        << way.direct << (way.late ? " late" : "")
                                        << (way.at_offsets ? " read at offsets" : ""));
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
        RunSettings s;
        const int kind = round % 3;
        if (kind == 2) {
            s = test::settings_for_pairs(test::random_pairs(rng, alphabet, 1 + rng() % 60, 4, false), round % 2,
                                         round % 5 == 0);
        } else {
            Texts t;
            t.search = kind == 0 ? "ab" : "<\\*>";
            t.replace = "XY";
            t.fold = round % 2;
            t.words = round % 5 == 0;
            s = settings_for(t);
        }
        std::string input;
        for (std::size_t i = 0, n = rng() % 500; i < n; ++i) input += alphabet[rng() % alphabet.size()];
        const unsigned salt = unsigned(rng());
        SCOPED_TRACE(testing::Message() << "round " << round << " input " << testing::PrintToString(input));
        expect_same_as_reference(s, input, [salt](std::uint64_t start) { return (start * 2654435761u + salt) % 3 != 0; });
        if (HasFatalFailure()) return;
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
    const Pattern p = make_pattern(search_spec(settings_for({"o", "0"})));
    const Pattern span = make_pattern(search_spec(settings_for({"o\\*x", "0"})));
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
        for (const bool at_offsets : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << (at_offsets ? ", read at offsets" : ""));
        EndingSource in(input, c.readable, c.ending);
        in.at_offsets = at_offsets;
        test::LateSink out;
        out.room = c.room;
        Positions where;
        const RewriteResult r = rewrite_in_chunks(c.pattern, in, out, where, settings);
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
