// The lines of a file of pairs: what each holds, what is skipped, and every refusal with
// the line it names.
#include <gtest/gtest.h>

#include "cli/pairs_file.h"

namespace tvr {
namespace {

// A refused line leaves pairs empty even when the lines before it were good. An empty refusal
// means the reader took everything.
struct Outcome {
    std::vector<SearchPair> pairs;
    std::string refusal;  // the message that ends the run, or empty
};

// Feeds the lines to one reader in order, so that line numbers and the search texts already seen
// carry over from line to line, and stops at the first refusal. The name p.tsv is what the
// expected messages show.
Outcome read_lines(const std::vector<std::string>& lines, bool fold = false, bool keep_case = false,
                   bool literal = false) {
    PairLines reader("p.tsv", fold, keep_case, literal);
    Outcome out;
    for (const std::string& line : lines)
        if (const auto refused = reader.take(line)) {
            out.refusal = refused->bytes();
            // Nothing more is asked of the reader once a line is refused, so the first bad line
            // decides the message.
            return out;
        }
    // With no lines at all the loop body does not run, so the refusal "No pairs in p.tsv." has to
    // come from here.
    if (const auto refused = reader.finish()) out.refusal = refused->bytes();
    out.pairs = reader.pairs;
    return out;
}

TEST(PairsFile, LinesAndWhatTheyHold) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<SearchPair> pairs;
    };
    // A real tab byte splits a line, while a backslash followed by t is an escape inside one text.
    // In the escapes row the search text becomes a, tab, b, CR, LF, and \013 in the replacement is
    // decimal 13, a carriage return.
    const Case cases[] = {
        {"a pair a line", {"foo\tbar", "baz\tqux"}, {{"foo", "bar"}, {"baz", "qux"}}},
        {"the carriage return before the line feed is dropped", {"foo\tbar\r"}, {{"foo", "bar"}}},
        {"escapes as in -s and -r", {"a\\tb\\n\tx\\\\y\\013"}, {{"a\tb\r\n", "x\\y\r"}}},
        {"empty, blank and comment lines are skipped", {"", "  \t ", "# a comment\twith a tab", "a\tb"}, {{"a", "b"}}},
        {"an empty replacement deletes", {"a\t", "b\t\\000"}, {{"a", ""}, {"b", ""}}},
        {"the first tab ends the search text", {"a\tb\tc"}, {{"a", "b\tc"}}},
        {"a # later in a line is a byte", {"a#\t#b"}, {{"a#", "#b"}}},
        {"blanks are bytes of the texts", {" a \t b "}, {{" a ", " b "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome got = read_lines(c.lines);
        ASSERT_EQ(got.refusal, "");
        // A wrong count ends the test here, because the loop below indexes c.pairs up to the size
        // of got.pairs.
        ASSERT_EQ(got.pairs.size(), c.pairs.size());
        for (std::size_t i = 0; i < got.pairs.size(); ++i) {
            EXPECT_EQ(got.pairs[i].search, c.pairs[i].search) << i;
            EXPECT_EQ(got.pairs[i].replacement, c.pairs[i].replacement) << i;
        }
    }
    // Byte for byte, with --literal: no escapes, and \* is no wildcard.
    const Outcome literal = read_lines({"a\\t\\*\tb\\n"}, false, false, true);
    ASSERT_EQ(literal.refusal, "");
    ASSERT_EQ(literal.pairs.size(), 1u);
    // The five bytes stay as they were given; without the literal flag the same \* would be
    // refused as a span wildcard.
    EXPECT_EQ(literal.pairs[0].search, "a\\t\\*");
    EXPECT_EQ(literal.pairs[0].replacement, "b\\n");
}

TEST(PairsFile, Refusals) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool fold, keep_case;
        std::string refusal;
    };
    const Case cases[] = {
        {"no tab", {"a\tb", "", "abc"}, false, false, "Line 3 of p.tsv holds no tab."},
        {"a span wildcard", {"a\\*b\tx"}, false, false, "Line 1 of p.tsv: a pair takes no span wildcard."},
        {"a wildcard first", {"# c", "\\*b\tx"}, false, false, "Line 2 of p.tsv: a pair takes no span wildcard."},
        {"a wildcard last", {"a\\*\tx"}, false, false, "Line 1 of p.tsv: a pair takes no span wildcard."},
        {"an empty search text", {"\tx"}, false, false, "Line 1 of p.tsv: the search text is empty."},
        {"a search text that converts to nothing", {"\\000a\tx"}, false, false,
         "Line 1 of p.tsv: the search text is empty."},
        {"a repeat", {"a\tb", "c\td", "a\te"}, false, false, "Line 3 of p.tsv repeats the search text of line 1."},
        {"a repeat with the same replacement", {"a\tb", "a\tb"}, false, false,
         "Line 2 of p.tsv repeats the search text of line 1."},
        {"a repeat once escapes are converted", {"\\065\tb", "A\tc"}, false, false,
         "Line 2 of p.tsv repeats the search text of line 1."},
        {"equal once folded, with -c", {"Foo\tb", "fOO\tc"}, true, false,
         "Line 2 of p.tsv repeats the search text of line 1."},
        {"not equal without -c", {"Foo\tb", "fOO\tc", "x"}, false, false, "Line 3 of p.tsv holds no tab."},
        {"a spelling two pairs replace differently", {"getUser\tfetch", "get_user\tload"}, false, true,
         "Line 2 of p.tsv repeats the search text of line 1."},
        {"a spelling two pairs replace alike", {"colour\tcolor", "Colour\tColor", "x"}, false, true,
         "Line 3 of p.tsv holds no tab."},
        {"a bad escape names its line", {"a\tb", "\\x\tb"}, false, false,
         "Line 2 of p.tsv: Error in escape sequence.  Not enough digits."},
        {"a wildcard in the replacement", {"a\tb\\*c"}, false, false,
         "Line 1 of p.tsv: No global matching available in replacement string."},
        {"no pairs", {"", "# only comments", "  "}, false, false, "No pairs in p.tsv."},
        {"nothing at all", {}, false, false, "No pairs in p.tsv."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_lines(c.lines, c.fold, c.keep_case).refusal, c.refusal);
    }
}

}  // namespace
}  // namespace tvr
