// The fast rewriter against the byte-by-byte algorithm: fixed cases and many random ones,
// each at several block and buffer sizes so that matches and spans straddle every edge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <unistd.h>
#include <vector>

#include "engine/escapes.h"
#include "engine/rewriter.h"
#include "support/memory_streams.h"
#include "support/process.h"
#include "support/reference_rewriter.h"
#include "support/search_texts.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

using test::StringSink;
using test::StringSource;

using test::Texts;
using test::settings_for;
using test::as_text;

// Block, chunk and output-buffer sizes every case runs at; and with several input blocks
// and output areas, the streams that read early and write late, as streams on other
// threads may.
struct Sizes {
    std::size_t block, chunk, output;
    std::size_t slots = 1, areas = 1;
};
const Sizes kSizes[] = {{1, 1, 1},
                        {2, 2, 3},
                        {7, 3, 8},
                        {7, 7, 64},
                        {kBlockSize, ~std::size_t(0), kOutputSize},
                        {1, 1, 1, 2, 2},
                        {2, 2, 3, 3, 2},
                        {7, 3, 8, 4, 4},
                        {64, 64, 16, 3, 5},
                        {kBlockSize, ~std::size_t(0), kOutputSize, 4, 4}};

using test::Positions;

// Takes the matches that `take` takes, noting every one it is asked about.
struct Chooser : MatchChooser {
    explicit Chooser(test::TakeMatch t) : take(std::move(t)) {}
    Choice choose(std::uint64_t start, std::uint64_t end, std::uint32_t) override {
        asked.emplace_back(start, end);
        return take(start) ? Take : Leave;
    }
    test::TakeMatch take;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;
};

RewriteResult rewrite(const RunSettings& s, const std::string& input, const Sizes& z, std::string& output,
                      Vectors vectors = Vectors::Best, Positions* positions = nullptr, MatchChooser* chooser = nullptr) {
    const Pattern p = make_pattern(search_terms(s), vectors);
    RewriteBuffers buffers(p, z.block, z.output, 512, z.slots, z.areas);
    const bool overlapped = z.slots > 1 || z.areas > 1;
    StringSource in(input, z.chunk, overlapped);
    Positions seen;
    Positions& where = positions ? *positions : seen;
    RewriteResult r;
    if (overlapped) {
        test::LateSink out;
        r = rewrite_stream(p, in, out, buffers, where, chooser);
        EXPECT_TRUE(out.all_written());
        output = out.out;
    } else {
        StringSink out;
        r = rewrite_stream(p, in, out, buffers, where, chooser);
        output = out.out;
    }
    r.replacements = where.spots.size();
    return r;
}

// The replacement of each of the reference's replacements.
std::vector<std::string> replacements_of(const RunSettings& s, const test::ReferenceResult& r) {
    const SearchTerms terms = search_terms(s);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < r.replaced.size(); ++i)
        out.push_back(terms.pairs.empty() ? s.replace_text : terms.pairs[r.pairs[i]].replacement);
    return out;
}

// The same output and count as `want`, at every size and with both vector widths.
void expect_output(const RunSettings& s, const std::string& input, const test::ReferenceResult& want) {
    for (const Vectors v : {Vectors::Best, Vectors::Narrow})
        for (const Sizes& z : kSizes) {
            SCOPED_TRACE(testing::Message() << "block " << z.block << " chunk " << z.chunk << " output " << z.output
                                            << " slots " << z.slots << " areas " << z.areas
                                            << (v == Vectors::Best ? " best" : " narrow") << " vectors");
            std::string got;
            Positions positions;
            const RewriteResult r = rewrite(s, input, z, got, v, &positions);
            ASSERT_EQ(r.status, RewriteResult::Done);
            ASSERT_EQ(got, want.output);
            ASSERT_EQ(r.replacements, want.replacements);
            // Results from elsewhere than the reference rewriter know no positions.
            if (want.replaced.size() == want.replacements) {
                ASSERT_EQ(positions.spots, want.replaced);
                ASSERT_EQ(positions.replacements, replacements_of(s, want));
            }
        }
}

