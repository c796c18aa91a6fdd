// The programs in a real terminal: a shell in tmux (at 80x25 unless a test needs another
// size, or resizes it) starts them, keys are typed with send-keys and the screen is read
// back with capture-pane, so what is checked is what a user sees, colours and the
// shell's screen afterwards included.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/tmux_terminal.h"
#include "e2e/tmux_test.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tvr::e2e {
namespace {

using Clock = std::chrono::steady_clock;
using Ready = std::function<bool(const PaneText&)>;

const std::string kUsageLine = "Usage: tvr -sXXX -rXXX -oXXX filename [filename...] [-c]";
const std::string kMakersNotice = "Linux edition (c) 2026 tvr developers";
const std::string kSearchPrompt = "Please specify a SEARCH string...";
const std::string kReplacePrompt = "Please specify a REPLACE string....";
const std::string kFilesPrompt = "Please specify the file(s) to perform search & replace on.";
const std::string kDirectoryPrompt = "Please specify the OUTPUT directory.";

// Characters, not bytes: every glyph the programs draw takes one cell.
int cells_of(const std::string& utf8) {
    int n = 0;
    for (char c : utf8)
        if ((std::uint8_t(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string trim_right(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

bool is_exit_line(const std::string& row) {
    if (row.rfind("exit=", 0) != 0 || row.size() == 5) return false;
    return row.find_first_not_of("0123456789", 5) == std::string::npos;
}

// The interior of the work window, rows 8-18 from column 2, each without trailing
// blanks.
std::string work_text(const PaneText& s) {
    std::string out;
    for (int r = 8; r <= 18; ++r) out += trim_right(s.text(r, 2, 77)) + "\n";
    return out;
}

std::string lines(const std::vector<std::string>& rows, int total) {
    std::string out;
    for (int r = 0; r < total; ++r) out += (r < int(rows.size()) ? rows[r] : "") + "\n";
    return out;
}

// A window's single-line border, rows top-bottom and columns left-right, with a caption
// (if any) over its top edge from column caption_col.
::testing::AssertionResult has_frame(const PaneText& s, int top, int left, int bottom, int right,
                                     const std::string& caption = "", int caption_col = 0) {
    const auto expected = [&](int r, int c) -> std::string {
        const bool upper = r == top, lower = r == bottom, west = c == left, east = c == right;
        if ((upper || lower) && (west || east)) return upper ? (west ? "┌" : "┐") : (west ? "└" : "┘");
        if (upper && c >= caption_col && c < caption_col + int(caption.size()))
            return std::string(1, caption[std::size_t(c - caption_col)]);
        if (upper || lower) return "─";
        return "│";
    };
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            if (r != top && r != bottom && c != left && c != right) continue;
            if (s.text(r, c, 1) != expected(r, c))
                return ::testing::AssertionFailure() << "the border has '" << s.text(r, c, 1) << "' instead of '"
                                                     << expected(r, c) << "' at row " << r << " column " << c << "\n"
                                                     << s.dump();
        }
    return ::testing::AssertionSuccess();
}

// The work window after the run over A.TXT, B.TXT and C.TXT into the new directory OUT.
const std::string kRunTranscript = lines({"Output directory does not exist...",
                                          "Creating 'OUT'",
                                          "Search  string is 'foo'.",
                                          "Replace string is 'bar'.",
                                          "There are 3 files to search.",
                                          "",
                                          "Searching file -->A.TXT              2 replacements",
                                          "Searching file -->B.TXT              1 replacement",
                                          "Searching file -->C.TXT              0 replacements"},
                                         11);

struct TerminalSize {
    int cols, rows;
};

// The size the layout is made for.
constexpr TerminalSize kLayoutSize = {PaneText::kCols, PaneText::kRows};

std::string describe(TerminalSize size) { return std::to_string(size.cols) + "x" + std::to_string(size.rows); }

// Whether `s` shows the part of `layout`, a screen at the layout's size, that fits: its
// characters at the same rows and columns, cut at the terminal's edges (nothing wraps onto
// the next row), and only blanks right of and below it. The input window's shadow falls
// on column 80 of a wider terminal: it may change that column's colours, never its
// characters. The cursor counts too when `cursor`.
bool shows_part_of(const PaneText& s, const PaneText& layout, bool cursor = false) {
    if (s.alternate != layout.alternate) return false;
    if (cursor && (s.cursor_row != layout.cursor_row || s.cursor_col != layout.cursor_col)) return false;
    for (int r = 0; r < s.height(); ++r)
        for (int c = 0; c < s.width(); ++c) {
            const bool inside = r < layout.height() && c < layout.width();
            if (s.cell(r, c) != (inside ? layout.cell(r, c) : U' ')) return false;
        }
    return true;
}

class TerminalTest : public TmuxTest {
protected:
    // At the layout's size, waits until `ready` holds and keeps the screen in `layout`; at
    // any other size, waits until the screen shows the part of `layout` that fits.
    ::testing::AssertionResult await_layout(const std::string& what, const Ready& ready, PaneText& layout) {
        if (size_.cols == kLayoutSize.cols && size_.rows == kLayoutSize.rows) {
            const ::testing::AssertionResult shown = await(what, ready);
            if (shown) layout = screen_;
            return shown;
        }
        ::testing::AssertionResult shown =
            await(what + " at " + describe(size_), [&](const PaneText& s) { return shows_part_of(s, layout); });
        if (!shown) shown << "instead of the part that fits of\n" << layout.dump();
        return shown;
    }

    // The program waits for a key: for a while its screen stays as it is. A message box
    // below a small terminal's last row is out of sight, so this is all there is to see.
    ::testing::AssertionResult expect_waiting() {
        const PaneText shown = screen_;
        const auto until = Clock::now() + std::chrono::milliseconds(300);
        while (Clock::now() < until) {
            screen_ = term_->capture();
            if (!screen_.same_as(shown))
                return ::testing::AssertionFailure() << "the screen changed while waiting for a key\n"
                                                     << shown.dump() << "became\n"
                                                     << screen_.dump();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return ::testing::AssertionSuccess();
    }

    // A fresh terminal of `size` whose shell has printed a marker line and shows its
    // prompt.
    void open_terminal(TerminalSize size = kLayoutSize) {
        term_.reset();
        term_ = std::make_unique<TmuxTerminal>(tmux_, dir_.path(), program_, size.cols, size.rows);
        size_ = size;
        ASSERT_EQ(term_->error(), "");
        ASSERT_TRUE(await("the shell's prompt", [](const PaneText& s) { return s.row(0) == "$"; }));
        term_->type("echo before-marker");
        term_->press("Enter");
        ASSERT_TRUE(await("the marker line", [](const PaneText& s) {
            return s.row(1) == "before-marker" && s.row(2) == "$";
        }));
    }

    // Types the command line in a fresh terminal, keeps the screen as it is then, and
    // starts the program; the shell echoes its status after it. A command line wider
    // than the terminal goes on over the next rows.
    void start(const std::string& args, TerminalSize size = kLayoutSize) {
        ASSERT_NO_FATAL_FAILURE(launch(args, size));
        // At 40 columns the title window shows only the start of the program's name.
        ASSERT_TRUE(await("the title window on the alternate screen", [](const PaneText& s) {
            return s.alternate && s.row(1).find("TELVAR") != std::string::npos;
        }));
    }

    // What start does up to the program's first screen; `env` (NAME=value) goes before
    // the program's name on the command line.
    void launch(const std::string& args, TerminalSize size = kLayoutSize, const std::string& env = "") {
        ASSERT_NO_FATAL_FAILURE(open_terminal(size));
        const std::string command = (env.empty() ? "" : env + " ") + "\"$TVR\"" + (args.empty() ? "" : " " + args) +
                                    "; echo \"exit=$?\"";
        term_->type(command);
        command_rows_ = (cells_of("$ " + command) + size.cols - 1) / size.cols;
        ASSERT_TRUE(await("the command line", [&](const PaneText& s) {
            std::string shown;
            for (int r = 2; r < 2 + command_rows_; ++r) shown += s.text(r, 0, s.width());
            return trim_right(shown) == "$ " + command;
        }));
        before_ = screen_;
        term_->press("Enter");
    }

    ::testing::AssertionResult await_box(const std::string& caption, double seconds = 10) {
        return await(
            caption, [&](const PaneText& s) { return s.text(21, 33, cells_of(caption)) == caption; }, false, seconds);
    }

    // The message box, rows 21-23 and columns 5-75, with its caption in the top border
    // from column 33 and its text alone on row 22.
    void expect_box(const std::string& caption, const std::string& message) {
        EXPECT_TRUE(has_frame(screen_, 21, 5, 23, 75, caption, 33));
        EXPECT_EQ(trim_right(screen_.text(22, 6, 69)), message) << screen_.dump();
    }

    // The input window over the work window, rows 13-16 and columns 2-78: the prompt on
    // row 14, the label and the answer so far on row 15, the cursor after the answer.
    void expect_prompt(const std::string& prompt, const std::string& label, const std::string& answer) {
        const PaneText& s = screen_;
        const int field = 3 + cells_of(label) + 2;
        EXPECT_TRUE(has_frame(s, 13, 2, 16, 78));
        EXPECT_EQ(trim_right(s.text(14, 3, 75)), prompt) << s.dump();
        EXPECT_EQ(s.text(15, 3, field - 3), label + ": ") << s.dump();
        EXPECT_EQ(trim_right(s.text(15, field, 78 - field)), answer) << s.dump();
        EXPECT_EQ(s.cursor_row, 15) << s.dump();
        EXPECT_EQ(s.cursor_col, field + cells_of(answer)) << s.dump();
    }

    ::testing::AssertionResult await_prompt(const std::string& prompt) {
        return await("the prompt '" + prompt + "'",
                     [&](const PaneText& s) { return trim_right(s.text(14, 3, 75)) == prompt; });
    }

    ::testing::AssertionResult await_answer(int field, const std::string& answer) {
        return await("the answer '" + answer + "'", [&](const PaneText& s) {
            return trim_right(s.text(15, field, 78 - field)) == answer;
        });
    }

    // The end of a run: the shell's screen is back exactly as it was when the command
    // was typed, followed only by what the run leaves there (the total line of a run
    // that completed), the status line and the next prompt.
    void expect_ended(int status, const std::vector<std::string>& left = {}) {
        ASSERT_TRUE(await("the shell after the run", [](const PaneText& s) {
            for (int r = 0; r + 1 < s.height(); ++r)
                if (is_exit_line(s.row(r)) && s.row(r + 1) == "$") return true;
            return false;
        }));
        std::vector<std::string> shell;
        for (int r = 0; r < 2 + command_rows_; ++r) shell.push_back(before_.row(r));
        shell.insert(shell.end(), left.begin(), left.end());
        shell.push_back("exit=" + std::to_string(status));
        shell.push_back("$");
        EXPECT_EQ(screen_.rows() + "\n", lines(shell, screen_.height())) << screen_.dump();
        EXPECT_FALSE(screen_.alternate) << screen_.dump();
        EXPECT_EQ(screen_.cursor_row, 3 + command_rows_ + int(left.size())) << screen_.dump();
        EXPECT_EQ(screen_.cursor_col, 2) << screen_.dump();
    }

    // The end of the run over A.TXT, B.TXT and C.TXT with foo and bar: the exit box over
    // the whole transcript, then, after a key, the shell back and the three copies made.
    void expect_run_done() {
        ASSERT_TRUE(await_box("[Exit Message]"));
        expect_box("[Exit Message]", "Normal Completion.");
        EXPECT_TRUE(has_frame(screen_, 7, 1, 19, 79));
        EXPECT_EQ(work_text(screen_), kRunTranscript) << screen_.dump();
        press_any_key();
        // A run that completed leaves its total line after it.
        ASSERT_NO_FATAL_FAILURE(expect_ended(0, {"Total: 3 replacements in 2 of 3 files."}));
        EXPECT_EQ(dir_.list("OUT"), (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
        EXPECT_EQ(dir_.read("OUT/A.TXT"), "bar bar\nxx\n");
        EXPECT_EQ(dir_.read("OUT/B.TXT"), "a bar b\n");
        EXPECT_EQ(dir_.read("OUT/C.TXT"), "nothing here\n");
    }

    // Any key ends a message box; a letter shows up on the shell's line should it land
    // there instead.
    void press_any_key() { term_->type("k"); }

    // A file of `size` bytes that takes no room on disk: `head`, then zeros.
    void sparse_file(const std::string& name, off_t size, const std::string& head) {
        const int fd = ::open((dir_.path() + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
    }

    double free_gib() const {
        struct statvfs v;
        return ::statvfs(dir_.path().c_str(), &v) == 0 ? double(v.f_bavail) * double(v.f_frsize) / (1 << 30) : 0;
    }

    // An output directory and its files, so that the next run starts without it; nothing
    // when there is none.
    void remove_directory(const std::string& name) {
        for (const std::string& file : dir_.list(name)) ::unlink((dir_.path() + "/" + name + "/" + file).c_str());
        ::rmdir((dir_.path() + "/" + name).c_str());
    }

    TerminalSize size_ = kLayoutSize;
    int command_rows_ = 1;
    PaneText before_;
};

// A centred line of the title window's interior (columns 20-59): the text with margins
// that differ by one at most.
void expect_centred(const PaneText& s, int row, const std::string& text) {
    const std::string interior = s.text(row, 20, 40);
    const std::size_t first = interior.find_first_not_of(' ');
    const std::size_t last = interior.find_last_not_of(' ');
    ASSERT_NE(first, std::string::npos) << "row " << row << " is blank\n" << s.dump();
    EXPECT_EQ(interior.substr(first, last - first + 1), text) << s.dump();
    const int left = int(first), right = int(interior.size() - 1 - last);
    EXPECT_LE(std::abs(left - right), 1) << "row " << row << "\n" << s.dump();
}

TEST_F(TerminalTest, HelpShowsTheWindowsAndGivesTheTerminalBack) {
    const auto run = [&](const std::string& help) {
        SCOPED_TRACE(help);
        ASSERT_NO_FATAL_FAILURE(start(help));
        ASSERT_TRUE(await_box("[Help Message]"));
        const PaneText& s = screen_;

        // The title window, rows 0-5 and columns 19-60.
        EXPECT_TRUE(has_frame(s, 0, 19, 5, 60));
        EXPECT_EQ(s.text(2, 24, 32), "File Search and replace utility.") << s.dump();
        expect_centred(s, 1, "TELVAR Version 1.02");
        expect_centred(s, 3, "More shareware from Brightfold.");
        expect_centred(s, 4, kMakersNotice);

        // The usage text from the top of the work window.
        EXPECT_TRUE(has_frame(s, 7, 1, 19, 79));
        EXPECT_EQ(trim_right(s.text(8, 2, 77)), kUsageLine) << s.dump();
        EXPECT_EQ(trim_right(s.text(16, 2, 77)), "-? or -h will give this help message.") << s.dump();
        expect_box("[Help Message]", "Description of command line parameters given above ↑");

        press_any_key();
        ASSERT_NO_FATAL_FAILURE(expect_ended(0));
    };
    EXPECT_NO_FATAL_FAILURE(run("'-?'"));
    EXPECT_NO_FATAL_FAILURE(run("-h"));
}

// The layout is made for 80x25: at 80x24, the smallest size that starts in screen mode,
// the last row is cut; a larger terminal shows the layout at the same rows and columns
// with blanks around it. Made smaller during a run, the terminal shows the part that
// fits, and the message box waits for its key even where it lies below the last row.
const TerminalSize kSizes[] = {kLayoutSize, {80, 24}, {200, 60}};

TEST_F(TerminalTest, HelpAtEveryTerminalSize) {
    PaneText help;
    for (const TerminalSize& size : kSizes) {
        SCOPED_TRACE(describe(size));
        ASSERT_NO_FATAL_FAILURE(start("'-?'", size));
        ASSERT_TRUE(await_layout("the help box", [](const PaneText& s) {
            return s.text(21, 33, 14) == "[Help Message]";
        }, help));
        ASSERT_TRUE(expect_waiting());
        press_any_key();
        ASSERT_NO_FATAL_FAILURE(expect_ended(0));
    }
    // Made 40x12 while the help box waits.
    ASSERT_NO_FATAL_FAILURE(start("'-?'"));
    ASSERT_TRUE(await_box("[Help Message]"));
    ASSERT_EQ(term_->resize(40, 12), "");
    ASSERT_TRUE(await("the part of the help screen that fits", [&](const PaneText& s) {
        return s.width() == 40 && shows_part_of(s, help);
    })) << "instead of the part that fits of\n" << help.dump();
    ASSERT_TRUE(expect_waiting());
    const PaneText& s = screen_;
    // The title window's top border from its corner to the terminal's edge.
    EXPECT_EQ(s.text(0, 19, 21), "┌────────────────────") << s.dump();
    // The usage text is cut at column 40; the next row holds its own line, not the rest
    // of this one.
    EXPECT_EQ(s.text(8, 2, 10), "Usage: tvr") << s.dump();
    EXPECT_EQ(s.row(8), trim_right(" │" + kUsageLine.substr(0, 38))) << s.dump();
    EXPECT_EQ(s.text(9, 2, 28), "-s XXX is the search string.") << s.dump();
    press_any_key();
    ASSERT_NO_FATAL_FAILURE(expect_ended(0));
}

// A whole run with the output directory typed at its prompt, at every size that starts in
// screen mode.
TEST_F(TerminalTest, RunAtEveryTerminalSize) {
    dir_.write("A.TXT", "foo foo\n");
    dir_.write("B.TXT", "a foo b\n");
    PaneText prompt, typed, finished;
    for (const TerminalSize& size : kSizes) {
        SCOPED_TRACE(describe(size));
        remove_directory("OUT");
        ASSERT_NO_FATAL_FAILURE(start("-sfoo -rbar '*.TXT'", size));
        ASSERT_TRUE(await_layout("the directory prompt", [](const PaneText& s) {
            return trim_right(s.text(14, 3, 75)) == kDirectoryPrompt;
        }, prompt));
        term_->type("OUT");
        ASSERT_TRUE(await_layout("the typed directory", [](const PaneText& s) {
            return trim_right(s.text(15, 14, 64)) == "OUT";
        }, typed));
        term_->press("Enter");
        ASSERT_TRUE(await_layout("the exit box", [](const PaneText& s) {
            return s.text(21, 33, 14) == "[Exit Message]";
        }, finished));
        ASSERT_TRUE(expect_waiting());
        EXPECT_EQ(dir_.list("OUT"), (std::vector<std::string>{"A.TXT", "B.TXT"}));
        press_any_key();
        ASSERT_NO_FATAL_FAILURE(expect_ended(0, {"Total: 3 replacements in 2 of 2 files."}));
        EXPECT_EQ(dir_.read("OUT/A.TXT"), "bar bar\n");
        EXPECT_EQ(dir_.read("OUT/B.TXT"), "a bar b\n");
    }
    EXPECT_EQ(work_text(finished), lines({"Output directory does not exist...",
                                          "Creating 'OUT'",
                                          "Search  string is 'foo'.",
                                          "Replace string is 'bar'.",
                                          "There are 2 files to search.",
                                          "",
                                          "Searching file -->A.TXT              2 replacements",
                                          "Searching file -->B.TXT              1 replacement"},
                                         11))
        << finished.dump();
}

// The terminal changes size at a prompt: each time the whole screen is drawn again for the
// new size (text that another process wrote over it is gone), and typing goes on where it
// was. Back at 80x25 the screen is the one before the changes.
TEST_F(TerminalTest, ResizesAtAPromptRedrawTheScreen) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    ASSERT_TRUE(await_prompt(kSearchPrompt));
    term_->type("foo");
    ASSERT_TRUE(await_answer(15, "foo"));
    const PaneText unchanged = screen_;
    // The answer's field from column 15, as far as the terminal reaches.
    const auto answer = [](const PaneText& s) { return trim_right(s.text(15, 15, std::min(63, s.width() - 15))); };
    for (const TerminalSize& size : {TerminalSize{60, 20}, TerminalSize{100, 30}, kLayoutSize}) {
        SCOPED_TRACE(describe(size));
        term_->write_to_terminal("\0337\033[11;5Hwritten over\0338");
        ASSERT_TRUE(await("the text written over the screen", [](const PaneText& s) {
            return s.text(10, 4, 12) == "written over";
        }));
        ASSERT_EQ(term_->resize(size.cols, size.rows), "");
        ASSERT_TRUE(await("the screen drawn again at " + describe(size), [&](const PaneText& s) {
            return shows_part_of(s, unchanged, true);
        })) << "instead of the part that fits of\n" << unchanged.dump();
        term_->type("x");
        ASSERT_TRUE(await("the typed x", [&](const PaneText& s) {
            return answer(s) == "foox" && s.cursor_row == 15 && s.cursor_col == 19;
        }));
        term_->press("BSpace");
        ASSERT_TRUE(await("the answer without the x", [&](const PaneText& s) {
            return shows_part_of(s, unchanged, true);
        })) << "instead of the part that fits of\n" << unchanged.dump();
    }
    EXPECT_TRUE(screen_.same_as(unchanged)) << screen_.dump() << "instead of\n" << unchanged.dump();
    term_->press("Escape");
    ASSERT_TRUE(await_box("[Exit Message]"));
    expect_box("[Exit Message]", "Normal Completion.");
    press_any_key();
    ASSERT_NO_FATAL_FAILURE(expect_ended(0));
}

// Screen mode only where the layout can be drawn: a terminal description that cannot
// place the cursor, or a terminal smaller than 80x24, runs in line mode (the transcript
// on the terminal, no key waited for). Without an alternate screen (vt100, vt220) the
// screen is cleared at the end, the cursor at the top, instead of keeping the last frame.
TEST_F(TerminalTest, ScreenModeOnlyWhereTheLayoutCanBeDrawn) {
    dir_.write("A.TXT", "foo foo\n");
    enum Mode { Line, Screen, ScreenThenCleared };
    struct Case {
        std::string term;  // the program's TERM; empty for the pane's own
        TerminalSize size;
        Mode mode;
    };
    const Case cases[] = {
        {"dumb", kLayoutSize, Line},
        {"", {60, 20}, Line},
        {"", {79, 25}, Line},
        {"", {80, 23}, Line},
        {"", {80, 24}, Screen},
        {"vt100", kLayoutSize, ScreenThenCleared},
        {"vt220", kLayoutSize, ScreenThenCleared},
    };
    const std::string command = "\"$TVR\" -sfoo -rbar -oOUT A.TXT; echo \"exit=$?\"";
    const std::vector<std::string> transcript = {"Output directory does not exist...",
                                                 "Creating 'OUT'",
                                                 "Search  string is 'foo'.",
                                                 "Replace string is 'bar'.",
                                                 "There is 1 file to search.",
                                                 "",
                                                 "Searching file -->A.TXT              2 replacements"};
    const auto run = [&](const Case& c) {
        SCOPED_TRACE((c.term.empty() ? "xterm-256color" : c.term) + " at " + describe(c.size));
        remove_directory("OUT");
        const std::string env = c.term.empty() ? "" : "TERM=" + c.term;
        ASSERT_NO_FATAL_FAILURE(launch("-sfoo -rbar -oOUT A.TXT", c.size, env));
        if (c.mode == Line) {
            ASSERT_TRUE(await("the shell after the run", [](const PaneText& s) {
                for (int r = 0; r + 1 < s.height(); ++r)
                    if (is_exit_line(s.row(r)) && s.row(r + 1) == "$") return true;
                return false;
            }));
            std::vector<std::string> shown = {"$ echo before-marker", "before-marker",
                                              "$ " + env + (env.empty() ? "" : " ") + command};
            shown.insert(shown.end(), transcript.begin(), transcript.end());
            for (const char* line : {"[Exit Message] Normal Completion.", "exit=0", "$"}) shown.push_back(line);
            EXPECT_EQ(screen_.rows() + "\n", lines(shown, screen_.height())) << screen_.dump();
            EXPECT_FALSE(screen_.alternate);
        } else {
            ASSERT_TRUE(await_box("[Exit Message]"));
            EXPECT_EQ(screen_.alternate, c.mode == Screen) << screen_.dump();
            EXPECT_TRUE(has_frame(screen_, 7, 1, 19, 79));
            EXPECT_EQ(work_text(screen_), lines(transcript, 11)) << screen_.dump();
            ASSERT_TRUE(expect_waiting());
            press_any_key();
            const std::string total = "Total: 2 replacements in 1 of 1 file.";
            if (c.mode == Screen) {
                ASSERT_NO_FATAL_FAILURE(expect_ended(0, {total}));
            } else {
                // The screen is cleared, and the total line is the first on it.
                ASSERT_TRUE(await("the cleared screen", [](const PaneText& s) { return is_exit_line(s.row(1)); }));
                ASSERT_TRUE(await("the prompt", [](const PaneText& s) { return s.row(2) == "$"; }));
                EXPECT_EQ(screen_.rows() + "\n", lines({total, "exit=0", "$"}, screen_.height())) << screen_.dump();
                EXPECT_FALSE(screen_.alternate);
                EXPECT_EQ(screen_.cursor_row, 2) << screen_.dump();
                EXPECT_EQ(screen_.cursor_col, 2) << screen_.dump();
            }
        }
        EXPECT_EQ(dir_.read("OUT/A.TXT"), "bar bar\n");
    };
    for (const Case& c : cases) EXPECT_NO_FATAL_FAILURE(run(c));
}

// A list of files typed at the terminal, which is standard input, ends at Ctrl-D: the run
// is in line mode, since the screen would read its keys there, and a prompt finds the end
// of input instead of waiting at the terminal again.
TEST_F(TerminalTest, ListFromTheTerminalRunsInLineMode) {
    dir_.write("A.TXT", "foo foo\n");
    struct Case {
        std::string args;
        std::vector<std::string> shown;  // rows that follow the typed list, in order
        int status;
    };
    const Case cases[] = {
        {"--files-from=- -n -sfoo -rbar -oOUT",
         {"There is 1 file to search.", "", "Searching file -->A.TXT              2 replacements"}, 0},
        {"--files-from=- -n -rbar -oOUT",
         {"Please specify a SEARCH string...", "search for:", "[Error Message] End of input before an answer."}, 1},
    };
    const auto run = [&](const Case& c) {
        SCOPED_TRACE(c.args);
        remove_directory("OUT");
        ASSERT_NO_FATAL_FAILURE(launch(c.args));
        term_->type("A.TXT");
        term_->press("Enter");
        ASSERT_TRUE(await("the typed name", [&](const PaneText& s) { return s.row(2 + command_rows_) == "A.TXT"; }));
        term_->press("C-d");
        ASSERT_TRUE(await("the shell after the run", [](const PaneText& s) {
            for (int r = 0; r + 1 < s.height(); ++r)
                if (is_exit_line(s.row(r)) && s.row(r + 1) == "$") return true;
            return false;
        }));
        EXPECT_FALSE(screen_.alternate);
        std::vector<std::string> rows;
        for (int r = 0; r < screen_.height(); ++r) rows.push_back(trim_right(screen_.row(r)));
        const auto exit_row = std::find(rows.begin(), rows.end(), "exit=" + std::to_string(c.status));
        ASSERT_NE(exit_row, rows.end()) << screen_.dump();
        const std::vector<std::string> before_exit(exit_row - std::ptrdiff_t(c.shown.size()), exit_row);
        EXPECT_EQ(before_exit, c.shown) << screen_.dump();
        EXPECT_EQ(dir_.exists("OUT/A.TXT"), c.status == 0);
    };
    for (const Case& c : cases) EXPECT_NO_FATAL_FAILURE(run(c));
}

TEST_F(TerminalTest, RunFromTheCommandLineShowsProgressAndWritesTheCopies) {
    dir_.write("A.TXT", "foo foo\nxx\n");
    dir_.write("B.TXT", "a foo b\n");
    dir_.write("C.TXT", "nothing here\n");
    dir_.write("keep.dat", "foo\n");
    ASSERT_NO_FATAL_FAILURE(start("-sfoo -rbar -oOUT '*.TXT'"));
    ASSERT_NO_FATAL_FAILURE(expect_run_done());
    EXPECT_EQ(dir_.read("A.TXT"), "foo foo\nxx\n");
}

TEST_F(TerminalTest, ErrorBoxWaitsForAKeyAndTheStatusIsOne) {
    struct Case {
        std::string args, typed_files, message;
    };
    const Case cases[] = {
        {"-x", "", "Unknown command line switch '-x'."},
        // Batch mode leaves out the exit box only.
        {"-n -x", "", "Unknown command line switch '-x'."},
        {"-sfoo -rbar -oOUT 'none*.txt'", "", "No files match 'NONE*.TXT'."},
        {"-sfoo -rbar -oOUT", "none*.txt", "No files match 'NONE*.TXT'."},
    };
    const auto run = [&](const Case& c) {
        SCOPED_TRACE("'" + c.args + "'");
        ASSERT_NO_FATAL_FAILURE(start(c.args));
        if (!c.typed_files.empty()) {
            ASSERT_TRUE(await_prompt(kFilesPrompt));
            term_->type(c.typed_files);
            ASSERT_TRUE(await_answer(10, c.typed_files));
            term_->press("Enter");
        }
        ASSERT_TRUE(await_box("[Error Message]"));
        expect_box("[Error Message]", c.message);
        press_any_key();
        ASSERT_NO_FATAL_FAILURE(expect_ended(1));
    };
    for (const Case& c : cases) EXPECT_NO_FATAL_FAILURE(run(c));
}

// -q changes nothing on the screen: the same transcript, and the same total line left
// on the terminal once it is given back.
TEST_F(TerminalTest, QuietChangesNothingOnTheScreen) {
    dir_.write("A.TXT", "foo foo\nxx\n");
    dir_.write("B.TXT", "a foo b\n");
    dir_.write("C.TXT", "nothing here\n");
    ASSERT_NO_FATAL_FAILURE(start("-q -sfoo -rbar -oOUT '*.TXT'"));
    ASSERT_NO_FATAL_FAILURE(expect_run_done());
}

TEST_F(TerminalTest, EveryValueTypedAtThePrompts) {
    dir_.write("A.TXT", "foo foo\nxx\n");
    dir_.write("B.TXT", "a foo b\n");
    dir_.write("C.TXT", "nothing here\n");
    ASSERT_NO_FATAL_FAILURE(start(""));

    ASSERT_TRUE(await_prompt(kSearchPrompt));
    expect_prompt(kSearchPrompt, "search for", "");
    term_->type("fooX");
    ASSERT_TRUE(await_answer(15, "fooX"));
    expect_prompt(kSearchPrompt, "search for", "fooX");
    term_->press("BSpace");
    ASSERT_TRUE(await_answer(15, "foo"));
    EXPECT_EQ(screen_.text(15, 18, 1), " ") << screen_.dump();
    expect_prompt(kSearchPrompt, "search for", "foo");
    term_->press("Enter");

    ASSERT_TRUE(await_prompt(kReplacePrompt));
    expect_prompt(kReplacePrompt, "replace with", "");
    term_->type("bar");
    ASSERT_TRUE(await_answer(17, "bar"));
    expect_prompt(kReplacePrompt, "replace with", "bar");
    term_->press("Enter");

    // Enter on an empty field is no answer: the next character still lands in the same
    // field, and nothing else on the screen has changed.
    ASSERT_TRUE(await_prompt(kFilesPrompt));
    expect_prompt(kFilesPrompt, "files", "");
    const PaneText empty_field = screen_;
    term_->press("Enter");
    term_->type("*");
    ASSERT_TRUE(await_answer(10, "*"));
    for (int r = 0; r < PaneText::kRows; ++r) {
        if (r == 15) continue;
        EXPECT_EQ(screen_.row(r), empty_field.row(r)) << "row " << r << "\n" << screen_.dump();
    }
    expect_prompt(kFilesPrompt, "files", "*");
    term_->type(".TXT");
    ASSERT_TRUE(await_answer(10, "*.TXT"));
    term_->press("Enter");

    ASSERT_TRUE(await_prompt(kDirectoryPrompt));
    expect_prompt(kDirectoryPrompt, "Directory", "");
    term_->type("OUT");
    ASSERT_TRUE(await_answer(14, "OUT"));
    expect_prompt(kDirectoryPrompt, "Directory", "OUT");
    term_->press("Enter");

    ASSERT_NO_FATAL_FAILURE(expect_run_done());
}

TEST_F(TerminalTest, EscAtAnyPromptIsANormalCompletionAtOnce) {
    struct Case {
        std::string args, prompt, label;
        bool exit_box;
    };
    const Case cases[] = {
        {"", kSearchPrompt, "search for", true},
        {"-sfoo", kReplacePrompt, "replace with", true},
        {"-n -sfoo", kReplacePrompt, "replace with", false},
        {"-sfoo -rbar", kFilesPrompt, "files", true},
        {"-sfoo -rbar A.TXT", kDirectoryPrompt, "Directory", true},
    };
    dir_.write("A.TXT", "foo\n");
    const auto run = [&](const Case& c) {
        SCOPED_TRACE("'" + c.args + "'");
        ASSERT_NO_FATAL_FAILURE(start(c.args));
        ASSERT_TRUE(await_prompt(c.prompt));
        term_->type("ab");
        ASSERT_TRUE(await_answer(3 + cells_of(c.label) + 2, "ab"));
        const auto pressed = Clock::now();
        term_->press("Escape");
        // A lone Esc is told from the start of a key's sequence within 25 ms, far below
        // the second a terminal's default wait would take.
        const auto quick = std::chrono::milliseconds(800);
        if (c.exit_box) {
            ASSERT_TRUE(await_box("[Exit Message]"));
            EXPECT_LT(Clock::now() - pressed, quick);
            expect_box("[Exit Message]", "Normal Completion.");
            press_any_key();
            ASSERT_NO_FATAL_FAILURE(expect_ended(0));
        } else {
            ASSERT_NO_FATAL_FAILURE(expect_ended(0));
            EXPECT_LT(Clock::now() - pressed, quick);
        }
        EXPECT_EQ(dir_.list("."), std::vector<std::string>{"A.TXT"});
    };
    for (const Case& c : cases) EXPECT_NO_FATAL_FAILURE(run(c));
}

// Keys without a character leave the answer alone, also those whose sequence the
// terminal's description does not list (tmux sends Home as ESC [ 1 ~, which the
// xterm-256color entry lacks): only Esc pressed alone ends a prompt.
TEST_F(TerminalTest, KeysWithoutACharacterChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(start("-sfoo"));
    ASSERT_TRUE(await_prompt(kReplacePrompt));
    term_->type("ab");
    ASSERT_TRUE(await_answer(17, "ab"));
    for (const char* key : {"Home", "End", "Up", "Left", "F1", "F12", "NPage", "IC", "DC", "M-x"}) term_->press(key);
    term_->type("c");
    ASSERT_TRUE(await_answer(17, "abc"));
    expect_prompt(kReplacePrompt, "replace with", "abc");
    term_->press("Escape");
    ASSERT_TRUE(await_box("[Exit Message]"));
    press_any_key();
    ASSERT_NO_FATAL_FAILURE(expect_ended(0));
}

// The terminal's interrupt and quit keys end the run at once, with no box, with 128 plus
// the signal's number, and the shell's screen back.
TEST_F(TerminalTest, InterruptAndQuitKeysEndTheRunAtOnce) {
    struct Case {
        std::string key;
        int status;
    };
    const Case cases[] = {{"C-c", 128 + 2}, {"C-\\", 128 + 3}};
    const auto run = [&](const Case& c) {
        SCOPED_TRACE(c.key);
        ASSERT_NO_FATAL_FAILURE(start(""));
        ASSERT_TRUE(await_prompt(kSearchPrompt));
        term_->type("ab");
        ASSERT_TRUE(await_answer(15, "ab"));
        term_->press(c.key);
        ASSERT_NO_FATAL_FAILURE(expect_ended(c.status));
    };
    for (const Case& c : cases) EXPECT_NO_FATAL_FAILURE(run(c));
}

// A signal sent to the program (not to the shell: a hangup would end that too) while it
// copies a large file ends the run at the next check: the terminal comes back as it was,
// the status is 128 plus the signal's number, the copy finished before it stays and the
// unfinished one is gone, under its own name and any temporary one. Killed by the signal
// instead, the program would show the same status but leave the terminal on the
// alternate screen.
TEST_F(TerminalTest, SignalDuringALongCopyEndsTheRunAndGivesTheTerminalBack) {
    // The copy of the 2 GiB file takes room on disk until it is removed.
    if (free_gib() < 6) GTEST_SKIP() << "less than 6 GiB free";
    dir_.write("A.TXT", "foo first\n");
    ASSERT_NO_FATAL_FAILURE(sparse_file("BIG.TXT", off_t(2) << 30, "foo"));
    const auto run = [&](int sig) {
        SCOPED_TRACE(strsignal(sig));
        remove_directory("OUT");
        ASSERT_NO_FATAL_FAILURE(start("-n -sfoo -rbar -oOUT '*.TXT'"));
        const std::string copying = lines({"Will not pause after completion... (Batch Mode).",
                                           "Output directory does not exist...",
                                           "Creating 'OUT'",
                                           "Search  string is 'foo'.",
                                           "Replace string is 'bar'.",
                                           "There are 2 files to search.",
                                           "",
                                           "Searching file -->A.TXT              1 replacement",
                                           "Searching file -->BIG.TXT"},
                                          11);
        ASSERT_TRUE(await("the copy of BIG.TXT under way", [&](const PaneText& s) { return work_text(s) == copying; }));
        const int pid = term_->child_running(program_);
        ASSERT_GT(pid, 0) << "the program's process is not found";
        ASSERT_EQ(::kill(pid, sig), 0) << std::strerror(errno);
        ASSERT_NO_FATAL_FAILURE(expect_ended(128 + sig));
        EXPECT_EQ(dir_.list("OUT"), std::vector<std::string>{"A.TXT"});
        EXPECT_EQ(dir_.read("OUT/A.TXT"), "bar first\n");
    };
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) EXPECT_NO_FATAL_FAILURE(run(sig));
}

// A terminal that goes away while the program waits at a prompt ends the run, also when
// no hangup signal reaches the program (it runs in a session of its own here): it must
// neither wait for ever nor spin.
TEST_F(TerminalTest, TerminalThatGoesAwayEndsTheRun) {
    ASSERT_NO_FATAL_FAILURE(open_terminal());
    const std::string marker = "-sgone" + std::to_string(::getpid());
    term_->type("setsid -w \"$TVR\" " + marker + "; echo \"exit=$?\"");
    term_->press("Enter");
    ASSERT_TRUE(await_prompt(kReplacePrompt));
    // The program's process, found by its unusual argument.
    pid_t pid = 0;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* e = readdir(proc)) {
            std::ifstream in("/proc/" + std::string(e->d_name) + "/cmdline", std::ios::binary);
            const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (cmdline.find(marker + '\0') != std::string::npos && cmdline.find("setsid") == std::string::npos)
                pid = pid_t(std::atoi(e->d_name));
        }
        closedir(proc);
    }
    ASSERT_GT(pid, 0);
    term_.reset();  // the tmux server and its terminal go away
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (::kill(pid, 0) == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(::kill(pid, 0), 0) << "the program is still running without its terminal";
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
}

TEST_F(TerminalTest, WindowsInTheirColours) {
    ASSERT_NO_FATAL_FAILURE(start(""));
    ASSERT_TRUE(await_prompt(kSearchPrompt));
    term_->type("f");
    ASSERT_TRUE(await("the typed f", [](const PaneText& s) { return s.text(15, 15, 1) == "f"; }, true));
    const PaneText& s = screen_;
    const int name = 20 + int(s.text(1, 20, 40).find('T'));

    struct Case {
        int row, col;
        const char* what;
        const char* colours;
    };
    const Case cases[] = {
        {0, 19, "title window corner", "bright red on magenta"},
        {0, 40, "title window top edge", "bright red on magenta"},
        {3, 19, "title window left edge", "bright red on magenta"},
        {5, 60, "title window corner", "bright red on magenta"},
        {1, name, "program name", "bright white on magenta"},
        {7, 1, "work window corner", "bright white on red"},
        {7, 40, "work window top edge", "bright white on red"},
        {10, 79, "work window right edge", "bright white on red"},
        {19, 79, "work window corner", "bright white on red"},
        {13, 2, "input window corner", "bright white on green"},
        {16, 78, "input window corner", "bright white on green"},
        {14, 3, "prompt", "bright white on green"},
        {15, 3, "label", "bright white on green"},
        {15, 15, "typed character", "bright white on green"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(s.style(c.row, c.col)), c.colours)
            << c.what << " at row " << c.row << " column " << c.col << "\n"
            << s.dump();

    term_->press("Escape");
    ASSERT_TRUE(await_box("[Exit Message]"));
    press_any_key();
    ASSERT_NO_FATAL_FAILURE(expect_ended(0));
}

// A long file shows how far it has come in its count column until its count covers
// that; the finished screen is the designed one.
TEST_F(TerminalTest, LongFileShowsAPercentageBeforeItsCount) {
    // On one processor the terminal itself shares it with every other one-processor
    // case, and may not draw in time to be seen; the run's own thread showing the
    // percentage is checked in memory with one thread.
    if (std::getenv("TVR_TEST_CPUS")) GTEST_SKIP() << "tmux shares the one processor and may not be drawn in time";
    // Large enough to take a few seconds however fast the machine, so that the
    // percentage, shown after half a second, stays up long enough to be seen.
    if (free_gib() < 8) GTEST_SKIP() << "less than 8 GiB free";
    const std::string big = dir_.path() + "/BIG.TXT";
    ASSERT_EQ(std::system(("yes 'foo and more text' | head -c 3G > " + big).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(start("-sfoo -rbar -oOUT BIG.TXT"));
    int row = -1;
    std::string seen;
    ASSERT_TRUE(await("a percentage on the progress line", [&](const PaneText& s) {
        for (int r = 8; r <= 18; ++r) {
            const std::string text = s.text(r, 2, 37);
            if (text.rfind("Searching file -->BIG.TXT       ", 0) == 0 && text.substr(34, 1) == "%") {
                row = r;
                seen = text;
                return true;
            }
        }
        return false;
    }));
    EXPECT_NE(seen.find_first_of("0123456789"), std::string::npos) << seen;
    ASSERT_TRUE(await_box("[Exit Message]", 240));  // the sanitizers' build takes a while
    EXPECT_EQ(trim_right(screen_.text(row, 2, 77)), "Searching file -->BIG.TXT       178956971 replacements")
        << screen_.dump();
    term_->press("Enter");
    ASSERT_NO_FATAL_FAILURE(expect_ended(0, {"Total: 178956971 replacements in 1 of 1 file."}));
    unlink(big.c_str());
}

}  // namespace
}  // namespace tvr::e2e
