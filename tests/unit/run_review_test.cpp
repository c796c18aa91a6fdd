// Whole runs with a review of each change (-p), in memory: the review window's cells,
// the keys and the answers of line mode, and what each output makes of the changes
// taken: the copies equal a run whose search found only those.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <random>

#include "support/reference_rewriter.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;
using test::run_in_memory;
using test::run_line_mode;

// A.TXT holds three matches of foo, two of them on one line, so a case can take one and leave its
// neighbour. B.TXT holds one and C.TXT none, which makes four questions in a full review.
const std::string kA = "one foo\r\ntwo\r\nfoo foo\r\nthree\r\n";
const std::string kB = "foo\r\n";
const std::string kC = "nothing\r\n";

class ReviewRunTest : public ::testing::Test {
protected:
    // The tests name the files without a directory, in their arguments and in ::stat, so they rely
    // on dir being the working directory. OUT is made here because the expected output says that
    // it exists.
    void SetUp() override {
        dir.write("A.TXT", kA);
        dir.write("B.TXT", kB);
        dir.write("C.TXT", kC);
        dir.mkdir("OUT");
    }
    test::TempDir dir;
};

TVR_RUN_SUITE(ReviewRunTest);
TVR_SUITE_LABEL(ReviewRunTest, "tsan");

// -n drops the exit box, so the scripted keys and lines go to the review alone. The pattern yields
// A, B and C in that order, which the numbering of the changes below depends on.
const std::vector<std::string> kCopyArgs = {"-n", "-p", "-sfoo", "-rbar", "-oOUT", "*.TXT"};

// The answers, one key each, and the copies of A.TXT and B.TXT they make: A's changes
// are 1 ("one foo"), 2 and 3 ("foo foo"), B's is 4.
struct Answers {
    const char* name;
    std::string keys;
    std::string a, b;
};

const std::string kAllA = "one bar\r\ntwo\r\nbar bar\r\nthree\r\n";
// Each row can be traced through the changes 1 to 4. In "nan" the n leaves 1, the a takes 2 and 3
// without asking about 3, and the last n answers for 4. With "yq" change 1 is still made and both
// files are still copied, so q differs from Esc, which writes nothing.
const Answers kAnswers[] = {
    {"every change taken", "yyyy", kAllA, "bar\r\n"},
    {"none taken", "nnnn", kA, kB},
    {"every other one", "ynyn", "one bar\r\ntwo\r\nfoo bar\r\nthree\r\n", kB},
    {"a: the rest of the file", "na" "n", "one foo\r\ntwo\r\nbar bar\r\nthree\r\n", kB},
    {"d: none of the rest of the file", "ydy", "one bar\r\ntwo\r\nfoo foo\r\nthree\r\n", "bar\r\n"},
    {"A: every change left", "nA", "one foo\r\ntwo\r\nbar bar\r\nthree\r\n", "bar\r\n"},
    {"A at once", "A", kAllA, "bar\r\n"},
    {"q: no more", "yq", "one bar\r\ntwo\r\nfoo foo\r\nthree\r\n", kB},
    {"q at once", "q", kA, kB},
};

TEST_F(ReviewRunTest, KeysOnTheScreen) {
    for (const Answers& c : kAnswers) {
        SCOPED_TRACE(c.name);
        const RunOutcome r = run_in_memory(kCopyArgs, [&](MemoryBackend& b) {
            // Keys that answer nothing come first and change nothing.
            b.type("xYD\r ");
            // Up is a key without a character. Together with the capitals Y and D typed before it,
            // it shows that only the exact keys answer; case matters because a and A mean
            // different things.
            b.press(kKeyUp);
            b.type(c.keys);
        });
        EXPECT_EQ(r.status, 0);
        // The run must not wait for more keys than were typed. A d, a, A or q that failed to
        // silence the later questions would show here.
        EXPECT_EQ(r.backend->keys_missing, 0);
        EXPECT_EQ(dir.read("OUT/A.TXT"), c.a);
        EXPECT_EQ(dir.read("OUT/B.TXT"), c.b);
        // C.TXT has no match, so no question is asked about it, but it is copied all the same.
        EXPECT_EQ(dir.read("OUT/C.TXT"), kC);
    }
}

