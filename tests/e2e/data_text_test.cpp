// Data and the environment in a real terminal: names and typed answers in UTF-8 read as
// themselves and Backspace takes back a whole character; a name with control bytes is
// shown, not obeyed; NO_COLOR gives the windows without colour and without blink.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/tmux_terminal.h"
#include "e2e/tmux_test.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr::e2e {
namespace {

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The row of the shell that reports the program's exit status, or -1.
int exit_row(const PaneText& s) {
    for (int r = 0; r < s.height(); ++r)
        if (s.row(r).rfind("exit=", 0) == 0) return r;
    return -1;
}

class DataTerminalTest : public TmuxTest {
protected:
    // A fresh terminal whose shell runs `command`, in which "$TVR" is the program, and
    // echoes its status after it; returns once the title window is up.
    void start(const std::string& command) {
        term_.reset();
        term_ = std::make_unique<TmuxTerminal>(tmux_, dir_.path(), program_);
        ASSERT_EQ(term_->error(), "");
        ASSERT_TRUE(await("the shell's prompt", [](const PaneText& s) { return s.row(0) == "$"; }));
        term_->type(command + "; echo \"exit=$?\"");
        term_->press("Enter");
        ASSERT_TRUE(await("the title window", [](const PaneText& s) {
            return s.alternate && s.row(1).find("TELVAR") != std::string::npos;
        }));
    }

    ::testing::AssertionResult await_box(const std::string& caption, bool coloured = false) {
        return await(caption, [&](const PaneText& s) { return s.text(21, 33, int(caption.size())) == caption; },
                     coloured);
    }

    // Any key ends the box; then the shell shows the status.
    void expect_status(int status) {
        term_->type("k");
        ASSERT_TRUE(await("the shell after the run", [](const PaneText& s) { return !s.alternate && exit_row(s) >= 0; }));
        EXPECT_EQ(screen_.row(exit_row(screen_)), "exit=" + std::to_string(status)) << screen_.dump();
    }

};

// The answer's field of the search prompt starts at column 15.
std::string search_field(const PaneText& s) { return trim_right(s.text(15, 15, 63)); }

TEST_F(DataTerminalTest, Utf8NameAndTypedAnswerWithBackspace) {
    dir_.write("ünï.txt", "un résumé, deux résumés\n");
    ASSERT_NO_FATAL_FAILURE(start("\"$TVR\" -rCV -oOUT '*.txt'"));
    ASSERT_TRUE(await("the search prompt", [](const PaneText& s) {
        return trim_right(s.text(14, 3, 75)) == "Please specify a SEARCH string...";
    }));
    term_->type("résé");
    ASSERT_TRUE(await("résé typed", [](const PaneText& s) { return search_field(s) == "résé"; }));
    EXPECT_EQ(screen_.cursor_col, 15 + 4) << screen_.dump();
    term_->press("BSpace");
    ASSERT_TRUE(await("the é taken back", [](const PaneText& s) { return search_field(s) == "rés"; }));
    EXPECT_EQ(screen_.cursor_col, 15 + 3) << screen_.dump();
    term_->type("umé");
    ASSERT_TRUE(await("résumé typed", [](const PaneText& s) { return search_field(s) == "résumé"; }));
    EXPECT_EQ(screen_.cursor_row, 15) << screen_.dump();
    EXPECT_EQ(screen_.cursor_col, 15 + 6) << screen_.dump();
    term_->press("Enter");
    ASSERT_TRUE(await_box("[Exit Message]"));
    EXPECT_EQ(trim_right(screen_.text(10, 2, 77)), "Search  string is 'résumé'.") << screen_.dump();
    EXPECT_EQ(trim_right(screen_.text(14, 2, 77)), "Searching file -->ünï.txt            2 replacements") << screen_.dump();
    ASSERT_NO_FATAL_FAILURE(expect_status(0));
    EXPECT_EQ(dir_.read("OUT/ünï.txt"), "un CV, deux CVs\n");
}

TEST_F(DataTerminalTest, ControlBytesInANameAreShownNotObeyed) {
    dir_.write("cr\rSearching file -->FAKE.txt", "foo\n");
    ASSERT_NO_FATAL_FAILURE(start("\"$TVR\" -sfoo -rbar -oOUT 'cr*'"));
    ASSERT_TRUE(await_box("[Exit Message]"));
    EXPECT_EQ(trim_right(screen_.text(14, 2, 77)), "Searching file -->cr♪Searching file -->FAKE.txt       1 replacement")
        << screen_.dump();
    ASSERT_NO_FATAL_FAILURE(expect_status(0));
}

// NO_COLOR set and not empty: every window in the terminal's own colours, the error
// box's caption no longer blinking; set but empty, the colours stay.
TEST_F(DataTerminalTest, NoColorGivesWindowsWithoutColourOrBlink) {
    struct Case {
        std::string setting;
        std::string caption, box, title;
    };
    const Case cases[] = {
        {"NO_COLOR=1", "default on default", "default on default", "default on default"},
        {"NO_COLOR=", "bright white on red, blinking", "bright white on red", "bright red on magenta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        ASSERT_NO_FATAL_FAILURE(start(c.setting + " \"$TVR\" -x"));
        ASSERT_TRUE(await_box("[Error Message]", true));
        EXPECT_EQ(describe(screen_.style(21, 33)), c.caption) << screen_.dump();
        EXPECT_EQ(describe(screen_.style(22, 6)), c.box) << screen_.dump();
        EXPECT_EQ(describe(screen_.style(0, 19)), c.title) << screen_.dump();
        if (c.setting == "NO_COLOR=1") {
            for (int r = 0; r < screen_.height(); ++r)
                for (int col = 0; col < screen_.width(); ++col) {
                    const CellStyle& st = screen_.style(r, col);
                    ASSERT_TRUE(st.fg == -1 && st.bg == -1 && !st.blink)
                        << "row " << r << " column " << col << ": " << describe(st) << "\n"
                        << screen_.dump();
                }
        }
        ASSERT_NO_FATAL_FAILURE(expect_status(1));
    }
}

}  // namespace
}  // namespace tvr::e2e