void expect_same_as_reference(const RunSettings& s, const std::string& input) {
    expect_output(s, input, test::reference_rewrite(input, s));
}

// One row of a table of rewrites: the texts, the input, and the output and count that
// the reference and the rewriter must both give.
struct Case {
    const char* name;
    Texts texts;
    std::string input, output;
    std::uint64_t count;
};

template <std::size_t N>
void expect_cases(const Case (&cases)[N]) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunSettings s = settings_for(c.texts);
        const test::ReferenceResult ref = test::reference_rewrite(c.input, s);
        EXPECT_EQ(ref.output, c.output) << "reference";
        EXPECT_EQ(ref.replacements, c.count) << "reference";
        expect_same_as_reference(s, c.input);
    }
}

TEST(Rewriter, Cases) {
    const Case cases[] = {
        {"no first byte anywhere", {"foo", "X"}, "abc\r\ndef", "abc\r\ndef", 0},
        {"empty input", {"foo", "X"}, "", "", 0},
        {"one replacement", {"foo", "bar"}, "a foo b", "a bar b", 1},
        {"aab in aaab", {"aab", "R"}, "aaab", "aR", 1},
        {"aa in aaa", {"aa", "R"}, "aaa", "Ra", 1},
        {"match on the last byte", {"end", "E"}, "the end", "the E", 1},
        {"cut off by the end", {"abc", "X"}, "xxab", "xxab", 0},
        {"cut off ending in 0xFF", {"ab\\255", "X"}, "zzab", "zzab", 0},
        {"0xFF search matched", {"b\\255", "X"}, "ab\xFF" "c", "aXc", 1},
        {"special bytes pass", {"q", "Q"}, std::string("\0\r\n\x1A\xFFq", 6), std::string("\0\r\n\x1A\xFFQ", 6), 1},
        {"-c matches any case", {"abc", "xY", true}, "aBc ABC abc", "xY xY xY", 3},
        {"without -c case matters", {"abc", "X"}, "aBc", "aBc", 0},
        {"-c keeps other bytes", {"b", "_", true}, "aBcb\xE2", "a_c_\xE2", 2},
        {"-c leaves high bytes", {"\\129", "_", true}, "\xA1\x81", "\xA1_", 1},
        {"line end pairs only", {"\\n", "|"}, "a\r\nb\nc\r\n", "a|b\nc|", 2},
        {"empty replacement deletes", {"o", "\\000"}, "foo", "f", 2},
        {"span with empty span", {"<\\*>", "R"}, "x<abc>y<>z", "xRyRz", 2},
        {"span end candidates fail twice", {"S\\*ab", "R"}, "Saacab!", "R!", 1},
        {"span end aab over aaab", {"S\\*aab", "R"}, "Saaab!", "R!", 1},
        {"start inside a span is part of it", {"<\\*>", "R"}, "<a<b>c>", "Rc>", 1},
        {"unterminated span left alone", {"<\\*>", "R"}, "a<b>c<def", "aRc<def", 1},
        {"unterminated span from the start", {"<<\\*>>", "R"}, "x<<abc>", "x<<abc>", 0},
        {"end string right after start", {"ab\\*ab", "R"}, "abab", "R", 1},
        {"-c span", {"<b\\*/B>", "R", true}, "x<B>y</b>z", "xRz", 1},
        {"overlapping candidates", {"abac", "R"}, "ababac", "abR", 1},
        {"long replacement", {"x", std::string(300, 'r')}, "axbx", "a" + std::string(300, 'r') + "b" + std::string(300, 'r'), 2},
    };
    expect_cases(cases);
}

