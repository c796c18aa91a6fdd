// A file's change as a unified diff: exact texts where diff -u would write them so, and
// for every case the one that counts: patch, given the diff, makes the rewritten file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "engine/diff.h"
#include "core/run_settings.h"
#include "engine/escapes.h"
#include "engine/rewriter.h"
#include "support/memory_streams.h"
#include "support/process.h"
#include "support/diff_reference.h"
#include "support/temp_dir.h"

namespace tvr {
namespace {

// The old file, from a string, read at any offset at most `chunk` bytes at a time.
class StringBytes : public OldBytes {
public:
    StringBytes(const std::string& data, std::size_t chunk) : data_(data), chunk_(chunk) {}
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        if (offset >= data_.size()) return 0;
        n = std::min({n, chunk_, data_.size() - std::size_t(offset)});
        std::memcpy(into, data_.data() + offset, n);
        return (long long)n;
    }

private:
    const std::string& data_;
    std::size_t chunk_;
};

struct Texts {
    std::string search, replace;
    bool fold = false, words = false;
};

RunSettings settings_for(const Texts& t) {
    RunSettings s;
    const CompiledText search = compile_text(t.search, true, false), replace = compile_text(t.replace, false, search.span);
    EXPECT_EQ(search.error, nullptr);
    EXPECT_EQ(replace.error, nullptr);
    take_search_text(search, s);
    take_replace_text(replace, s);
    s.case_insensitive = t.fold;
    s.whole_words = t.words;
    return s;
}

struct Made {
    std::string diff, output;
    bool too_long = false;
};

// The rewrite of input, its diff beside it, with the old file read `chunk` bytes at a time.
Made rewrite_with_diff(const Texts& t, const std::string& input, std::size_t chunk, std::size_t most_hunk = 1 << 20) {
    const Pattern p = make_pattern(search_terms(settings_for(t)));
    RewriteBuffers buffers(p, 64 << 10);
    test::StringSource in(input, 7777);
    test::StringSink out;
    StringBytes old(input, chunk);
    Made made;
    DiffBuilder diff(old, p.replacement, "f.txt", most_hunk, [&](DiffText& hunk) { made.diff += diff_bytes(hunk); });
    EXPECT_EQ(rewrite_stream(p, in, out, buffers, diff).status, RewriteResult::Done);
    EXPECT_TRUE(diff.finish());
    made.output = out.out;
    made.too_long = diff.too_long();
    return made;
}

// What patch makes of the old file with the diff.
std::string patched(const std::string& input, const std::string& diff) {
    test::TempDir dir;
    dir.write("f.txt", input);
    dir.write("change.diff", diff);
    const test::ProcessResult r =
        test::run_process("/bin/sh", {"-c", "patch -s -p1 --no-backup-if-mismatch < change.diff"}, [&] {
            test::ProcessOptions o;
            o.cwd = dir.path();
            return o;
        }());
    EXPECT_EQ(r.status, 0) << r.out << r.err << diff;
    return dir.read("f.txt");
}

// What git apply makes of the old file with the diff.
std::string git_applied(const std::string& input, const std::string& diff) {
    test::TempDir dir;
    dir.write("f.txt", input);
    dir.write("change.diff", diff);
    test::ProcessOptions o;
    o.cwd = dir.path();
    // Outside any repository the test directory may lie in, as patch -p1 reads the names.
    const std::string command = "GIT_CEILING_DIRECTORIES=\"$(dirname \"$PWD\")\" git apply change.diff";
    const test::ProcessResult r = test::run_process("/bin/sh", {"-c", command}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err << diff;
    return dir.read("f.txt");
}

std::string lines_from(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(Diff, AsDiffWritesIt) {
    struct Case {
        const char* name;
        Texts texts;
        std::string input, diff;
    };
    const std::string ten = lines_from(1, 10);
    const Case cases[] = {
        {"one line in the middle", {"line 5", "row 5"}, ten,
         "--- a/f.txt\n+++ b/f.txt\n@@ -2,7 +2,7 @@\n line 2\n line 3\n line 4\n-line 5\n+row 5\n line 6\n line 7\n"
         " line 8\n"},
        {"the first line", {"line 1\\n", "first\\n"}, "line 1\r\nline 2\r\n",
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n-line 1\r\n+first\r\n line 2\r\n"},
        {"a last line without its line feed", {"end", "END"}, "a\nb\nthe end",
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n a\n b\n-the end\n\\ No newline at end of file\n+the END\n"
         "\\ No newline at end of file\n"},
        {"two changes far apart", {"line 2", "x"}, lines_from(1, 12) + "line 2\n",
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,5 +1,5 @@\n line 1\n-line 2\n+x\n line 3\n line 4\n line 5\n"
         "@@ -10,4 +10,4 @@\n line 10\n line 11\n line 12\n-line 2\n+x\n"},
        {"a line taken away", {"line 3\\010", "\\000"}, lines_from(1, 4),
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,4 +1,3 @@\n line 1\n line 2\n-line 3\n line 4\n"},
        {"the only line emptied", {"all", "\\000"}, "all",
         "--- a/f.txt\n+++ b/f.txt\n@@ -1 +0,0 @@\n-all\n\\ No newline at end of file\n"},
        {"lines in a row: all removed, then all added", {"line", "row"}, lines_from(1, 3),
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n-line 1\n-line 2\n-line 3\n+row 1\n+row 2\n+row 3\n"},
        {"lines in a row, one of them split", {"line 2", "line\\0102"}, lines_from(1, 3),
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,4 @@\n line 1\n-line 2\n+line\n+2\n line 3\n"},
        {"a line end added behind a line, which stays", {"line 2", "line 2\\010"}, lines_from(1, 3),
         "--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,4 @@\n line 1\n line 2\n+\n line 3\n"},
        {"the same bytes again", {"line", "line"}, ten, ""},
        {"no match", {"none", "x"}, ten, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t chunk : {std::size_t(1), std::size_t(5), std::size_t(1) << 20}) {
            SCOPED_TRACE(chunk);
            const Made made = rewrite_with_diff(c.texts, c.input, chunk);
            EXPECT_EQ(made.diff, c.diff);
            if (!made.diff.empty()) {
                EXPECT_EQ(patched(c.input, made.diff), made.output);
            }
        }
    }
}

// Whatever the change, patch makes the rewritten file from the old one and the diff.
TEST(Diff, PatchMakesTheRewrittenFile) {
    const struct Case {
        const char* name;
        Texts texts;
        std::string input;
    } cases[] = {
        {"every line", {"line", "row"}, lines_from(1, 40)},
        {"changes six lines apart share a hunk", {"line 1\\n", "one\\n"}, lines_from(1, 25)},
        {"line ends added", {" ", "\\010"}, lines_from(1, 9)},
        {"line ends taken away", {"\\010line 3", "+3"}, lines_from(1, 9)},
        {"a line feed taken from the last line", {"9\\010", "9"}, lines_from(1, 9)},
        {"a line feed added to the last line", {"end", "end\\010"}, "a\nb\nend"},
        {"CR LF lines", {"\\n", "|\\n"}, "a\r\nb\r\n\r\nc\r\n"},
        {"a span over lines", {"<\\*>", "[]"}, "a\n<b\nc\nd>\ne\nf\ng\nh\ni\nj\nk\n<x>l\n"},
        {"a span that never ends", {"<\\*>", "[]"}, "a\n<b>\nc\n<d\ne\n"},
        {"case-insensitive", {"FOO", "bar", true}, "foo\nFoO x\nnone\nfOo\n"},
        {"whole words", {"foo", "X", false, true}, "foo food\nafoo foo_ (foo)\nfoo"},
        {"the first and the last byte", {"x", "yy"}, "x\nmiddle\nx"},
        {"an empty line between", {"a", "b"}, "a\n\na\n"},
        {"replaced by the same bytes now and then", {"o", "o"}, "one\ntwo\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(1) << 20}) {
            SCOPED_TRACE(chunk);
            const Made made = rewrite_with_diff(c.texts, c.input, chunk);
            if (made.output == c.input) {
                EXPECT_EQ(made.diff, "");
            } else {
                EXPECT_EQ(patched(c.input, made.diff), made.output);
            }
        }
    }
}

// Random files over a few bytes (line ends among them) and random texts: whatever the
// change, patch makes the rewritten file from the diff.
TEST(Diff, RandomChangesPatchBack) {
    std::mt19937 rng(2026);
    const std::string alphabet = "ab\n\r ";
    const auto random_text = [&](std::size_t most) {
        std::string t;
        for (std::size_t n = 1 + rng() % most; n > 0; --n) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    // A text as an escaped search or replace text.
    const auto escaped = [](const std::string& bytes) {
        std::string t;
        for (const char c : bytes) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "\\%03d", int(std::uint8_t(c)));
            t += c == '\n' || c == '\r' ? std::string(digits) : std::string(1, c);
        }
        return t;
    };
    for (int trial = 0; trial < 150; ++trial) {
        Texts t;
        t.search = escaped(random_text(3));
        if (rng() % 4 == 0) t.search += "\\*" + escaped(random_text(2));
        t.replace = rng() % 5 == 0 ? "\\000" : escaped(random_text(3));
        t.words = rng() % 5 == 0;
        const std::string input = random_text(300);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " search " << testing::PrintToString(t.search)
                                        << " replace " << testing::PrintToString(t.replace) << " input "
                                        << testing::PrintToString(input));
        const Made made = rewrite_with_diff(t, input, 1 + rng() % 50);
        if (made.output == input) {
            EXPECT_EQ(made.diff, "");
        } else {
            ASSERT_EQ(patched(input, made.diff), made.output);
        }
    }
}

// Hunks as diff -u makes them from the old file and the rewritten one: within a run of
// changed lines all the removed lines, then all the added ones; hunks that merge or
// split where diff -u's do; lines a change leaves as they were (a line end added behind
// a line) shown as context. The diff applies with patch and with git apply.
TEST(Diff, HunksAsDiffUMakesThem) {
    std::mt19937 rng(26);
    for (int trial = 0; trial < 300; ++trial) {
        const test::LineChange& change = test::kLineChanges[rng() % std::size(test::kLineChanges)];
        const Texts t{change.search, change.replace, change.fold};
        const std::string input = test::tagged_lines(rng);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " search " << t.search << " replace " << t.replace
                                        << " input " << testing::PrintToString(input));
        const Made made = rewrite_with_diff(t, input, 1 + rng() % 50);
        ASSERT_EQ(test::hunks_of(made.diff), test::diff_u_hunks(input, made.output));
        if (made.output != input) {
            ASSERT_EQ(patched(input, made.diff), made.output);
            ASSERT_EQ(git_applied(input, made.diff), made.output);
        }
    }
}

// Many pairs, each match replaced by its own pair's bytes (some add line feeds, some take
// them away, some are empty): patch makes the rewritten file from the diff.
TEST(Diff, PairsPatchBack) {
    std::mt19937 rng(2027);
    const std::string alphabet = "ab\n\r ";
    const auto random_bytes = [&](std::size_t least, std::size_t most) {
        std::string t;
        for (std::size_t n = least + rng() % (most - least + 1); n > 0; --n) t += alphabet[rng() % alphabet.size()];
        return t;
    };
    for (int trial = 0; trial < 150; ++trial) {
        SearchTerms terms;
        for (std::size_t i = 0, n = 2 + rng() % 6; i < n; ++i) {
            const std::string search = random_bytes(1, 3);
            bool known = false;
            for (const SearchPair& p : terms.pairs) known = known || p.search == search;
            if (!known) terms.pairs.push_back({search, random_bytes(0, 3)});
        }
        terms.whole_words = rng() % 5 == 0;
        const std::string input = random_bytes(0, 300);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " input " << testing::PrintToString(input));
        const Pattern p = make_pattern(terms);
        RewriteBuffers buffers(p, 64 << 10);
        test::StringSource in(input, 7777);
        test::StringSink out;
        StringBytes old(input, 1 + rng() % 50);
        std::string diff_text;
        // The replacement given here is not the batches' own: each match names its pair's.
        DiffBuilder diff(old, "(unused)", "f.txt", 1 << 20, [&](DiffText& hunk) { diff_text += diff_bytes(hunk); });
        ASSERT_EQ(rewrite_stream(p, in, out, buffers, diff).status, RewriteResult::Done);
        ASSERT_TRUE(diff.finish());
        if (out.out == input) {
            EXPECT_EQ(diff_text, "");
        } else {
            ASSERT_EQ(patched(input, diff_text), out.out);
        }
    }
}

// Names as the --- and +++ lines and the one-line forms write them: quoted as git quotes
// them where patch or git apply would misread them, a tab behind an unquoted name with
// a space; the one-line forms take no tab. The program's tests apply them with both.
TEST(Diff, NamesQuotedWherePatchOrGitWouldMisreadThem) {
    const struct Case {
        const char* why;
        std::string path, header, one_line;
    } cases[] = {
        {"plain", "d/f.txt", "a/d/f.txt", "a/d/f.txt"},
        {"a space", "x y", "a/x y\t", "a/x y"},
        {"a space at the end", "x ", "\"a/x \"", "\"a/x \""},
        {"C escapes", "\a\b\t\n\v\f\r\"\\", "\"a/\\a\\b\\t\\n\\v\\f\\r\\\"\\\\\"",
         "\"a/\\a\\b\\t\\n\\v\\f\\r\\\"\\\\\""},
        {"other control bytes in octal", std::string("\x01\x1f\x7f", 3), "\"a/\\001\\037\\177\"",
         "\"a/\\001\\037\\177\""},
        {"quoted, with a space: no tab", "x y\t", "\"a/x y\\t\"", "\"a/x y\\t\""},
        {"valid UTF-8 as it is", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "a/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "a/\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a C1 control", "\xc2\x9b", "\"a/\\302\\233\"", "\"a/\\302\\233\""},
        {"no UTF-8: a lone byte, cut short, overlong, a surrogate, past U+10FFFF",
         "\xff\xe2\x82 \xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80",
         "\"a/\\377\\342\\202 \\300\\257\\355\\240\\200\\364\\220\\200\\200\"",
         "\"a/\\377\\342\\202 \\300\\257\\355\\240\\200\\364\\220\\200\\200\""},
        {"a dash in front", "-x", "a/-x", "a/-x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(diff_file_name("a/", c.path), c.header);
        EXPECT_EQ(diff_name("a/", c.path), c.one_line);
        DiffText binary, differs;
        binary.add(DiffText::Binary, c.path);
        differs.add(DiffText::Differs, c.path);
        std::string b_side = c.one_line;
        b_side[b_side.find("a/")] = 'b';
        EXPECT_EQ(diff_bytes(binary), "Binary files " + c.one_line + " and " + b_side + " differ\n");
        EXPECT_EQ(diff_bytes(differs), "Files " + c.one_line + " and " + b_side + " differ\n");
    }
    // The builder names the file so.
    const Pattern p = make_pattern(search_terms(settings_for({"a", "b"})));
    RewriteBuffers buffers(p, 64 << 10);
    const std::string input = "a\n";
    test::StringSource in(input, 7777);
    test::StringSink out;
    StringBytes old(input, 1 << 20);
    std::string made;
    DiffBuilder diff(old, p.replacement, "x y", 1 << 20, [&](DiffText& hunk) { made += diff_bytes(hunk); });
    rewrite_stream(p, in, out, buffers, diff);
    EXPECT_TRUE(diff.finish());
    EXPECT_EQ(made, "--- a/x y\t\n+++ b/x y\t\n@@ -1 +1 @@\n-a\n+b\n");
}

// A hunk that would hold more than its bound makes the file one that differs.
TEST(Diff, AHunkTooLongToHold) {
    const std::string input = lines_from(1, 100);
    EXPECT_TRUE(rewrite_with_diff({"line", "row"}, input, 1 << 20, 500).too_long);
    EXPECT_FALSE(rewrite_with_diff({"line 50", "row"}, input, 1 << 20, 500).too_long);
    // One line longer than the bound, where it is changed.
    EXPECT_TRUE(rewrite_with_diff({"x", "y"}, std::string(600, 'x') + "\n", 1 << 20, 500).too_long);
    // One line that its replacements make longer than the bound.
    EXPECT_TRUE(rewrite_with_diff({"x", "yyyyyyyyyy"}, std::string(100, 'x') + "\n", 1 << 20, 500).too_long);
}

// The old file is read again about once, however many replacements share its lines: a
// line of a few hundred kilobytes with a match every few bytes is not read again for each.
TEST(Diff, ALongLineIsReadOnceForAllItsReplacements) {
    struct CountingBytes : StringBytes {
        using StringBytes::StringBytes;
        long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
            const long long got = StringBytes::read_at(into, n, offset);
            if (got > 0) read += std::uint64_t(got);
            return got;
        }
        std::uint64_t read = 0;
    };
    std::string input;
    while (input.size() < 300000) input += "ab ";
    input += "\nab\n";
    const Pattern p = make_pattern(search_terms(settings_for({"a", "x"})));
    RewriteBuffers buffers(p, 64 << 10);
    test::StringSource in(input);
    test::StringSink out;
    CountingBytes old(input, std::size_t(1) << 20);
    std::string diff;
    DiffBuilder builder(old, p.replacement, "f.txt", 1 << 20, [&](DiffText& hunk) { diff += diff_bytes(hunk); });
    ASSERT_EQ(rewrite_stream(p, in, out, buffers, builder).status, RewriteResult::Done);
    ASSERT_TRUE(builder.finish());
    EXPECT_EQ(patched(input, diff), out.out);
    EXPECT_LE(old.read, 4 * input.size());
}

TEST(Diff, BinaryIsAZeroByteInTheFirstEightKibibytes) {
    const std::string text(10000, 'a');
    std::string early = text, late = text;
    early[8191] = '\0';
    late[8192] = '\0';
    const auto bytes = [](const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); };
    EXPECT_TRUE(looks_binary(bytes(early), early.size()));
    EXPECT_FALSE(looks_binary(bytes(late), late.size()));
    EXPECT_FALSE(looks_binary(bytes(text), text.size()));
}

}  // namespace
}  // namespace tvr