TEST_F(ReviewRunTest, AnswersInLineMode) {
    for (const Answers& c : kAnswers) {
        SCOPED_TRACE(c.name);
        // An answer must be the whole line: "yes" starts with a valid key and is still refused. If
        // one of these three were accepted, the real answers would slip by one and the copies
        // would differ.
        std::vector<std::string> lines = {"", "yes", "Y"};  // asked again
        for (char k : c.keys) lines.push_back(std::string(1, k));
        const RunOutcome r = run_line_mode(kCopyArgs, lines);
        EXPECT_EQ(r.status, 0) << r.backend->error;
        // An empty list means that every scripted line was read. With the status of 0 it pins the
        // number of questions: a question too many would hit the end of the input, one too few
        // would leave a line here.
        EXPECT_TRUE(r.backend->lines.empty());
        EXPECT_EQ(dir.read("OUT/A.TXT"), c.a);
        EXPECT_EQ(dir.read("OUT/B.TXT"), c.b);
        EXPECT_EQ(dir.read("OUT/C.TXT"), kC);
    }
}

// The change and its question go to standard error, each on its own; standard output
// keeps the designed lines, with the counts of the changes taken.
TEST_F(ReviewRunTest, LineModeQuestion) {
    // The y takes change 1, "maybe" brings the help and the same question again, d leaves changes
    // 2 and 3, and the last y takes the change in B.TXT. That is four prompts but only three
    // changes shown.
    const RunOutcome r = run_line_mode(kCopyArgs, {"y", "maybe", "d", "y"});
    EXPECT_EQ(r.status, 0);
    // The second change still shows "one foo" above it although change 1 was taken: the lines
    // around a change come from the input, not from the result so far. Its plus line is "bar foo",
    // since each question is about one match even where two share a line.
    EXPECT_EQ(r.backend->error,
              "A.TXT:1\n-one foo\r\n+one bar\r\n two\r\n foo foo\r\n three\r\n"
              "Take this change? [y,n,a,d,A,q] "
              "A.TXT:3\n one foo\r\n two\r\n-foo foo\r\n+bar foo\r\n three\r\n"
              "Take this change? [y,n,a,d,A,q] "
              "y take this change, n leave it, a take it and the rest of this file, d leave it and the rest of this file,\n"
              "A take every change left, q take no more (what was taken is made)\n"
              "Take this change? [y,n,a,d,A,q] "
              "B.TXT:1\n-foo\r\n+bar\r\n"
              "Take this change? [y,n,a,d,A,q] ");
    // A.TXT counts 1 and not 3, because only change 1 was taken there.
    EXPECT_EQ(r.backend->output,
              "Will not pause after completion... (Batch Mode).\n"
              "Review of each change turned on.\n"
              "Output directory exists...\n"
              "Search  string is 'foo'.\n"
              "Replace string is 'bar'.\n"
              "There are 3 files to search.\n\n"
              "Searching file -->A.TXT              1 replacement\n"
              "Searching file -->B.TXT              1 replacement\n"
              "Searching file -->C.TXT              0 replacements\n");
}

// Standard error that is a terminal with colours gets the marks in git's colours.
TEST_F(ReviewRunTest, LineModeColours) {
    // The terminal flags have to be set on the backend before the run, so this goes through
    // run_in_memory and switches line mode on by hand.
    const RunOutcome r = run_in_memory(kCopyArgs, [](MemoryBackend& b) {
        b.line = true;
        b.error_terminal = true;
        b.error_colour = true;
        b.lines = {"q"};
    });
    // On a terminal the carriage return is spelled out as the four characters \x0D, where the
    // plain stream in the test above gets the raw byte. The path is bold (1), the minus line red
    // (31), the plus line green (32), and the line after them has no colour. Only this beginning
    // is compared.
    const std::string start = "\x1b[1mA.TXT:1\x1b[m\n\x1b[31m-one foo\\x0D\x1b[m\n\x1b[32m+one bar\\x0D\x1b[m\n two";
    EXPECT_EQ(r.backend->error.substr(0, start.size()), start);
}

