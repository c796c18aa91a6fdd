// A change as a review shows it: the lines around it, read from the file at offsets as
// the changes come in order, and the answers a review keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/change_view.h"
#include "engine/review_answers.h"
#include "screen/review.h"

namespace tvr {
namespace {

// A file in memory, read at offsets; counts the bytes read.
struct MemoryBytes : OldBytes {
    // The text is taken by value and moved in, so each reader under test works on bytes of its own
    // and the caller's string stays as it was.
    explicit MemoryBytes(std::string b) : bytes(std::move(b)) {}
    // Gives what lies between offset and the end, so a read near the end comes back short, and one
    // at or past it gives 0. Nothing here returns a negative count.
    long long read_at(std::uint8_t* into, std::size_t n, std::uint64_t offset) override {
        if (offset >= bytes.size()) return 0;
        // The check above keeps offset below the size; without it this unsigned subtraction would
        // wrap and the copy would run past the string.
        const std::size_t got = std::min<std::size_t>(n, bytes.size() - std::size_t(offset));
        std::memcpy(into, bytes.data() + offset, got);
        read += got;
        return static_cast<long long>(got);
    }
    std::string bytes;
    // Bytes read twice count twice, which lets a test see a reader going over the same part again.
    std::uint64_t read = 0;
};

// The change of [start, end) in `input` by replacement, as line mode shows it.
std::string shown(const std::string& input, std::size_t start, std::size_t end, const std::string& replacement,
                  ViewLimits limits = {}) {
    // File and reader are new at each call, so no line count carries over from one case to the
    // next.
    MemoryBytes file(input);
    ChangeReader reader(file, limits);
    ChangeView view;
    // A failed view becomes a text that no case expects, so it shows up as a plain mismatch under
    // the case's name.
    if (!reader.view(start, end, replacement, view)) return "<read failed>";
    return review_hunk("F", view, false).bytes();
}

TEST(ChangeViewTest, LinesAroundAChange) {
    struct Case {
        const char* name;
        std::string input;
        std::string search;  // its first occurrence is the change
        // Set where the change takes more than the text searched for: in the span case "<" is
        // found at 2 and 7 bytes reach past ">", to 9, so the "y" after it stays and the added
        // line is "Ry".
        std::size_t length;  // bytes the change takes (0: the search's length)
        std::string replacement;
        std::string expected;
        // In the cases the first number bounds the lines of context, the second the removed lines
        // shown, the third the bytes kept before the change and the fourth the bytes shown of a
        // line: 4 x, "foo" and 5 y make 12.
        ViewLimits limits = {};
    };
    const std::string nine = "a\nb\nc\nd\nfoo e\nf\ng\nh\ni\n";
    const Case cases[] = {
        {"three lines each side", nine, "foo", 0, "bar", "F:5\n b\n c\n d\n-foo e\n+bar e\n f\n g\n h\n"},
        {"the first line, no line feed at the end", "foo", "foo", 0, "bar", "F:1\n-foo\n+bar\n"},
        {"the last line, a line feed after it", "a\nfoo\n", "foo", 0, "bar", "F:2\n a\n-foo\n+bar\n"},
        {"an empty line after", "foo\n\nx\n", "foo", 0, "bar", "F:1\n-foo\n+bar\n \n x\n"},
        {"lines of CR LF keep their CR", "a\r\nfoo\r\nb\r\n", "foo", 0, "bar", "F:2\n a\r\n-foo\r\n+bar\r\n b\r\n"},
        {"a span over three lines", "x\n<a\nb\nc>y\nz\n", "<", 7, "R", "F:2\n x\n-<a\n-b\n-c>y\n+Ry\n z\n"},
        {"a change that ends with its line feed", "a\nfoo\nb\nc\n", "foo", 4, "X", "F:2\n a\n-foo\n-b\n+Xb\n c\n"},
        {"...and the file with it", "a\nfoo\n", "foo", 4, "X", "F:2\n a\n-foo\n+X\n"},
        {"a replacement of two lines", "foo e\n", "foo", 0, "b\nar", "F:1\n-foo e\n+b\n+ar e\n"},
        {"a long line, shown around its change", std::string(400, 'x') + "foo" + std::string(400, 'y') + "\nz\n",
         "foo", 0, "bar", "F:1\n-...xxxxfooyyyyy...\n+...xxxxbaryyyyy...\n ...\n",
         ViewLimits{3, 6, 4, 12, 1 << 20}},
        {"lines before cut at the change's column", "0123456789ab\nxxxxxxxfoo\n", "foo", 0, "bar",
         "F:2\n ...3456789ab\n-...xxxxfoo\n+...xxxxbar\n", ViewLimits{3, 6, 4, 12, 1 << 20}},
        {"more lines than kept", "<1\n2\n3\n4\n5>\n", "<", 11, "R", "F:1\n-<1\n-2\n-... 3 more lines\n+R\n",
         ViewLimits{3, 2, 32, 320, 1 << 20}},
        {"no context asked for", nine, "foo", 0, "bar", "F:5\n-foo e\n+bar e\n", ViewLimits{0, 6, 32, 320, 1 << 20}},
        {"a line too long to look for its end", "foo" + std::string(100, 'y'), "foo", 0, "bar",
         "F:1\n-fooyyyyyyyyy...\n+baryyyyyyyyy...\n", ViewLimits{3, 6, 4, 12, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t start = c.input.find(c.search);
        ASSERT_NE(start, std::string::npos);
        const std::size_t length = c.length ? c.length : c.search.size();
        EXPECT_EQ(shown(c.input, start, start + length, c.replacement, c.limits), c.expected);
    }
}

// Changes come in the file's order; the lines are counted once, however many there are.
TEST(ChangeViewTest, ChangesInOrderCountTheLinesOnce) {
    std::string input;
    // Every hundredth line ends in " foo", which makes 20 changes spread evenly over the file.
    for (int i = 1; i <= 2000; ++i) input += "line " + std::to_string(i) + (i % 100 == 0 ? " foo" : "") + "\n";
    MemoryBytes file(input);
    ChangeReader reader(file);
    std::size_t at = 0;
    int seen = 0;
    while ((at = input.find("foo", at)) != std::string::npos) {
        ChangeView view;
        ASSERT_TRUE(reader.view(at, at + 3, "bar", view));
        ++seen;
        EXPECT_EQ(view.line, std::uint64_t(seen * 100));
        ASSERT_EQ(view.before.size(), 3u);
        // The lines before are in file order, so the last of the three is the one next to the
        // change; its line feed is not part of it.
        EXPECT_EQ(view.before[2].bytes, "line " + std::to_string(seen * 100 - 1));
        ASSERT_EQ(view.added.size(), 1u);
        EXPECT_EQ(view.added[0].bytes, "line " + std::to_string(seen * 100) + " bar");
        at += 3;
    }
    EXPECT_EQ(seen, 20);
    // Counting from the top again for each of the 20 changes would read about ten times the input;
    // three times leaves room for reading the context again.
    EXPECT_LT(file.read, 3 * input.size());
}

TEST(ChangeViewTest, TwoChangesOnOneLine) {
    const std::string input = "a\nfoo x foo\nb\n";
    MemoryBytes file(input);
    ChangeReader reader(file);
    ChangeView first, second;
    ASSERT_TRUE(reader.view(2, 5, "bar", first));
    // The same reader goes on from the first change, yet needs the start of a line it has already
    // passed. Each view shows its own change alone, so the second still has the first "foo"
    // unreplaced.
    ASSERT_TRUE(reader.view(8, 11, "bar", second));
    EXPECT_EQ(review_hunk("F", first, false).bytes(), "F:2\n a\n-foo x foo\n+bar x foo\n b\n");
    EXPECT_EQ(review_hunk("F", second, false).bytes(), "F:2\n a\n-foo x foo\n+foo x bar\n b\n");
}

TEST(ReviewAnswersTest, ReplayGivesEachAnswerInOrder) {
    using C = MatchChooser::Choice;
    const C T = MatchChooser::Take, L = MatchChooser::Leave;
    struct Case {
        const char* name;
        std::vector<C> given;
        C rest;
        // Neighbouring equal answers share a run, so T T T L L keeps 2; the answer for the rest
        // adds none.
        std::size_t runs;  // runs kept
    };
    // No two neighbours are equal here, so 50 answers need 50 runs, while 100000 equal ones need a
    // single run.
    std::vector<C> alternating;
    for (int i = 0; i < 50; ++i) alternating.push_back(i % 2 ? T : L);
    const Case cases[] = {
        {"none", {}, L, 0},
        {"one taken, then the rest", {T}, T, 1},
        {"a run of each", {T, T, T, L, L}, L, 2},
        {"alternating", alternating, L, 50},
        {"a long run", std::vector<C>(100000, T), L, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchAnswers answers;
        for (C choice : c.given) answers.add(choice);
        answers.rest = c.rest;
        EXPECT_EQ(answers.runs.size(), c.runs);
        ReplayChooser replay(answers);
        for (std::size_t i = 0; i < c.given.size(); ++i) ASSERT_EQ(replay.choose(i, i + 1, 0), c.given[i]) << i;
        // Once the given answers are used up, the rest's answer comes back however often it is
        // asked for.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(replay.choose(0, 1, 0), c.rest);
        // Taking counts whether it comes from a given answer or from the rest: T T T L L with
        // Leave for the rest still takes something, no answers with Leave do not.
        bool any = c.rest == T;
        for (C choice : c.given) any = any || choice == T;
        EXPECT_EQ(answers.takes_any(), any);
    }
}

TEST(ReviewAnswersTest, KeysAndLinesThatAnswer) {
    struct Case {
        std::string line;
        // Empty where the line is no answer. Case matters: "a" takes the file and "A" takes all,
        // but "Y", "Q" and "D" mean nothing.
        std::optional<ReviewAnswer> answer;
    };
    const Case cases[] = {
        {"y", ReviewAnswer::Take},     {"n", ReviewAnswer::Leave},    {"a", ReviewAnswer::TakeFile},
        {"d", ReviewAnswer::LeaveFile}, {"A", ReviewAnswer::TakeAll},  {"q", ReviewAnswer::Stop},
        {"Y", std::nullopt},           {"yes", std::nullopt},         {"", std::nullopt},
        {" y", std::nullopt},          {"Q", std::nullopt},           {"D", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(review_line_answer(c.line), c.answer);
        // A key is a single byte, so the empty line, "yes" and " y" can be tried only as lines;
        // for the others both ways must agree.
        if (c.line.size() == 1) {
            EXPECT_EQ(review_key_answer(std::uint8_t(c.line[0])), c.answer);
        }
    }
}

}  // namespace
}  // namespace tvr
