// The input window and its line editor, and runs that ask for what the command line
// left out.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include "kit/kit.h"
#include "screen/prompt.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;
using test::run_in_memory;
using test::run_line_mode;

// A.TXT holds foo once in small letters and once capitalised, so a run without -c changes one of
// them and gives "bar Foo". B.TXT has no match.
class PromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("A.TXT", "foo Foo\r\n");
        dir.write("B.TXT", "nothing\r\n");
    }
    test::TempDir dir;
};

// The answer field of the search prompt (row 15 from column 15), trailing blanks cut.
std::string field(const CellGrid& g) { return test::trimmed_rows(grid_text(g, 15, 15, 15, 77)); }
// The search text as the summary line in the work window shows it.
std::string shown_search(const RunOutcome& r) {
    // The summary is read from the screen as the run left it, not from a wait screen, since with
    // -n there is no exit box to wait at.
    const std::string work = test::trimmed_rows(grid_text(r.backend->end_screen, 8, 2, 18, 78));
    const std::size_t at = work.find("Search  string is '");
    if (at == std::string::npos) return "<no summary>";
    // 19 is the length of "Search  string is '" with its two blanks. The text ends at a quote, a
    // period and a line end together, so a quote inside the search text does not cut it short.
    return work.substr(at + 19, work.find("'.\n", at) - at - 19);
}

TVR_RUN_SUITE(PromptTest);

// Each row leaves just the search text out of the command line, so its keys all go to one prompt.
// The result is checked twice: in the summary, which shows what the run took, and in the field,
// which shows what was typed.
TEST_F(PromptTest, LineEditor) {
    struct Case {
        const char* name;
        std::vector<InputEvent> keys;  // the search prompt's keys; Enter ends it
        std::string shown;  // the answer as the summary shows it
        bool mouse = false;
    };
    // Turns typed text into key events: a carriage return becomes Enter, byte 8 becomes Backspace,
    // and other bytes are their own key code. Reading them as unsigned char keeps a high byte from
    // turning into a negative number and then a wrong 16-bit code.
    auto keys = [](const std::string& typed) {
        std::vector<InputEvent> k;
        for (unsigned char b : typed)
            k.push_back({InputEvent::Key, std::uint16_t(b == '\r' ? kKeyEnter : b == 8 ? kKeyBackspace : b)});
        return k;
    };
    // Takes a by value, so the sequences the rows share are not changed by joining.
    auto join = [](std::vector<InputEvent> a, const std::vector<InputEvent>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const InputEvent up{InputEvent::Key, kKeyUp}, f1{InputEvent::Key, kKeyF1}, alt_x{InputEvent::Key, 0x2D00};
    const InputEvent left_up{InputEvent::MouseLeftUp, 0}, move{InputEvent::MouseMove, 0};
    // Of 60 k's the field takes 55 and ignores the last five; after 55, one backspace leaves 54
    // and Z fills the last place. In the mouse row the first release meets an empty field and is
    // ignored like Enter, and the release after q ends the prompt without any Enter key. Without a
    // mouse the same release does nothing, so that row needs its Enter.
    const Case cases[] = {
        {"plain", keys("foo\r"), "foo"},
        {"enter on an empty field, then an answer", keys("\rfoo\r"), "foo"},
        {"three characters and three backspaces", keys("abc\b\b\b\rfoo\r"), "foo"},
        {"backspace at the start", keys("\b\bfoo\r"), "foo"},
        {"backspace overwrites", keys("fox\bo\r"), "foo"},
        {"blanks kept", keys("  a  \r"), "  a  "},
        {"55 characters and no more", keys(std::string(60, 'k') + "\r"), std::string(55, 'k')},
        {"backspace after 55", keys(std::string(55, 'k') + "\bZ\r"), std::string(54, 'k') + "Z"},
        {"case kept", keys("AbC\r"), "AbC"},
        {"keys without a character", join({up, f1, alt_x}, keys("f\r")), "f"},
        // Typed bytes are data: a tab is its glyph and moves nothing.
        {"tab and control characters", keys("a\tb\x01\r"), "a○b☺"},
        {"mouse: left release is enter", join(join({left_up}, keys("q")), {move, left_up}), "q", true},
        {"no mouse: clicks do nothing", join(join({left_up}, keys("q")), keys("\r")), "q", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunOutcome run = run_in_memory({"-n", "-c", "-rbar", "-oOUT", "A.TXT"}, [&](MemoryBackend& b) {
            b.keys.assign(c.keys.begin(), c.keys.end());
            b.mouse = c.mouse;
        });
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.backend->keys_missing, 0);
        // -c folds the search for the summary; the field keeps what was typed.
        std::string folded = c.shown;
        // Raises ASCII letters alone; the bytes of the UTF-8 glyphs lie outside a to z, so a○b☺
        // becomes A○B☺.
        for (char& ch : folded)
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 0x20);
        EXPECT_EQ(shown_search(run), folded);
        // The last wait screen is the one before the key that ended the prompt. Three bytes are
        // compared because field() cuts trailing blanks: "  a  " comes back as "  a".
        EXPECT_EQ(field(run.backend->wait_screens.back()).substr(0, 3), c.shown.substr(0, 3));
    }
}