// Small alphabets make matches, near misses, spans and case variants dense.
TEST(Rewriter, RandomInputsMatchTheReference) {
    std::mt19937 rng(20261222);
    const std::string alphabets[] = {"ab", "abc", "aAbB", "<>ab", "ab\r\n", std::string("a\0\xFF", 3)};
    for (int round = 0; round < 1500; ++round) {
        const auto [t, input] = test::random_round(rng, alphabets[round % 6], 0, 120);
        SCOPED_TRACE(testing::Message() << "round " << round << " search " << t.search << " fold " << t.fold
                                        << " input " << testing::PrintToString(input));
        expect_same_as_reference(settings_for(t), input);
        if (HasFatalFailure()) return;
    }
}

TEST(Rewriter, InputsAcrossBlockEdgesMatchTheReference) {
    // Matches placed at every offset around a 7-byte and a 16-byte edge.
    const Texts texts[] = {{"abcde", "X"}, {"a\\*bc", "Y"}, {"AbCd", "z", true}};
    for (const Texts& t : texts) {
        const RunSettings s = settings_for(t);
        for (std::size_t offset = 0; offset < 40; ++offset) {
            std::string input(offset, '.');
            input += "abcde.a..bc.AbCd.abcd";
            SCOPED_TRACE(testing::Message() << t.search << " at " << offset);
            expect_same_as_reference(s, input);
        }
    }
}

// Long search texts that nearly match all along the input: the finder gives up on its
// filter and searches linearly, and must still give the leftmost, non-overlapping
// matches, for start and end strings, with -c and without, at every block size.
TEST(Rewriter, LongNearMissesMatchTheReference) {
    const auto near = [](std::size_t k, char odd) { return std::string(k, 'a') + odd + std::string(k, 'a'); };
    const std::string as(2000, 'a');
    struct NearMiss {
        const char* name;
        Texts texts;
        std::string input;
    };
    const NearMiss cases[] = {
        {"no match", {near(150, 'e'), "X"}, as},
        {"matches among near misses", {near(150, 'e'), "X"}, as + near(150, 'e') + as + near(150, 'e') + "a"},
        {"-c", {near(150, 'E'), "X", true}, as + near(150, 'e') + as},
        {"all one byte, back to back", {std::string(300, 'a'), "X"}, as},
        {"span end nearly matches", {"<\\*" + near(150, 'e'), "X"}, "<" + as + near(150, 'e') + as},
        {"span end never ends", {"<\\*" + near(150, 'e'), "X"}, "<" + as},
        {"whole words", {near(150, 'e'), "X", false, true}, as + near(150, 'e') + " " + near(150, 'e') + " a"},
    };
    for (const NearMiss& c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_reference(settings_for(c.texts), c.input);
        if (HasFatalFailure()) return;
    }
}

// Whole words: the byte before and the byte after a match must not be an ASCII letter,
// digit or _, the edges of the input counting as non-word bytes; for a span, before its
// start string and after its end string.
TEST(Rewriter, WholeWords) {
    const Case cases[] = {
        {"whole input", {"sum", "T", false, true}, "sum", "T", 1},
        {"at the start and the end", {"sum", "T", false, true}, "sum sums sum", "T sums T", 2},
        {"inside words", {"sum", "T", false, true}, "summer resum asum", "summer resum asum", 0},
        {"digits and _ are word bytes", {"sum", "T", false, true}, "sum1 2sum _sum sum_ (sum)", "sum1 2sum _sum sum_ (T)", 1},
        {"high bytes are not", {"sum", "T", false, true}, "r\xC3\xA9sum\xC3\xA9", "r\xC3\xA9T\xC3\xA9", 1},
        {"line ends", {"sum", "T", false, true}, "sum\r\nsum\r\n", "T\r\nT\r\n", 2},
        {"failed candidate looked for again from its second byte", {"aa", "X", false, true}, "aaa aa", "aaa X", 1},
        {"needle of non-word bytes", {"--", "=", false, true}, "a--b -- ---", "a--b = =-", 2},
        {"needle ending in a non-word byte", {"a.", "X", false, true}, "ba. a.b a.", "ba. a.b X", 1},
        {"-c", {"sum", "T", true, true}, "SUM Sum sUmS", "T T sUmS", 2},
        {"span: word test before the start string", {"<\\*>", "R", false, true}, "a<b> <c>", "a<b> R", 1},
        {"span: failed start looked for again from its next byte", {"ab\\*c", "R", false, true}, "aab ab c", "aab R", 1},
        {"span: end that fails lets the span run on", {"s\\*end", "R", false, true}, "s x ends x end.", "R.", 1},
        {"span: end glued to the next word never ends it", {"s\\*end", "R", false, true}, "s x endx", "s x endx", 0},
        {"span: end at the end of the input", {"s\\*end", "R", false, true}, "s xend", "R", 1},
        {"span: nothing asked of the byte after the start", {"s\\*e", "R", false, true}, "sx e", "R", 1},
    };
    expect_cases(cases);
}

