// A real terminal for whole runs of the programs: a tmux server of its own with one pane
// (80x25 unless asked otherwise) running a plain shell, driven with send-keys and read
// with capture-pane.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/process.h"

namespace tvr::e2e {

// The colours of one cell as the terminal holds them: colour numbers 0-15 (8-15 the
// bright ones) or higher from the 256-colour palette, -1 for the terminal's default.
struct CellStyle {
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool blink = false;
};

// "bright white on red", "red on magenta": a bold foreground counts as bright, as an
// eight-colour terminal shows it.
std::string describe(const CellStyle& style);

// One capture of the pane.
class PaneText {
public:
    // The size the programs' layout is made for, and the pane's unless asked otherwise.
    static constexpr int kRows = 25;
    static constexpr int kCols = 80;

    PaneText(int rows = kRows, int cols = kCols);

    int height() const { return rows_; }
    int width() const { return cols_; }
    // U+0000 outside the pane.
    char32_t cell(int row, int col) const;
    // `length` cells from (row, col) as UTF-8.
    std::string text(int row, int col, int length) const;
    // A whole row as UTF-8 without its trailing blanks.
    std::string row(int r) const;
    // Every row as row() gives it, joined with '\n'.
    std::string rows() const;
    // The same size, characters, cursor and screen in use.
    bool same_as(const PaneText& other) const;
    // Only filled in by a coloured capture.
    const CellStyle& style(int row, int col) const;

    // The screen with row and column numbers, the cursor and the screen in use: what a
    // failure message shows.
    std::string dump() const;

    // Reads capture-pane output, with its SGR sequences when `coloured`: a first line
    // "CURSOR_X CURSOR_Y ALTERNATE WIDTH HEIGHT", then the pane's rows.
    void parse(const std::string& captured, bool coloured);

    int cursor_row = -1;
    int cursor_col = -1;
    bool alternate = false;  // the terminal's alternate screen is in use

private:
    int rows_, cols_;
    std::vector<std::u32string> cells_;
    std::vector<std::vector<CellStyle>> styles_;
};

class TmuxTerminal {
public:
    // The tmux program found on PATH; empty when there is none.
    static std::string find_tmux();

    // Starts the server and its shell in a pane of `cols` x `rows` in `dir` with
    // TERM=xterm-256color, LANG=C.UTF-8, the prompt "$ " and TVR set to `program`, so
    // command lines stay short whatever the program's path.
    TmuxTerminal(const std::string& tmux, const std::string& dir, const std::string& program,
                 int cols = PaneText::kCols, int rows = PaneText::kRows);
    ~TmuxTerminal();
    TmuxTerminal(const TmuxTerminal&) = delete;
    TmuxTerminal& operator=(const TmuxTerminal&) = delete;

    // Empty when the server and its pane are up as asked.
    const std::string& error() const { return error_; }

    // Literal text, as typed.
    void type(const std::string& text);
    // A key by tmux's name for it: Enter, BSpace, Escape...
    void press(const std::string& key);

    // Makes the pane `cols` x `rows`, as a user dragging the terminal's corner would: the
    // processes in the pane get SIGWINCH. Empty when the pane has the new size, else
    // what went wrong.
    std::string resize(int cols, int rows);

    // The process id of the shell's child that runs `program` (the file it was started
    // from), or -1 when there is none.
    int child_running(const std::string& program);

    // Bytes written straight to the pane's terminal, as a background job's output would
    // land on the screen, unknown to the program that is drawing there.
    void write_to_terminal(const std::string& bytes);

    PaneText capture(bool coloured = false);
    // Captures until `ready` holds or `seconds` pass; the last capture is left in `last`.
    bool wait_for(const std::function<bool(const PaneText&)>& ready, PaneText& last, bool coloured = false,
                  double seconds = 10);

private:
    test::ProcessResult run_tmux(const std::vector<std::string>& args);
    // One of tmux's formats for the pane, such as "#{pane_pid}".
    std::string pane_value(const std::string& format);

    std::string tmux_;
    std::string socket_;
    std::string socket_path_;
    std::string error_;
};

}  // namespace tvr::e2e