TEST_F(ReviewRunTest, EndOfInputWritesNothing) {
    // The last script answers all three changes of A.TXT and then gives a line that is no answer,
    // so the input ends while the question about B.TXT is still open.
    for (const std::vector<std::string>& lines : {std::vector<std::string>{}, {"y"}, {"y", "n", "y", "nonsense"}}) {
        SCOPED_TRACE(lines.size());
        const RunOutcome r = run_line_mode(kCopyArgs, lines);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.box_text(), "End of input before an answer.");
        // Even a file whose changes were all answered is not written yet. Writing has to wait
        // until the review of every file is over, or a cut input would leave half of the copies
        // behind.
        EXPECT_TRUE(dir.list("OUT").empty());
    }
}

TEST_F(ReviewRunTest, EscEndsTheRunAndNothingIsWritten) {
    // "yyy" finishes A.TXT, so the third Esc comes at the question about B.TXT. OUT must be empty
    // then too, although the run counts as a normal end with status 0.
    for (const char* keys : {"\x1b", "y\x1b", "yyy\x1b"}) {
        SCOPED_TRACE(keys);
        // These are the copy arguments without -n, so that the exit box appears and its text can
        // be checked. It waits for one more key, the x typed below.
        const RunOutcome r = run_in_memory({"-p", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, [&](MemoryBackend& b) {
            b.type(keys);
            b.type("x");  // the exit box's key
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.backend->keys_missing, 0);
        EXPECT_EQ(r.box_text(), "Normal Completion.");
        EXPECT_TRUE(dir.list("OUT").empty());
    }
}

// The window over the work window, its cells as text and its colours.
TEST_F(ReviewRunTest, ReviewWindowCells) {
    // The n leaves change 1 and brings up change 2, and q ends the review there. One screen is
    // kept for each key wait, so exactly two are expected.
    const RunOutcome r = run_in_memory(kCopyArgs, [](MemoryBackend& b) { b.type("nq"); });
    ASSERT_EQ(r.backend->wait_screens.size(), 2u);
    const CellGrid& first = r.backend->wait_screens[0];
    // The corners are row 7, column 0 and row 20, column 79, borders included. The note at the end
    // of each line is the glyph of its carriage return.
    EXPECT_EQ(test::trimmed_rows(grid_text(first, 7, 0, 20, 79)),
              "┌───────────────────────────────────[Review]───────────────────────────────────┐\n"
              "│A.TXT:1                                                                       │\n"
              "│-one foo♪                                                                     │\n"
              "│+one bar♪                                                                     │\n"
              "│ two♪                                                                         │\n"
              "│ foo foo♪                                                                     │\n"
              "│ three♪                                                                       │\n"
              "│                                                                              │\n"
              "│                                                                              │\n"
              "│                                                                              │\n"
              "│                                                                              │\n"
              "│                                                                              │\n"
              "│y take  n leave  a take file  d leave file  A take all  q no more  Esc cancel │\n"
              "└──────────────────────────────────────────────────────────────────────────────┘");
    // This reads only the inside of the window, from row 8 and columns 1 to 78. The seventh row
    // must be blank, hence the line break at the end of the expected text.
    EXPECT_EQ(test::trimmed_rows(grid_text(r.backend->wait_screens[1], 8, 1, 14, 78)),
              "A.TXT:3\n"
              " one foo♪\n"
              " two♪\n"
              "-foo foo♪\n"
              "+bar foo♪\n"
              " three♪\n");
    struct Colour {
        int row, col;
        std::uint8_t attr;
    };
    // The high digit 1 is the blue ground, the low digit the colour of the text: F for the border
    // and empty cells, E for the title and path, C for the minus line, A for the plus line, 7 for
    // context and B for the row of keys. The cells at (9, 1) and (9, 3) show that the colour
    // covers the line and not just its mark.
    for (const Colour& c : {Colour{7, 0, 0x1F}, {7, 36, 0x1E}, {8, 1, 0x1E}, {9, 1, 0x1C}, {9, 3, 0x1C},
                            {10, 1, 0x1A}, {11, 2, 0x17}, {15, 40, 0x1F}, {19, 1, 0x1B}, {20, 79, 0x1F}}) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
        EXPECT_EQ(first.at(c.row, c.col).attr, c.attr);
    }
    // The work window is whole again once the review is over.
    EXPECT_EQ(r.backend->end_screen.at(19, 1).ch, 0xC0);
    // The review window reaches one row below the work window and one column to its left. This
    // cell lies in that margin, so it must show the user's own screen again.
    EXPECT_EQ(r.backend->end_screen.at(20, 0), r.backend->restored_screen.at(20, 0));
}

TEST_F(ReviewRunTest, MonochromeShowsTheMarksApart) {
    const RunOutcome r = run_in_memory(kCopyArgs, [](MemoryBackend& b) {
        b.mono = true;
        b.type("q");
    });
    const CellGrid& g = r.backend->wait_screens.at(0);
    // On a monochrome screen every part has the same attribute, from the border in row 7 to the
    // keys in row 19. That leaves the characters - and + as the only thing that tells the old line
    // from the new.
    for (int row : {7, 8, 9, 10, 11, 19}) EXPECT_EQ(g.at(row, 1).attr, 0x0F) << row;
    EXPECT_EQ(grid_bytes(g, 9, 1, 1), "-");
    EXPECT_EQ(grid_bytes(g, 10, 1, 1), "+");
}

// A change that does not fit: a long line is shown around its change, a long path by
// its end, and lines beyond the window's rows are counted.
TEST_F(ReviewRunTest, LongLinesAndLongChanges) {
    // The first line is 603 characters long, with its match in the middle, and a row has 78 cells.
    // The five short lines after it make one span from < to > for the second run.
    dir.write("L.TXT", std::string(300, 'x') + "foo" + std::string(300, 'y') + "\n<1\n2\n3\n4\n5>\n");
    const std::string deep = "a-directory-with-a-rather-long-name/another-directory-with-an-even-longer-name/";
    // The first 36 characters are the outer directory with its slash. It is made first because the
    // inner one needs it to exist.
    dir.mkdir(deep.substr(0, 36));
    dir.mkdir(deep);
    dir.write(deep + "N.TXT", "foo\n");
    const RunOutcome r = run_in_memory({"-n", "-p", "-sfoo", "-rbar", "-oOUT", "L.TXT"}, [](MemoryBackend& b) { b.type("q"); });
    // All the lines are cut at the same column. The next line, "<1", ends long before that column,
    // so nothing but the mark for text cut off on the left is seen of it.
    EXPECT_EQ(test::trimmed_rows(grid_text(r.backend->wait_screens.at(0), 8, 1, 11, 78)),
              "L.TXT:1\n"
              "-«xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxfooyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy»\n"
              "+«xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxbaryyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy»\n"
              " «");
    const RunOutcome span = run_in_memory({"-n", "-p", "-s<\\*>", "-rR", "-oOUT", "L.TXT"}, [](MemoryBackend& b) { b.type("q"); });
    EXPECT_EQ(test::trimmed_rows(grid_text(span.backend->wait_screens.at(0), 8, 1, 18, 78)),
              "L.TXT:2\n"
              " xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx»\n"
              "-<1\n"
              "-2\n"
              "-3\n"
              "-4\n"
              "-5>\n"
              "+R\n"
              "\n\n");
    const RunOutcome path =
        run_in_memory({"-n", "-p", "-sfoo", "-rbar", "-oOUT", deep + "N.TXT"}, [](MemoryBackend& b) { b.type("q"); });
    // The path has 79 + 5 = 84 characters. The last 75 are kept, so the text starts at index 84 -
    // 75 = 9; with the mark in front and ":1" behind, that fills the 78 cells exactly.
    EXPECT_EQ(test::trimmed_rows(grid_text(path.backend->wait_screens.at(0), 8, 1, 8, 78)),
              "«" + (deep + "N.TXT").substr(deep.size() + 5 - 75) + ":1");
}

// In place: nothing changes until the last answer; then only the files with a change
// taken, the others keep their inode and times.
TEST_F(ReviewRunTest, InPlaceOnlyWhatIsTaken) {
    struct stat before_a {}, before_b {};
    ASSERT_EQ(::stat("A.TXT", &before_a), 0);
    // Three answers finish A.TXT, but the input ends at the question about B.TXT. The run fails
    // and A.TXT must keep its text although all its changes were taken.
    const RunOutcome cut = run_line_mode({"-p", "-i", "-sfoo", "-rbar", "*.TXT"}, {"y", "y", "y"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(dir.read("A.TXT"), kA);
    EXPECT_EQ(dir.read("B.TXT"), kB);
    // B.TXT is measured only now, just before the run that changes it. A.TXT was measured before
    // both runs, since neither may touch it.
    ASSERT_EQ(::stat("B.TXT", &before_b), 0);
    const RunOutcome r = run_line_mode({"-p", "-i", "-sfoo", "-rbar", "*.TXT"}, {"n", "d", "y"});
    EXPECT_EQ(r.status, 0) << r.backend->error;
    EXPECT_EQ(dir.read("A.TXT"), kA);
    EXPECT_EQ(dir.read("B.TXT"), "bar\r\n");
    struct stat after_a {}, after_b {};
    ASSERT_EQ(::stat("A.TXT", &after_a), 0);
    ASSERT_EQ(::stat("B.TXT", &after_b), 0);
    EXPECT_EQ(after_a.st_ino, before_a.st_ino);
    EXPECT_EQ(after_a.st_mtim.tv_nsec, before_a.st_mtim.tv_nsec);
    // A different inode shows that a new file took the place of B.TXT, rather than new text being
    // written into the old one.
    EXPECT_NE(after_b.st_ino, before_b.st_ino);
    EXPECT_NE(r.backend->output.find("Total: 1 replacement in 1 of 3 files.\n"), std::string::npos) << r.backend->output;
}

TEST_F(ReviewRunTest, DiffOfTheChangesTaken) {
    // Only change 2 is taken, so "one foo" appears as an unchanged line of the hunk, and B.TXT,
    // whose change was left, has no part in the diff.
    const RunOutcome r = run_line_mode({"-p", "--diff", "-sfoo", "-rbar", "*.TXT"}, {"n", "y", "n", "n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.backend->output,
              "--- a/A.TXT\n+++ b/A.TXT\n@@ -1,4 +1,4 @@\n one foo\r\n two\r\n-foo foo\r\n+bar foo\r\n three\r\n");
    // The total goes to standard error here, because standard output carries the diff and must
    // hold nothing else.
    EXPECT_NE(r.backend->error.find("Total: 1 replacement in 1 of 3 files.\n"), std::string::npos);
}

// With -q, the files with a change taken and the total of those taken.
TEST_F(ReviewRunTest, QuietNamesWhatIsTaken) {
    // The d leaves all of A.TXT with a single answer, so the y is for B.TXT. A.TXT and C.TXT are
    // not named but still count among the 3 files.
    const RunOutcome r = run_line_mode({"-q", "-p", "-sfoo", "-rbar", "-oOUT", "*.TXT"}, {"d", "y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.backend->output, "Searching file -->B.TXT              1 replacement\nTotal: 1 replacement in 1 of 3 files.\n");
}

TEST_F(ReviewRunTest, RefusedBeforeAnyArgumentTakesEffect) {
    dir.write("pairs.tsv", "foo\tbar\n");
    dir.write("list", "A.TXT\n");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // In two of the cases -oNEW stands before the arguments that clash, and -p may come last or
    // with text after it. The clash must be found over the whole command line first, or the
    // directory NEW would already have been made.
    const Case cases[] = {
        {{"-p", "-sfoo", "-rbar", "-"}, "-p reads answers from standard input; it cannot also be filtered."},
        {{"-oNEW", "-sfoo", "-rbar", "--files-from=-", "-p"},
         "-p reads answers from standard input; it cannot also read the files."},
        {{"-oNEW", "--pairs-from=-", "-pxyz", "A.TXT"},
         "-p reads answers from standard input; it cannot also read the pairs."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const RunOutcome r = run_line_mode(c.args, {"y"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.box_text(), c.message);
        EXPECT_FALSE(dir.exists("NEW"));
    }
    // From a file, a list and pairs leave standard input to the answers.
    const RunOutcome r = run_line_mode({"-n", "-p", "--pairs-from=pairs.tsv", "--files-from=list", "-oOUT"}, {"y", "d"});
    EXPECT_EQ(r.status, 0) << r.backend->error;
    // The list names A.TXT alone, so two answers are enough: y takes change 1 and d leaves the
    // other two.
    EXPECT_EQ(dir.read("OUT/A.TXT"), "one bar\r\ntwo\r\nfoo foo\r\nthree\r\n");
}

// A line backend that changes a file once the last answer is read, as an editor might
// while the user answers.
class ChangingBackend : public MemoryBackend {
public:
    std::function<void()> meanwhile;
    LineRead read_line(std::string& text, std::size_t limit, const WaitPoll& poll) override {
        const LineRead read = MemoryBackend::read_line(text, limit, poll);
        // The base class has already taken the line, so an empty list means that the last answer
        // was just read. The exchange clears the function before calling it, so it runs once even
        // if another line is asked for.
        if (lines.empty() && meanwhile) std::exchange(meanwhile, nullptr)();
        return read;
    }
};

TEST_F(ReviewRunTest, AFileChangedSinceItsReviewIsRefused) {
    for (const std::vector<std::string>& writes : {std::vector<std::string>{"-oOUT"}, {"-i"}, {"--diff"}}) {
        SCOPED_TRACE(writes[0]);
        // The round before added a line to A.TXT, so its text is put back first.
        dir.write("A.TXT", kA);
        ChangingBackend backend;
        backend.line = true;
        backend.lines = {"y", "y", "y", "y"};
        // The change comes after the answer about B.TXT, when the review of A.TXT is long over.
        // The added line holds a match that nobody was asked about.
        backend.meanwhile = [&] { dir.write("A.TXT", kA + "more foo\r\n"); };
        std::vector<std::string> args = {"-n", "-p", "-sfoo", "-rbar", "*.TXT"};
        args.insert(args.begin(), writes.begin(), writes.end());
        RunHooks hooks;
        hooks.threads = test::test_thread_count();
        // The backend is a class of its own here, so the program is called directly with it
        // instead of through the harness.
        EXPECT_EQ(run_program(args, backend, hooks), 1);
        EXPECT_NE(backend.error.find("[Error Message] Input file changed during the run: A.TXT.\n"), std::string::npos)
            << backend.error;
        EXPECT_FALSE(dir.exists("OUT/A.TXT"));
        // With -i, B.TXT had a change taken as well. The refusal of A.TXT has to end the run
        // before B.TXT is replaced.
        EXPECT_EQ(dir.read("B.TXT"), kB);
    }
}

// Random files and random answers: every copy equals what the reference rewriter makes
// taking only the changes answered y, for every kind of search, whichever way the
// file is rewritten (one block, blocks read and written beside the search, chunks
// searched side by side).
TEST_F(ReviewRunTest, CopiesEqualARunThatFoundOnlyTheChangesTaken) {
    // The arguments drive the program and the settings drive the reference rewriter. Both must
    // describe the same search, so a change to one needs the same change to the other.
    struct Search {
        const char* name;
        std::vector<std::string> args;
        RunSettings settings;
    };
    const auto settings = [](std::string search, std::string replace, bool span = false, std::string end = "") {
        RunSettings s;
        s.search_start = std::move(search);
        s.replace_text = std::move(replace);
        s.span_mode = span;
        s.search_end = std::move(end);
        return s;
    };
    dir.write("pairs.tsv", "ab\tX\nba\tYY\naab\tZ\n");
    Search searches[] = {
        {"one text", {"-sab", "-rXYZ"}, settings("ab", "XYZ")},
        {"a span", {"-sa\\*b", "-r<>"}, settings("a", "<>", true, "b")},
        {"pairs", {"--pairs-from=pairs.tsv"}, RunSettings{}},
        {"every spelling", {"--keep-case", "-sgetUser", "-rfetchAccount"}, settings("getUser", "fetchAccount")},
        {"whole words, folded", {"-w", "-c", "-sAB", "-rq"}, settings("AB", "q")},
    };
    // These pairs repeat pairs.tsv, in the same order. The texts overlap one another: "aab" also
    // contains "ab".
    searches[2].settings.pairs = {{"ab", "X"}, {"ba", "YY"}, {"aab", "Z"}};
    searches[3].settings.keep_case = true;
    searches[4].settings.whole_words = true;
    searches[4].settings.case_insensitive = true;
    struct Way {
        const char* name;
        RunHooks hooks;
    };
    Way ways[3] = {{"one block", {}}, {"overlapped", {}}, {"chunks", {}}};
    // The sizes are small so that an input of some 20,000 bytes is split many times, into about
    // five blocks of 4096 or forty chunks of 512, and matches can fall on the borders.
    ways[1].hooks.overlap_from = 1;
    ways[1].hooks.block_size = 4096;
    ways[2].hooks.overlap_from = 1;
    ways[2].hooks.chunk_size = 512;
    // The seed is fixed and the numbers are used without a distribution, so each run of the test
    // gets the same files and answers.
    std::mt19937 random(27);
    // Matches also arise where words meet, as "a" followed by "b" gives "ab". The three spellings
    // of getUser serve --keep-case, and the space and line break give -w its word borders.
    const char* const words[] = {"a", "b", "ab", "ba", "aab", " ", "\n", "getUser", "get_user", "GET_USER", "x"};
    for (const Search& search : searches) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(search.name) + ", " + way.name);
            std::string input;
            while (input.size() < 20000) input += words[random() % (sizeof words / sizeof *words)];
            dir.write("R.TXT", input);
            // Answers at random, with a d or an a now and then.
            std::vector<std::string> answers;
            // One entry for each match, whereas answers has one for each question. After an a or d
            // the two differ in length.
            std::vector<bool> taken;
            const test::ReferenceResult all = test::reference_rewrite(input, search.settings);
            // There must be matches on both sides of the middle one, or the a or d given there
            // would have nothing to decide.
            ASSERT_GT(all.replacements, 10u);
            char rest = 0;
            for (std::uint64_t i = 0; i < all.replacements; ++i) {
                if (rest) {
                    taken.push_back(rest == 'a');
                    continue;
                }
                const unsigned pick = random() % 100;
                // The middle match gets the a or d, the others a y or n. With 100 matches, match
                // 50 counted from 0 ends the questions: 51 answers are scripted and the 49 matches
                // after it follow the last one.
                const char key = i == all.replacements / 2 ? (pick % 2 ? 'a' : 'd') : pick % 2 ? 'y' : 'n';
                answers.push_back(std::string(1, key));
                taken.push_back(key == 'y' || key == 'a');
                if (key == 'a' || key == 'd') rest = key;
            }
            std::size_t match = 0;
            // The reference asks once for each match in the order of the file, so a running count
            // finds its entry. Should it ask more often than it counted above, at() throws instead
            // of reading past the end.
            const test::ReferenceResult expected =
                test::reference_rewrite(input, search.settings, [&](std::uint64_t) { return taken.at(match++); });
            std::vector<std::string> args = {"-n", "-p", "-oOUT", "R.TXT"};
            // The search goes in after -n and -p and before the output directory and the file.
            args.insert(args.begin() + 2, search.args.begin(), search.args.end());
            const RunOutcome r = run_line_mode(args, answers, way.hooks);
            ASSERT_EQ(r.status, 0) << r.backend->error.substr(0, 2000);
            // Lines left over would mean that the program found fewer matches than the reference,
            // or asked no further too early.
            EXPECT_TRUE(r.backend->lines.empty());
            EXPECT_EQ(dir.read("OUT/R.TXT"), expected.output);
            EXPECT_NE(r.backend->output.find(std::to_string(expected.replacements) + " replacement"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace tvr