// Random texts with -w over alphabets thick with word and non-word bytes.
TEST(Rewriter, RandomWholeWordsMatchTheReference) {
    std::mt19937 rng(1224);
    const std::string alphabets[] = {"a ", "ab_ ", "aA1.", "a\r\nb", "<a> "};
    auto pick = [&](const std::string& alphabet, std::size_t len) {
        std::string s;
        for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    for (int round = 0; round < 1500; ++round) {
        const std::string& alphabet = alphabets[round % 5];
        const bool span = rng() % 3 == 0;
        Texts t;
        t.search = as_text(pick(alphabet, 1 + rng() % 4)) + (span ? "\\*" + as_text(pick(alphabet, 1 + rng() % 3)) : "");
        t.replace = pick("xy", rng() % 3);
        t.fold = rng() % 2 == 0;
        t.words = true;
        const std::string input = pick(alphabet, rng() % 120);
        SCOPED_TRACE(testing::Message() << "round " << round << " search " << t.search << " fold " << t.fold
                                        << " input " << testing::PrintToString(input));
        expect_same_as_reference(settings_for(t), input);
        if (HasFatalFailure()) return;
    }
}

// The interpreter named python3 on the PATH, or empty.
std::string find_python() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= dirs.size()) {
        const std::size_t colon = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, colon - from) + "/python3";
        if (colon > from && access(candidate.c_str(), X_OK) == 0) return candidate;
        from = colon + 1;
    }
    return "";
}

