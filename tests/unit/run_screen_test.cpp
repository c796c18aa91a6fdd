// Whole runs in memory: start-up, switches, help, errors, the summary and the ends of a
// run, checked on the screen at every key wait and on the streams in line mode.
#include <gtest/gtest.h>

#include "support/run_harness.h"
#include "support/usage_text.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;
using test::run_in_memory;
using test::run_line_mode;

using test::kUsageText;

class RunTest : public ::testing::Test {
protected:
    // A.TXT has one match of foo and B.TXT two, so the counts in the output tell the files apart.
    // OUT exists from the start, while tests that need a new directory name another.
    void SetUp() override {
        dir.write("A.TXT", "foo one\r\n");
        dir.write("B.TXT", "two foo foo\r\n");
        dir.mkdir("OUT");
    }
    test::TempDir dir;
};

// A user's screen full of text, to see what the run leaves alone and what comes back.
void fill_user_screen(MemoryBackend& b) {
    // Each cell's letter follows from its place, so a test can work out what belongs at any cell:
    // (6, 20) gives 26 % 26 = 0, an 'a'. Neighbours differ, so a screen put back one cell off
    // would be noticed.
    b.user_screen = CellGrid(25, 80);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) b.user_screen.at(r, c) = Cell{std::uint8_t('a' + (r + c) % 26), 0x07};
    b.start_row = 12;
    b.start_col = 34;
}

TVR_RUN_SUITE(RunTest);

TEST_F(RunTest, TitleAndWorkWindowsAtTheirPlaces) {
    // Help is the shortest way to a screen with all the windows on it: the title, the work window
    // and the message box at the bottom.
    const RunOutcome r = run_in_memory({"-?"}, fill_user_screen);
    const CellGrid& g = r.last_screen();
    EXPECT_EQ(test::trimmed_rows(grid_text(g, 0, 19, 5, 60)),
              "┌────────────────────────────────────────┐\n"
              "│           TELVAR Version 1.02          │\n"
              "│    File Search and replace utility.    │\n"
              "│     More shareware from Brightfold.    │\n"
              "│  Linux edition (c) 2026 tvr developers │\n"
              "└────────────────────────────────────────┘");
    EXPECT_EQ(g.at(0, 19).attr, 0x5C);
    EXPECT_EQ(g.at(2, 20).attr, 0x5C);
    EXPECT_EQ(g.at(1, 31).attr, 0x5F);  // "TELVAR" starts at 20 + 20 - 19/2
    EXPECT_EQ(g.at(2, 24).attr, 0x5B);
    EXPECT_EQ(g.at(3, 25).attr, 0x5B);
    EXPECT_EQ(g.at(4, 22).attr, 0x5B);
    // The title window's shadow keeps the user's characters.
    for (int row = 1; row <= 5; ++row)
        for (int col : {61, 62}) EXPECT_EQ(g.at(row, col), (Cell{std::uint8_t('a' + (row + col) % 26), 0x07}));
    // The shadow lies one row down and two columns to the right of the window, which spans columns
    // 19 to 60. Its bottom strip therefore runs from column 21 to 62 in row 6.
    for (int col = 21; col <= 62; ++col) EXPECT_EQ(g.at(6, col).attr, 0x07);
    // Cells no window covers keep the user's screen: both sides of the title, row 20, row 24.
    for (const auto& [row, col] : {std::pair{0, 0}, {3, 18}, {0, 61}, {6, 20}, {20, 40}, {24, 79}, {10, 0}})
        EXPECT_EQ(g.at(row, col).ch, 'a' + (row + col) % 26) << row << "," << col;
    // 0xDA and 0xD9 are the top left and bottom right corners in code page 437, so the work window
    // spans rows 7 to 19 and columns 1 to 79.
    EXPECT_EQ(g.at(7, 1).ch, 0xDA);
    EXPECT_EQ(g.at(19, 79).ch, 0xD9);
    EXPECT_EQ(g.at(8, 2).attr, 0x4F);
}