// A screen is kept for each wait, so s[i] shows the effect of the first i keys. Enter, Up and F1
// are keys 0 to 2, a, b and c are 3 to 5, which puts abc on s[6], and the backspace shows on s[7].
TEST_F(PromptTest, EditorScreens) {
    RunOutcome r = run_in_memory({"-n", "-rbar", "-oOUT", "A.TXT"}, [](MemoryBackend& b) {
        b.type("\r");
        b.press(kKeyUp);
        b.press(kKeyF1);
        b.type("abc\b");
        b.type(std::string(60, 'w'));
        b.type("\r");
    });
    const auto& s = r.backend->wait_screens;
    // The checks below index up to s[7].
    ASSERT_GE(s.size(), 8u);
    EXPECT_EQ(s[1], s[0]);  // Enter on an empty field changes nothing
    EXPECT_EQ(s[2], s[0]);  // neither do keys without a character
    EXPECT_EQ(s[3], s[0]);
    EXPECT_EQ(field(s[6]), "abc");
    EXPECT_EQ(field(s[7]), "ab");  // after the backspace
    // Two letters are left after the backspace, so 53 of the 60 w's fit into the 55 positions.
    EXPECT_EQ(field(s.back()), "ab" + std::string(53, 'w'));
    EXPECT_EQ(field(s.back()).size(), 55u);
}

TEST_F(PromptTest, InputWindowCellsAndShadow) {
    RunOutcome r = run_in_memory({"-rbar", "-oOUT", "A.TXT"}, [](MemoryBackend& b) { b.type("\x1b"); });
    // The first wait screen shows the prompt before any key; the Esc merely ends the run.
    const CellGrid& g = r.backend->wait_screens.front();
    EXPECT_EQ(test::trimmed_rows(grid_text(g, 13, 2, 16, 78)),
              "┌───────────────────────────────────────────────────────────────────────────┐\n"
              "│Please specify a SEARCH string...                                          │\n"
              "│search for:                                                                │\n"
              "└───────────────────────────────────────────────────────────────────────────┘");
    // The window covers rows 13 to 16 and columns 2 to 78, and its border has the same attribute
    // as its inside.
    for (int row = 13; row <= 16; ++row)
        for (int col = 2; col <= 78; ++col) EXPECT_EQ(g.at(row, col).attr, 0x2F) << row << "," << col;
    // The shadow lies in column 79 beside the window and in row 17 beneath it. It starts one row
    // below the top and two columns in from the left, so the cells at (13, 79) and (17, 3) just
    // outside it must keep the attribute of what is under them.
    for (int row = 14; row <= 16; ++row) EXPECT_EQ(g.at(row, 79).attr, 0x07);
    EXPECT_EQ(g.at(13, 79).attr, 0x4F);  // the work window's border, not shadowed
    for (int col = 4; col <= 79; ++col) EXPECT_EQ(g.at(17, col).attr, 0x07) << col;
    EXPECT_EQ(g.at(17, 3).attr, 0x4F);
    EXPECT_EQ(g.at(17, 4).ch, ' ');  // the characters under the shadow stay
}