// Whole words against Python's regular expressions over bytes: the escaped text between
// a negative look-behind and a negative look-ahead for word bytes, with re.I for -c
// (which folds ASCII letters only over bytes, as the program does).
TEST(Rewriter, WholeWordsMatchPythonRegularExpressions) {
    const std::string python = find_python();
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    struct Trial {
        Texts texts;
        std::string needle, input;
    };
    std::mt19937 rng(91);
    const std::string alphabets[] = {"ab ", "a_1.", "aA-\xE9", "ab\r\n", "xy( )"};
    std::vector<Trial> trials;
    std::string cases;
    for (int round = 0; round < 400; ++round) {
        const std::string& a = alphabets[round % 5];
        Trial t;
        for (std::size_t i = 0, m = 1 + rng() % 4; i < m; ++i) t.needle += a[rng() % a.size()];
        for (std::size_t i = 0, n = rng() % 150; i < n; ++i) t.input += a[rng() % a.size()];
        for (const unsigned char b : t.needle) {
            char e[5];
            std::snprintf(e, sizeof e, "\\%03u", b);
            t.texts.search += e;
        }
        t.texts.replace = round % 3 ? "<W>" : "";
        t.texts.fold = round % 2;
        t.texts.words = true;
        cases += std::to_string(t.texts.fold) + " " + std::to_string(t.needle.size()) + " " +
                 std::to_string(t.input.size()) + "\n" + t.needle + t.input;
        trials.push_back(t);
    }
    test::TempDir dir;
    dir.write("cases", cases);
    const char* script = R"py(import re, sys
d = open(sys.argv[1], "rb").read()
out = open(sys.argv[2], "wb")
i = 0
while i < len(d):
    nl = d.index(b"\n", i)
    fold, m, n = map(int, d[i:nl].split())
    needle, data = d[nl + 1:nl + 1 + m], d[nl + 1 + m:nl + 1 + m + n]
    i = nl + 1 + m + n
    word = rb"(?<![A-Za-z0-9_])" + re.escape(needle) + rb"(?![A-Za-z0-9_])"
    result, count = re.compile(word, re.I if fold else 0).subn(lambda _: b"<W>" if sys.argv[3:] else b"", data)
    out.write(b"%d %d\n" % (len(result), count) + result)
)py";
    // Python runs twice over all rows: once replacing with <W>, once deleting; each row
    // takes the answer for its own replacement.
    std::vector<std::string> args = {"-c", script, dir.path() + "/cases", dir.path() + "/keep", "keep"};
    const test::ProcessResult keep = test::run_process(python, args);
    ASSERT_EQ(keep.status, 0) << keep.err;
    args = {"-c", script, dir.path() + "/cases", dir.path() + "/drop"};
    const test::ProcessResult drop = test::run_process(python, args);
    ASSERT_EQ(drop.status, 0) << drop.err;
    const std::string kept = dir.read("keep"), dropped = dir.read("drop");
    std::size_t at_keep = 0, at_drop = 0;
    const auto next = [](const std::string& all, std::size_t& at, test::ReferenceResult& r) {
        const std::size_t nl = all.find('\n', at);
        std::size_t length = 0;
        unsigned long long count = 0;
        std::sscanf(all.substr(at, nl - at).c_str(), "%zu %llu", &length, &count);
        r.output = all.substr(nl + 1, length);
        r.replacements = count;
        at = nl + 1 + length;
    };
    for (std::size_t k = 0; k < trials.size(); ++k) {
        const Trial& t = trials[k];
        test::ReferenceResult with, without;
        next(kept, at_keep, with);
        next(dropped, at_drop, without);
        SCOPED_TRACE(testing::Message() << "row " << k << " needle " << testing::PrintToString(t.needle) << " fold "
                                        << t.texts.fold << " input " << testing::PrintToString(t.input));
        const RunSettings s = settings_for(t.texts);
        expect_output(s, t.input, t.texts.replace.empty() ? without : with);
        if (HasFatalFailure()) return;
    }
}

// Long runs between matches go out from where they lie and replacements are gathered
// beside them: a block with more pieces than one write takes must come out whole too.
TEST(Rewriter, BlocksWithManyPieces) {
    std::mt19937 rng(99);
    std::string input;
    while (input.size() < 1200000) {
        input += std::string(300 + rng() % 900, char('a' + rng() % 3));
        input += (rng() % 2) ? "foo" : "FoO";
    }
    for (const Texts& t : {Texts{"foo", "bar"}, Texts{"foo", "BARBAR", true}, Texts{"foo", "\\000"}, Texts{"o\\*o", "-"}}) {
        SCOPED_TRACE(t.search);
        const RunSettings s = settings_for(t);
        const test::ReferenceResult want = test::reference_rewrite(input, s);
        for (const Sizes& z : {Sizes{kBlockSize, ~std::size_t(0), kOutputSize}, Sizes{64 * 1024, 5000, 4096},
                               Sizes{64 * 1024, 5000, 4096, 4, 4}}) {
            std::string got;
            const RewriteResult r = rewrite(s, input, z, got);
            ASSERT_EQ(r.status, RewriteResult::Done);
            ASSERT_TRUE(got == want.output) << "output differs at block " << z.block;
            ASSERT_EQ(r.replacements, want.replacements);
        }
    }
}

// A source of any length made on the fly: a start string, then bytes that never end it.
class EndlessSpan : public ByteSource {
public:
    explicit EndlessSpan(std::uint64_t size) : size_(size) {}
    long long read(std::uint8_t* into, std::size_t n) override {
        const std::uint64_t left = size_ - pos_;
        if (n > left) n = std::size_t(left);
        for (std::size_t i = 0; i < n; ++i) into[i] = byte_at(pos_ + i);
        pos_ += n;
        largest_read = std::max(largest_read, n);
        return (long long)n;
    }
    bool seek(std::uint64_t offset) override {
        pos_ = offset;
        return true;
    }
    static std::uint8_t byte_at(std::uint64_t i) { return i == 0 ? '<' : std::uint8_t('a' + i % 26); }
    std::size_t largest_read = 0;

private:
    std::uint64_t size_;
    std::uint64_t pos_ = 0;
};

