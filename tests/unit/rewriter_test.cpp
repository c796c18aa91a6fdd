// The fast rewriter against the byte-by-byte algorithm: fixed cases and many random ones,
// each at several block and buffer sizes so that matches and spans straddle every edge.
#include <gtest/gtest.h>

#include <random>

#include "engine/pattern.h"
#include "engine/rewriter.h"
#include "support/memory_streams.h"
#include "support/reference_rewriter.h"

namespace tvr {
namespace {

using test::StringSink;
using test::StringSource;

// A search, end and replacement as the user types them, with -c or without.
struct Texts {
    std::string search, replace;
    bool fold = false;
};

RunSettings settings_for(const Texts& t) {
    RunSettings s;
    EXPECT_EQ(compile_text(t.search, s.search_start, true, s), nullptr) << t.search;
    EXPECT_EQ(compile_text(t.replace, s.replace_text, false, s), nullptr) << t.replace;
    s.search_length = s.search_start.size();
    s.case_insensitive = t.fold;
    if (t.fold) fold_search_case(s);
    return s;
}

// Block, chunk and output-buffer sizes every case runs at.
struct Sizes {
    std::size_t block, chunk, output;
};
const Sizes kSizes[] = {{1, 1, 1}, {2, 2, 3}, {7, 3, 8}, {7, 7, 64}, {kBlockSize, ~std::size_t(0), kOutputSize}};

RewriteResult rewrite(const RunSettings& s, const std::string& input, const Sizes& z, std::string& output) {
    const Pattern p = make_pattern(s);
    RewriteBuffers buffers(p, z.block, z.output);
    StringSource in(input, z.chunk);
    StringSink out;
    const RewriteResult r = rewrite_stream(p, in, out, buffers);
    output = out.out;
    return r;
}

void expect_same_as_reference(const RunSettings& s, const std::string& input) {
    const test::ReferenceResult want = test::reference_rewrite(input, s);
    for (const Sizes& z : kSizes) {
        SCOPED_TRACE(testing::Message() << "block " << z.block << " chunk " << z.chunk << " output " << z.output);
        std::string got;
        const RewriteResult r = rewrite(s, input, z, got);
        ASSERT_EQ(r.status, RewriteResult::Done);
        ASSERT_EQ(got, want.output);
        ASSERT_EQ(r.replacements, want.replacements);
    }
}

TEST(Rewriter, Cases) {
    struct Case {
        const char* name;
        Texts texts;
        std::string input, output;
        std::uint64_t count;
    };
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunSettings s = settings_for(c.texts);
        const test::ReferenceResult ref = test::reference_rewrite(c.input, s);
        EXPECT_EQ(ref.output, c.output) << "reference";
        EXPECT_EQ(ref.replacements, c.count) << "reference";
        expect_same_as_reference(s, c.input);
    }
}

// Small alphabets make matches, near misses, spans and case variants dense.
TEST(Rewriter, RandomInputsMatchTheReference) {
    std::mt19937 rng(20261222);
    const std::string alphabets[] = {"ab", "abc", "aAbB", "<>ab", "ab\r\n", std::string("a\0\xFF", 3)};
    auto pick = [&](const std::string& alphabet, std::size_t len) {
        std::string s;
        for (std::size_t i = 0; i < len; ++i) s += alphabet[rng() % alphabet.size()];
        return s;
    };
    // A text for the compiler: bytes of the alphabet, with escapes for those that need one.
    auto as_text = [](const std::string& bytes) {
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
    };
    for (int round = 0; round < 1500; ++round) {
        const std::string& alphabet = alphabets[round % 6];
        std::string start = pick(alphabet, 1 + rng() % 4);
        std::replace(start.begin(), start.end(), '\0', 'a');
        const bool span = rng() % 3 == 0;
        std::string end = pick(alphabet, 1 + rng() % 3);
        std::replace(end.begin(), end.end(), '\0', 'b');
        Texts t;
        t.search = as_text(start) + (span ? "\\*" + as_text(end) : "");
        t.replace = as_text(pick("xyZ", rng() % 4));
        t.fold = rng() % 2 == 0;
        const std::string input = pick(alphabet, rng() % 120);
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
        for (const Sizes& z : {Sizes{kBlockSize, ~std::size_t(0), kOutputSize}, Sizes{64 * 1024, 5000, 4096}}) {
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
    const Pattern p = make_pattern(s);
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
    const Pattern p = make_pattern(s);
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
        const Pattern sp = make_pattern(span);
        RewriteBuffers buffers(sp, 16, 8);
        FailingSource in(input, 600);
        StringSink out;
        EXPECT_EQ(rewrite_stream(sp, in, out, buffers).status, RewriteResult::ReadError);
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

}  // namespace
}  // namespace tvr