TEST_F(RunTest, HelpShowsUsageAndTheHelpBox) {
    // Text after the switch letter is ignored, a switch before it still acts, and one after it is
    // never looked at: -x alone would end with status 1.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-?"}, {"-h"}, {"-H"}, {"-?xyz"}, {"-hxyz"}, {"-n", "-?"}, {"-?", "-x"}}) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
        const RunOutcome r = run_in_memory(args, fill_user_screen);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.backend->wait_screens.size(), 1u);  // the help box, and no exit box
        const bool batch = args[0] == "-n";
        // The window has a fixed number of rows. The batch line takes up one of them, so one blank
        // row fewer is left below the usage text.
        EXPECT_EQ(r.work_text(),
                  std::string(batch ? "Will not pause after completion... (Batch Mode).\n" : "") + kUsageText + "\n" +
                      (batch ? "\n" : "\n\n"));
        EXPECT_EQ(grid_bytes(r.last_screen(), 21, 33, 46), "[Help Message]");
        EXPECT_EQ(r.box_text(), "Description of command line parameters given above ↑");
        // The arrow is the single byte 0x18 in the cell; box_text() above gives it as a readable
        // character.
        EXPECT_EQ(grid_bytes(r.last_screen(), 22, 57, 57), "\x18");
        // The user's screen and cursor are back.
        EXPECT_EQ(r.backend->end_screen.at(21, 33).ch, '[');
        EXPECT_EQ(r.backend->left, true);
        EXPECT_TRUE(r.backend->cursor_shown);
    }
}

TEST_F(RunTest, UsageLinesLineUpTheBrackets) {
    const RunOutcome r = run_in_memory({"-?"});
    // Work text starts at column 2 of the screen, so the brackets stand at 32 to 50 of each usage
    // line, the 19 characters of the label.
    for (int row = 9; row <= 11; ++row) EXPECT_EQ(grid_bytes(r.last_screen(), row, 2 + 32, 2 + 50), "[MUST BE SPECIFIED]");
}