// Checks every byte it is given against the source, without keeping them.
class CheckingSink : public ByteSink {
public:
    bool write(const std::uint8_t* bytes, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i)
            if (bytes[i] != EndlessSpan::byte_at(written + i)) ++wrong;
        written += n;
        return true;
    }
    std::uint64_t written = 0, wrong = 0;
};

TEST(Rewriter, SpanThatNeverEndsNeedsNoMoreMemory) {
    const RunSettings s = settings_for({"<\\*>", "R"});
    const Pattern p = make_pattern(search_terms(s));
    RewriteBuffers buffers(p, 64 * 1024);
    const std::size_t input_size = buffers.input.size(), output_size = buffers.output.size();
    const std::uint64_t size = 64ull << 20;
    EndlessSpan in(size);
    CheckingSink out;
    const RewriteResult r = rewrite_stream(p, in, out, buffers);
    EXPECT_EQ(r.status, RewriteResult::Done);
    EXPECT_EQ(r.replacements, 0u);
    EXPECT_EQ(out.written, size);
    EXPECT_EQ(out.wrong, 0u);
    EXPECT_EQ(buffers.input.size(), input_size);
    EXPECT_EQ(buffers.output.size(), output_size);
    EXPECT_LE(in.largest_read, 64u * 1024);
}

class FailingSource : public StringSource {
public:
    FailingSource(std::string data, std::size_t fail_at) : StringSource(std::move(data), 5), left_(fail_at) {}
    long long read(std::uint8_t* into, std::size_t n) override {
        if (left_ == 0) return -1;
        const long long got = StringSource::read(into, std::min(n, left_));
        left_ -= std::size_t(got);
        return got;
    }

private:
    std::size_t left_;
};

class FailingSink : public ByteSink {
public:
    explicit FailingSink(std::size_t room) : room_(room) {}
    bool write(const std::uint8_t*, std::size_t n) override {
        ++calls;
        if (n > room_) return false;
        room_ -= n;
        return true;
    }
    int calls = 0;

private:
    std::size_t room_;
};

TEST(Rewriter, ReadAndWriteErrorsAreReported) {
    const RunSettings s = settings_for({"o", "0"});
    const Pattern p = make_pattern(search_terms(s));
    const std::string input(1000, 'o');
    {
        RewriteBuffers buffers(p, 16, 8);
        FailingSource in(input, 100);
        StringSink out;
        EXPECT_EQ(rewrite_stream(p, in, out, buffers).status, RewriteResult::ReadError);
    }
    {
        RewriteBuffers buffers(p, 16, 8);
        StringSource in(input);
        FailingSink out(100);
        EXPECT_EQ(rewrite_stream(p, in, out, buffers).status, RewriteResult::WriteError);
        EXPECT_LT(out.calls, 40);  // it stops soon after the failure
    }
    {
        // An unterminated span read again from its start, and that read fails.
        const RunSettings span = settings_for({"o\\*x", "0"});
        const Pattern sp = make_pattern(search_terms(span));
        RewriteBuffers buffers(sp, 16, 8);
        FailingSource in(input, 600);
        StringSink out;
        EXPECT_EQ(rewrite_stream(sp, in, out, buffers).status, RewriteResult::ReadError);
    }
    {
        // A sink writing late finds its failure after the rewriter has gone on.
        RewriteBuffers buffers(p, 16, 8, 512, 3, 2);
        StringSource in(input, ~std::size_t(0), true);
        test::LateSink out;
        out.room = 100;
        EXPECT_EQ(rewrite_stream(p, in, out, buffers).status, RewriteResult::WriteError);
        EXPECT_LE(out.out.size(), 100u);
        EXPECT_EQ(out.out, std::string(out.out.size(), '0'));
        // Every call it gave is waited for all the same: a sink on another thread may
        // still be at them, and they point into the buffers.
        EXPECT_GT(out.given(), 0u);
        EXPECT_EQ(out.awaited, out.given());
    }
}