// The labels start in column 3 and one blank follows the colon. "search for:" has 11 characters,
// fills columns 3 to 13 and puts the field at 15; "files:" has 6, ends in column 8 and puts it at
// 10. A changed label moves its field.
TEST_F(PromptTest, FieldStartsRightBehindEachLabel) {
    struct Case {
        std::vector<std::string> args;
        const char* prompt;
        int field;
    };
    const Case cases[] = {
        {{"-rbar", "-oOUT", "A.TXT"}, "Please specify a SEARCH string...", 15},
        {{"-sfoo", "-oOUT", "A.TXT"}, "Please specify a REPLACE string....", 17},
        {{"-sfoo", "-rbar", "-oOUT"}, "Please specify the file(s) to perform search & replace on.", 10},
        {{"-sfoo", "-rbar", "A.TXT"}, "Please specify the OUTPUT directory.", 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        RunOutcome r = run_in_memory(c.args, [](MemoryBackend& b) { b.type("Q\x1b"); });
        ASSERT_EQ(r.backend->wait_screens.size(), 3u);  // the prompt twice, then the exit box
        // Screen 0 is the empty prompt; screen 1 is the first one after the Q.
        const CellGrid& g = r.backend->wait_screens[1];
        EXPECT_EQ(test::trimmed_rows(grid_text(g, 14, 3, 14, 77)), c.prompt);
        EXPECT_EQ(g.at(15, c.field).ch, 'Q');
        EXPECT_EQ(g.at(15, c.field - 1).ch, ' ');
        EXPECT_EQ(g.at(15, c.field - 2).ch, ':');
    }
}

TEST_F(PromptTest, NoArgumentsAsksForEverythingInOrder) {
    // The x after the last answer is for the exit box, which waits for a key because -n is not
    // given.
    RunOutcome r = run_in_memory({}, [](MemoryBackend& b) { b.type("foo\rbar\r*.TXT\rOUT\rx"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.backend->keys_missing, 0);
    std::vector<std::string> prompts;
    for (const CellGrid& g : r.backend->wait_screens) {
        const std::string p = test::trimmed_rows(grid_text(g, 14, 3, 14, 77));
        // There is one screen for each key, so the same prompt shows many times in a row; equal
        // neighbours are folded into one to leave the order of the prompts.
        if (prompts.empty() || prompts.back() != p) prompts.push_back(p);
    }
    EXPECT_EQ(prompts, (std::vector<std::string>{"Please specify a SEARCH string...", "Please specify a REPLACE string....",
                                                 "Please specify the file(s) to perform search & replace on.",
                                                 "Please specify the OUTPUT directory.",
                                                 // the exit box leaves row 14 to the work window
                                                 test::trimmed_rows(grid_text(r.last_screen(), 14, 3, 14, 77))}));
    EXPECT_EQ(grid_bytes(r.last_screen(), 21, 33, 46), "[Exit Message]");
    EXPECT_EQ(dir.read("OUT/A.TXT"), "bar Foo\r\n");
    // The input window was closed before the work window printed again.
    EXPECT_NE(r.work_text().find("Searching file -->A.TXT              1 replacement"), std::string::npos);
}

// The other three values are given, so the typed text answers a single prompt. A bare -s counts as
// no search text, even after -sabc: the later switch wins and the prompt appears.
TEST_F(PromptTest, EachMissingValueAloneIsAskedFor) {
    struct Case {
        std::vector<std::string> args;
        std::string typed;
    };
    const Case cases[] = {
        {{"-n", "-rbar", "-oOUT", "*.TXT"}, "foo\r"},
        {{"-n", "-sfoo", "-oOUT", "*.TXT"}, "bar\r"},
        {{"-n", "-sfoo", "-rbar", "-oOUT"}, "*.TXT\r"},
        {{"-n", "-sfoo", "-rbar", "*.TXT"}, "OUT\r"},
        {{"-n", "-s", "-rbar", "-oOUT", "*.TXT"}, "foo\r"},
        {{"-n", "-sabc", "-s", "-rbar", "-oOUT", "*.TXT"}, "foo\r"},
    };
    dir.mkdir("OUT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Emptied before each run, so that the result of the row before cannot pass for this
        // one's.
        dir.write("OUT/A.TXT", "");
        RunOutcome r = run_in_memory(c.args, [&](MemoryBackend& b) { b.type(c.typed); });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.backend->keys_missing, 0);
        // Every typed key is used up by the one prompt, and with -n no further key is read for an
        // exit box.
        EXPECT_EQ(r.backend->keys_read, int(c.typed.size()));
        EXPECT_EQ(dir.read("OUT/A.TXT"), "bar Foo\r\n");
    }
}

// Answers as many prompts as the loop variable says, types a partial answer at the next one and
// presses Esc. Both the earlier answers and the partial one must be without effect.
TEST_F(PromptTest, EscAtAnyPromptEndsTheRunNormally) {
    const std::vector<std::string> before = dir.list(".");
    for (int prompt = 0; prompt < 4; ++prompt)
        for (bool batch : {false, true}) {
            SCOPED_TRACE(testing::Message() << "prompt " << prompt << (batch ? " with -n" : ""));
            const std::string answers[] = {"foo\r", "bar\r", "*.TXT\r", "OUT\r"};
            std::string typed;
            for (int i = 0; i < prompt; ++i) typed += answers[i];
            typed += "ab\x1b";
            std::vector<std::string> args;
            if (batch) args.push_back("-n");
            // The k is there for the exit box. At prompt 2 the typed keys are 4 + 4 + 3 = 11: a
            // run without -n reads 12, and one with -n leaves the k unread.
            RunOutcome r = run_in_memory(args, [&](MemoryBackend& b) { b.type(typed + "k"); });
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.backend->keys_read, int(typed.size()) + (batch ? 0 : 1));
            if (batch) {
                EXPECT_NE(grid_bytes(r.backend->end_screen, 21, 33, 46), "[Exit Message]");
            } else {
                EXPECT_EQ(grid_bytes(r.last_screen(), 21, 33, 46), "[Exit Message]");
                EXPECT_EQ(r.box_text(), "Normal Completion.");
            }
            // The input window is still up when the screen goes back.
            EXPECT_EQ(r.backend->end_screen.at(13, 2).attr, 0x2F);
            EXPECT_EQ(dir.list("."), before);  // nothing written, no directory made
            // Even when it ends in the middle of a prompt, the run must put back the screen it
            // found, here a default grid of 25 rows and 80 columns.
            EXPECT_EQ(r.backend->restored_screen, CellGrid(25, 80));
        }
}

TEST_F(PromptTest, TypedFileList) {
    std::string nineteen, twenty;  // single letters, so that they fit the 55 characters
    // Makes the files a to s, 19 in all; with a blank between them their names take 37 characters.
    for (char name = 'a'; name < 'a' + 19; ++name) {
        dir.write(std::string(1, name), "foo");
        nineteen += std::string(" ") + name;
    }
    // No file z is made: the row with twenty names has to fail on their number, not on the missing
    // file.
    twenty = nineteen + " z";
    struct Case {
        std::string typed;
        int status;
        std::string message;  // the error box, or empty
        std::string summary;
    };
    // Blanks separate the names, but a tab does not, so A.TXT and B.TXT joined by a tab are one
    // name that matches nothing. A file is counted once for each spec that matches it: *.TXT gives
    // 2 and A.TXT one more, 3 in all. The limit is tested on the specs before their matches: none
    // and 19 good names make 20, and the message is about the number.
    const Case cases[] = {
        {"  A.TXT   B.TXT  ", 0, "", "There are 2 files to search."},
        {"*.TXT A.TXT", 0, "", "There are 3 files to search."},
        {nineteen.substr(1), 0, "", "There are 19 files to search."},
        {twenty.substr(1), 1, "To many path/file specs specified (should be less than 20)....", ""},
        {"none " + nineteen.substr(1), 1, "To many path/file specs specified (should be less than 20)....", ""},
        {"   ", 1, "No files match ''.", ""},
        {"A.TXT none.txt B.TXT", 1, "No files match 'NONE.TXT'.", ""},
        {"A.TXT\tB.TXT", 1, "No files match 'A.TXT\tB.TXT'.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT"}, {c.typed});
        EXPECT_EQ(r.status, c.status);
        if (c.message.empty()) {
            EXPECT_NE(r.backend->output.find(c.summary), std::string::npos) << r.backend->output;
        } else {
            EXPECT_NE(r.backend->error.find("[Error Message] " + c.message + "\n"), std::string::npos)
                << r.backend->error;
        }
    }
}