TEST_F(RunTest, ArgumentsBeforeHelpTakeEffectAndNothingAfterIt) {
    // NEWDIR is made because -o acts as soon as it is read. The -h ends the reading, so -x is not
    // refused and LATER is not made.
    const RunOutcome r = run_line_mode({"-c", "-oNEWDIR", "-h", "-x", "-oLATER"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(dir.exists("NEWDIR"));
    EXPECT_FALSE(dir.exists("LATER"));
    EXPECT_EQ(r.backend->output, std::string("Case insensitive string comparison turned on.\n"
                                             "Output directory does not exist...\n"
                                             "Creating 'NEWDIR'\n") +
                                     kUsageText);
}

// A lone "-" is no switch: it is the filter (tests/program/filter_test.cpp).
TEST_F(RunTest, UnknownSwitchesEndInTheErrorBox) {
    for (const std::string arg : {"---", "--verbose", "--HELP", "-x", "-X", "-\xE9", "-1abc", "-?"}) {
        if (arg == "-?") continue;
        SCOPED_TRACE(arg);
        // The bad argument stands between two good ones, so the run must stop at it rather than at
        // the end of the line.
        const RunOutcome r = run_in_memory({"-sfoo", arg, "-rbar"});
        EXPECT_EQ(r.status, 1);
        ASSERT_EQ(r.backend->wait_screens.size(), 1u);
        EXPECT_EQ(grid_bytes(r.last_screen(), 21, 33, 47), "[Error Message]");
        EXPECT_EQ(r.last_screen().at(21, 33).attr, 0xCF);
        // The text is compared as raw bytes, since one of the arguments holds the byte 0xE9, which
        // is not valid text on its own.
        EXPECT_EQ(test::trimmed_rows(grid_bytes(r.last_screen(), 22, 6, 74)),
                  "Unknown command line switch '" + arg + "'.");
    }
}

TEST_F(RunTest, ErrorBoxWaitsInBatchModeToo) {
    // -n leaves out the exit box only. An error still has to be seen, so its box waits for a key.
    const RunOutcome r = run_in_memory({"-n", "-s\\q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.backend->wait_screens.size(), 1u);
    EXPECT_EQ(r.box_text(), "Error in escape sequence.  Not enough digits.");
}

TEST_F(RunTest, MalformedTextsEndWithTheirMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The number after a backslash is decimal and at most 255, so \256 is just too large. The part
    // written \* needs text on both sides, is not allowed in the replacement, and may not be given
    // again by a second -s.
    const Case cases[] = {
        {{"-s\\"}, "Error in escape sequence.  Not enough digits."},
        {{"-sa\\256"}, "Error in escape sequence.  Value > 255."},
        {{"-sfoo", "-rx\\*y"}, "No global matching available in replacement string."},
        {{"-sa\\*b", "-sc\\*d"}, "Only one global match can be used in search string."},
        {{"-s\\*b"}, "Global search cannot be first in search pattern."},
        {{"-sa\\*"}, "Global search cannot be last in the search pattern."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const RunOutcome r = run_in_memory(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.box_text(), c.message);
        EXPECT_FALSE(dir.exists("OUT/A.TXT"));
    }
}

TEST_F(RunTest, SwitchesPrintTheirLinesAndCapitalsActTheSame) {
    // Each switch is given with a capital, and -c a second time with text after it that is
    // ignored. It prints its line both times, so a repeated switch is not dropped.
    const RunOutcome r = run_in_memory({"-C", "-cxyz", "-N", "-S\\t", "-RX", "-OOUT", "*.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.backend->wait_screens.size(), 0u);  // batch mode: no exit box
    EXPECT_EQ(r.work_text(),
              "Case insensitive string comparison turned on.\n"
              "Case insensitive string comparison turned on.\n"
              "Will not pause after completion... (Batch Mode).\n"
              "Output directory exists...\n"
              "Search  string is '○'.\n"  // the tab of the text as its glyph
              "Replace string is 'X'.\n"
              "There are 2 files to search.\n"
              "\n"
              "Searching file -->A.TXT              0 replacements\n"
              "Searching file -->B.TXT              0 replacements\n"
              "\n");
}

TEST_F(RunTest, SummaryFoldsTheSearchAndCountsFiles) {
    struct Case {
        std::vector<std::string> args;
        std::string summary;
    };
    // -c turns both search texts to capitals but leaves the replacement as typed. A file named
    // twice is counted twice: the pattern gives 2 files and A.TXT one more, which makes 3.
    const Case cases[] = {
        {{"-n", "-sAb\\*cD", "-rxY", "-c", "-oOUT", "A.TXT"},
         "Search  string is 'AB'.\nSearch ending string is 'CD'.\nReplace string is 'xY'.\nThere is 1 file to search.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"},
         "Search  string is 'foo'.\nReplace string is 'bar'.\nThere are 2 files to search.\n"},
        {{"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT", "A.TXT"},
         "Search  string is 'foo'.\nReplace string is 'bar'.\nThere are 3 files to search.\n"},
        {{"-n", "-sa\\*b", "-sfoo", "-rbar", "-oOUT", "A.TXT"},  // the end string stays
         "Search  string is 'foo'.\nSearch ending string is 'b'.\nReplace string is 'bar'.\nThere is 1 file to search.\n"},
        {{"-n", "-sfoo", "-sbar", "-rx", "-r", "-oOUT", "A.TXT"},  // an empty -r keeps the earlier
         "Search  string is 'bar'.\nReplace string is ''.\nThere is 1 file to search.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunOutcome r = run_in_memory(c.args);
        EXPECT_EQ(r.status, 0);
        // The added line break asks for an empty line after the number of files, so the summary
        // must end there.
        EXPECT_NE(r.work_text().find(c.summary + "\n"), std::string::npos) << r.work_text();
    }
}

TEST_F(RunTest, NormalEndShowsTheExitBoxThenTheUserScreen) {
    const RunOutcome r = run_in_memory({"-sfoo", "-rbar", "-oOUT", "*.TXT"}, [](MemoryBackend& b) {
        fill_user_screen(b);
        b.type("x");
    });
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.backend->wait_screens.size(), 1u);
    // The one typed key is enough, so the run waits once, at the exit box.
    EXPECT_EQ(r.backend->keys_missing, 0);
    EXPECT_EQ(grid_bytes(r.last_screen(), 21, 33, 46), "[Exit Message]");
    EXPECT_EQ(r.box_text(), "Normal Completion.");
    // The box spans rows 21 to 23 and columns 5 to 75, between the work window and the last row of
    // the screen.
    EXPECT_EQ(r.text(21, 5, 5), "┌");
    EXPECT_EQ(r.text(23, 75, 75), "┘");
}

TEST_F(RunTest, TheUserScreenAndCursorComeBackAfterEveryEnd) {
    // This backend is never run. It only holds the screen that each run must give back.
    MemoryBackend user;
    fill_user_screen(user);
    // The ends covered are help, an unknown switch, a batch run, a run with the exit box, a file
    // that does not exist and a search without files.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-?"},
                                                 {"-x"},
                                                 {"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"},
                                                 {"-sfoo", "-rbar", "-oOUT", "*.TXT"},
                                                 {"-sfoo", "NONE"},
                                                 {"-sfoo"}}) {
        SCOPED_TRACE(args.back());
        const RunOutcome r = run_in_memory(args, fill_user_screen);
        EXPECT_TRUE(r.backend->left);
        EXPECT_EQ(r.backend->restored_screen, user.user_screen);
        EXPECT_EQ(r.backend->restored_row, 12);
        EXPECT_EQ(r.backend->restored_col, 34);
        // Just before leaving, the screen must differ from the user's. Otherwise a run that drew
        // nothing would pass the check above.
        EXPECT_NE(r.backend->end_screen, user.user_screen);
    }
}

TEST_F(RunTest, ScreenFailuresEndSilentlyWithStatusOne) {
    struct Case {
        const char* name;
        KitFaults faults;
    };
    // The number says which window fails to open, counted in the order they are drawn; 0 is used
    // where the saving of the screen fails instead.
    const Case cases[] = {
        {"screen cannot be saved", {true, 0}},
        {"title window", {false, 1}},
        {"work window", {false, 2}},
        {"message box", {false, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunHooks hooks;
        hooks.kit = c.faults;
        // The unknown switch makes the run want an error box, which is the third window. With a
        // good command line that fault might come at another box.
        const RunOutcome r = run_in_memory({"-x"}, fill_user_screen, hooks);
        EXPECT_EQ(r.status, 1);
        // When a window cannot be opened there is nowhere to show a message, so the run must not
        // stop and wait for a key either.
        EXPECT_TRUE(r.backend->wait_screens.empty());
        EXPECT_TRUE(r.backend->left);  // the terminal is given back all the same
    }
}

TEST_F(RunTest, LineModeWritesWorkTextToOutputAndBoxesToError) {
    {
        const RunOutcome r = run_line_mode({"-?"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.backend->output, kUsageText);
        // In line mode the arrow goes out as the plain byte 0x18, and the box becomes one line
        // with its title in front.
        EXPECT_EQ(r.backend->error, "[Help Message] Description of command line parameters given above \x18\n");
    }
    {
        const RunOutcome r = run_line_mode({"-c", "--x"});
        EXPECT_EQ(r.status, 1);
        // What was printed before the error stays on standard output, so the two streams can be
        // read apart.
        EXPECT_EQ(r.backend->output, "Case insensitive string comparison turned on.\n");
        EXPECT_EQ(r.backend->error, "[Error Message] Unknown command line switch '--x'.\n");
    }
    {
        const RunOutcome r = run_line_mode({"-sfoo", "-rbar", "-oOUT", "*.TXT"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.backend->output,
                  "Output directory exists...\n"
                  "Search  string is 'foo'.\n"
                  "Replace string is 'bar'.\n"
                  "There are 2 files to search.\n\n"
                  "Searching file -->A.TXT              1 replacement\n"
                  "Searching file -->B.TXT              2 replacements\n");
        EXPECT_EQ(r.backend->error, "[Exit Message] Normal Completion.\n");
        // Neither a key read nor a key missed: in line mode the end of the run is reported without
        // waiting.
        EXPECT_EQ(r.backend->keys_read + r.backend->keys_missing, 0);
    }
    {
        const RunOutcome r = run_line_mode({"-n", "-sfoo", "-rbar", "-oOUT", "*.TXT"});
        // With -n the line for the exit box is left out too, so a good batch run writes nothing to
        // standard error.
        EXPECT_EQ(r.backend->error, "");
    }
}

TEST_F(RunTest, BadArgumentsNeitherCrashNorHang) {
    std::string high;
    // The counter is an int because an eight-bit one could not go past 0xFF to end the loop. The
    // text gets all 128 bytes of the upper half.
    for (int b = 0x80; b <= 0xFF; ++b) high += char(b);
    const std::string big(10000, 'w');
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // Long search and replacement texts are valid and give 0, while a name of 10,000 characters is
    // too long for a file or directory and gives 1. In the last case \027 is the escape character,
    // so the texts hold terminal commands to clear the screen, set the title and reset.
    const Case cases[] = {
        {{""}, 1},                                   // an empty specification matches nothing
        {{"-n", "-s" + big, "-r" + big, "-oOUT", "*.TXT"}, 0},
        {{"-n", "-s" + high, "-r" + high, "-oOUT", "*.TXT"}, 0},
        {{big}, 1},
        {{"-o" + big}, 1},
        {{"-s\\"}, 1},
        {{"-n", "-s\\027[2J\\027]0;x\\007", "-r\\027c", "-oOUT", "*.TXT"}, 0},
    };
    for (const Case& c : cases) {
        // Some arguments are 10,000 characters long, so only their start is used to name the case.
        SCOPED_TRACE(c.args[0].substr(0, 20));
        const RunOutcome r = run_in_memory(c.args);
        EXPECT_EQ(r.status, c.status);
    }
}

TEST_F(RunTest, EscapeInAPrintedTextIsAGlyph) {
    const RunOutcome r = run_in_memory({"-n", "-s\\027[2J", "-rok", "-oOUT", "A.TXT"});
    EXPECT_EQ(r.status, 0);
    const std::string work = r.work_text();
    // The escape character, 27, is drawn as its code page 437 glyph, a left arrow. It fills a cell
    // like any other character, so a searched text cannot act on the terminal when it is printed.
    EXPECT_NE(work.find("Search  string is '←[2J'."), std::string::npos) << work;
}

}  // namespace
}  // namespace tvr