TEST(Rewriter, CountsAreSixtyFourBit) {
    const RunSettings s = settings_for({"a", ""});
    std::string input(70000, 'a');
    std::string out;
    const RewriteResult r = rewrite(s, input, kSizes[4], out);
    EXPECT_EQ(r.replacements, 70000u);
    EXPECT_EQ(out, "");
}

// Many pairs at once: the leftmost match, then the longest search text there; what a
// replacement writes is never searched again.
TEST(Rewriter, PairsCases) {
    struct PairCase {
        const char* name;
        std::vector<std::pair<std::string, std::string>> pairs;
        bool fold, words;
        std::string input, output;
        std::uint64_t count;
    };
    const PairCase cases[] = {
        {"the leftmost wins over a longer one later", {{"bc", "1"}, {"abcd", "2"}}, false, false, "xabcd", "x2", 1},
        {"a match before beats one overlapping it", {{"ab", "1"}, {"bcdef", "2"}}, false, false, "abcdef", "1cdef", 1},
        {"the longest at the same place", {{"ab", "1"}, {"abc", "2"}, {"a", "3"}}, false, false, "abcaba", "213", 3},
        {"a swap swaps", {{"a", "b"}, {"b", "a"}}, false, false, "abba", "baab", 4},
        {"a replacement is never searched again", {{"a", "ab"}, {"b", "c"}}, false, false, "ab", "abc", 2},
        {"a longer candidate that fails leaves the shorter", {{"abc", "X"}, {"ab", "Y"}}, false, false, "abd", "Yd", 1},
        {"cut off by the end", {{"abc", "X"}, {"bcd", "Y"}}, false, false, "xxab", "xxab", 0},
        {"empty replacements delete", {{"x", ""}, {"yy", ""}}, false, false, "xyyxyx", "y", 4},
        {"-c", {{"abc", "1"}, {"ABD", "2"}}, true, false, "aBc AbD abd", "1 2 2", 3},
        {"whole words", {{"foo", "1"}, {"foo_bar", "2"}, {"bar", "3"}}, false, true, "foo foo_bar bar_x xbar bar",
         "1 2 bar_x xbar 3", 3},
        {"whole words: the longest that passes", {{"a", "1"}, {"a-b", "2"}}, false, true, "a-b a-bc a", "2 1-bc 1", 3},
        {"whole words: none passes", {{"ab", "1"}, {"abc", "2"}}, false, true, "ab abcd abc", "1 abcd 2", 2},
        {"whole words of non-word bytes", {{"--", "="}, {"-", "_"}}, false, true, "a-b -- -", "a-b = _", 2},
        {"whole words with -c", {{"sum", "S"}, {"sums", "T"}}, true, true, "SUM Sums sUmx", "S T sUmx", 2},
        {"line ends and high bytes", {{"\\255", "F"}, {"\\n", "N"}}, false, false, "a\xFF\r\nb\n", "aFNb\n", 2},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.name);
        const RunSettings s = test::settings_for_pairs(c.pairs, c.fold, c.words);
        const test::ReferenceResult ref = test::reference_rewrite(c.input, s);
        EXPECT_EQ(ref.output, c.output) << "reference";
        EXPECT_EQ(ref.replacements, c.count) << "reference";
        expect_same_as_reference(s, c.input);
        if (HasFatalFailure()) return;
    }
}