TEST_F(PromptTest, SearchAnswerThatConvertsToNothingIsRefused) {
    // The typed line is not empty, so it is accepted as an answer and not asked for again. \000
    // then ends the text before abc, and the empty result is refused.
    RunOutcome r = run_line_mode({"-n", "-rbar", "-oOUT", "A.TXT"}, {"\\000abc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.backend->error.find("[Error Message] Search string cannot be empty.\n"), std::string::npos);
    EXPECT_FALSE(dir.exists("OUT/A.TXT"));
    // A replacement that converts to nothing is taken: every match is deleted.
    RunOutcome d = run_line_mode({"-n", "-sfoo", "-oOUT", "A.TXT"}, {"\\000"});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(dir.read("OUT/A.TXT"), " Foo\r\n");
}

TEST_F(PromptTest, BadAnswersEndInTheErrorBox) {
    // A typed answer is converted by the same rules as a switch, and its error ends the run with
    // status 1. The k closes the error box.
    RunOutcome r = run_in_memory({"-rbar", "-oOUT", "A.TXT"}, [](MemoryBackend& b) { b.type("a\\*\rk"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.box_text(), "Global search cannot be last in the search pattern.");
    // There is no directory NO, so SUCH cannot be made inside it.
    RunOutcome dir_error = run_in_memory({"-sfoo", "-rbar", "A.TXT"}, [](MemoryBackend& b) { b.type("NO/SUCH\rk"); });
    EXPECT_EQ(dir_error.box_text(), "Error creating output directory!!! Exiting....");
}

TEST_F(PromptTest, InputWindowThatCannotOpen) {
    RunHooks hooks;
    hooks.kit.fail_open = 3;  // title, work, then the input window
    RunOutcome r = run_in_memory({"-rbar", "-oOUT", "A.TXT"}, [](MemoryBackend& b) { b.type("k"); }, hooks);
    EXPECT_EQ(r.status, 1);
    // The one wait is the error box's own: without its window the prompt reads no key.
    ASSERT_EQ(r.backend->wait_screens.size(), 1u);
    EXPECT_EQ(grid_bytes(r.last_screen(), 21, 33, 47), "[Error Message]");
    EXPECT_EQ(r.box_text(), "Can't open input window.  Try using command line.");
}

TEST_F(PromptTest, LineModeReadsAnswersFromStandardInput) {
    // The empty first line is passed over and the next one read, without printing the prompt a
    // second time. The carriage return behind foo is dropped, as the summary below shows.
    RunOutcome r = run_line_mode({}, {"", "foo\r", "bar", "*.TXT", std::string(60, 'D')});
    EXPECT_EQ(r.status, 0);
    // Prompts and the closing message go to standard error, in the order they are asked, so
    // standard output is left to the run's own text.
    EXPECT_EQ(r.backend->error,
              "Please specify a SEARCH string...\nsearch for: "
              "Please specify a REPLACE string....\nreplace with: "
              "Please specify the file(s) to perform search & replace on.\nfiles: "
              "Please specify the OUTPUT directory.\nDirectory: "
              "[Exit Message] Normal Completion.\n");
    // The input window's 55 positions do not cut a line.
    EXPECT_TRUE(dir.exists(std::string(60, 'D') + "/A.TXT"));
    EXPECT_NE(r.backend->output.find("Search  string is 'foo'."), std::string::npos);
}

// A line mode prompt that gets no answer it can use ends the run in the error box with
// status 1, nothing written; a line of the longest length is still an answer.
TEST_F(PromptTest, LineModeAnswersThatEndTheRun) {
    // Built from the limit itself, so the two rows on either side of it stay right if the limit
    // changes.
    const std::string longest(kAnswerLineLimit, 'x');
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        int input_error;  // once the lines run out
        int status;
        std::string error;  // standard error after the prompt's label
    };
    // A line of nothing but a carriage return or zero bytes counts as empty, so the prompt reads
    // on until the input ends. The carriage return is not counted against the limit: the longest
    // answer passes with one behind it, while one more ordinary byte is refused. A read error is
    // told apart from the end of input and adds the system's message.
    const Case cases[] = {
        {"no input", {}, 0, 1, "\n[Error Message] End of input before an answer.\n"},
        {"empty lines and zero bytes only", {"", "\r", std::string(3, '\0')}, 0, 1,
         "\n[Error Message] End of input before an answer.\n"},
        {"one byte too long", {longest + "y"}, 0, 1, "\n[Error Message] Answer too long.\n"},
        {"the longest answer", {longest + "\r"}, 0, 0, "[Exit Message] Normal Completion.\n"},
        {"a failed read", {""}, EIO, 1,
         "\n[Error Message] error reading standard input.\ntvr: standard input: Input/output error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Line mode is set up by hand here because these rows also need input_error, the failure
        // that follows the last line.
        RunOutcome r = run_in_memory({"-sfoo", "-oOUT", "A.TXT"}, [&](MemoryBackend& b) {
            b.line = true;
            b.lines.assign(c.lines.begin(), c.lines.end());
            b.input_error = c.input_error;
        });
        EXPECT_EQ(r.status, c.status);
        // The label leaves the cursor in mid-line, so the expected errors begin with a line end; a
        // good answer brings none.
        EXPECT_EQ(r.backend->error, "Please specify a REPLACE string....\nreplace with: " + c.error);
        if (c.status == 0) {
            EXPECT_EQ(dir.read("OUT/A.TXT"), longest + " Foo\r\n");
            // Removed because the row after it expects that no output exists, and a file left from
            // this run would fail it.
            unlink((dir.path() + "/OUT/A.TXT").c_str());
        } else {
            EXPECT_FALSE(dir.exists("OUT/A.TXT"));
        }
    }
}

}  // namespace
}  // namespace tvr