// A thousand pairs over small alphabets: near misses, texts that are prefixes of others,
// and matches side by side everywhere.
TEST(Rewriter, ThousandRandomPairsMatchTheReference) {
    std::mt19937 rng(27);
    const std::string alphabets[] = {"abc", "aAbB_ ", "ab-\r\n", std::string("ab\xFF.", 4)};
    int round = 0;
    for (const std::string& alphabet : alphabets)
        for (const bool fold : {false, true})
            for (const bool words : {false, true}) {
                const auto pairs = test::random_pairs(rng, alphabet, 1000, 9, fold);
                std::string input;
                for (std::size_t i = 0, n = 1500 + rng() % 1500; i < n; ++i) input += alphabet[rng() % alphabet.size()];
                SCOPED_TRACE(testing::Message() << "round " << round++ << " alphabet " << testing::PrintToString(alphabet)
                                                << " fold " << fold << " words " << words << " pairs " << pairs.size());
                expect_same_as_reference(test::settings_for_pairs(pairs, fold, words), input);
                if (HasFatalFailure()) return;
            }
}

// A review's choices: the matches left are as they were, and the search goes on after
// them, for one search text, spans (long ones, begun blocks before their end) and pairs.
TEST(Rewriter, ChoicesMatchTheReference) {
    std::mt19937 rng(2727);
    const std::string alphabet = "ab<>_ ";
    for (int round = 0; round < 120; ++round) {
        const RunSettings s = test::choice_round_settings(rng, round, alphabet);
        std::string input;
        for (std::size_t i = 0, n = rng() % 400; i < n; ++i) input += alphabet[rng() % alphabet.size()];
        const unsigned salt = unsigned(rng());
        const test::TakeMatch take = [salt](std::uint64_t start) { return (start * 2654435761u + salt) % 3 != 0; };
        const test::ReferenceResult want = test::reference_rewrite(input, s, take);
        const test::ReferenceResult all = test::reference_rewrite(input, s);
        SCOPED_TRACE(testing::Message() << "round " << round << " input " << testing::PrintToString(input));
        for (const Sizes& z : kSizes) {
            SCOPED_TRACE(testing::Message() << "block " << z.block << " slots " << z.slots);
            Chooser chooser(take);
            Positions positions;
            std::string got;
            const RewriteResult r = rewrite(s, input, z, got, Vectors::Best, &positions, &chooser);
            ASSERT_EQ(r.status, RewriteResult::Done);
            ASSERT_EQ(got, want.output);
            ASSERT_EQ(positions.spots, want.replaced);
            ASSERT_EQ(chooser.asked, all.replaced);  // asked of every match, in order
        }
    }
}

// Leaving a span that began many blocks before its end writes it whole, read again from
// the source, and the rewriter goes on where it was; a sink that drops its bytes needs
// no reading again.
TEST(Rewriter, LeftSpansAreReadAgain) {
    const RunSettings s = settings_for({"<\\*>", "R"});
    const std::string input = "a<" + std::string(5000, 'x') + ">b<" + std::string(3000, 'y') + ">c<d>e";
    const test::TakeMatch take = [](std::uint64_t start) { return start != 1; };
    const test::ReferenceResult want = test::reference_rewrite(input, s, take);
    ASSERT_EQ(want.output, "a<" + std::string(5000, 'x') + ">bRcRe");
    for (const Sizes& z : {Sizes{64, 64, 16}, Sizes{64, 7, 16, 3, 2}}) {
        const Pattern p = make_pattern(search_terms(s));
        RewriteBuffers buffers(p, z.block, z.output, 512, z.slots, z.areas);
        StringSource in(input, z.chunk, z.slots > 1);
        test::LateSink out;
        Positions where;
        Chooser chooser(take);
        ASSERT_EQ(rewrite_stream(p, in, out, buffers, where, &chooser).status, RewriteResult::Done);
        EXPECT_EQ(out.out, want.output);
        EXPECT_EQ(in.seeks, 2);  // back to the span, and on to where the reads were
        StringSource again(input, z.chunk, z.slots > 1);
        test::LateSink dropped;
        struct Drops : test::LateSink {
            bool keeps_bytes() const override { return false; }
        } nowhere;
        Chooser asked(take);
        ASSERT_EQ(rewrite_stream(p, again, nowhere, buffers, where, &asked).status, RewriteResult::Done);
        EXPECT_EQ(again.seeks, 0);
    }
}

}  // namespace
}  // namespace tvr
