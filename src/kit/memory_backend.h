// A backend with no terminal: scripted keys and input lines, captured output. Tests run
// whole runs against it and look at the grid and the streams afterwards.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "kit/backend.h"

namespace tvr {

class MemoryBackend : public Backend {
public:
    // Settings, made before the run starts.
    bool line = false;
    bool mono = false;
    std::string no_color;            // NO_COLOR as the run sees it; empty when not set
    bool utf8 = false;               // a UTF-8 locale
    bool colour = false;             // standard output is a terminal with colours
    bool error_colour = false;       // standard error is a terminal with colours
    bool output_terminal = false;    // line mode: standard output is a terminal
    bool error_terminal = false;     // line mode: standard error is a terminal
    bool mouse = false;
    bool hidden_cursor = false;
    bool keep_frames = false;        // keep the grid of every present call in frames
    int screen_rows = 25;
    int screen_cols = 80;
    int start_row = 24, start_col = 0;
    CellGrid user_screen;            // what the screen showed before; blank when empty
    std::deque<InputEvent> keys;     // what the user presses, in order
    std::deque<std::string> lines;   // line mode: standard input, one line each
    int input_error = 0;             // once the lines run out, reading fails with this errno
    long long fail_output_after = -1;  // standard output fails (disk full) beyond this many bytes

    // What the run did.
    std::string output;                  // standard output
    std::string error;                   // standard error
    std::vector<CellGrid> wait_screens;  // the screen at every key wait
    std::vector<CellGrid> frames;        // with keep_frames: the grid each time it was shown
    CellGrid end_screen;                 // the screen just before the saved one went back
    CellGrid restored_screen;            // the screen given back at the end
    int restored_row = -1, restored_col = -1;
    int bells = 0;
    int keys_read = 0;
    int keys_missing = 0;  // key waits after the script ran out (answered with Esc)
    int line_reads = 0;
    bool left = false;
    bool cursor_shown = false;

    // Adds keys for every byte of text; Enter and Esc written as \r and \x1b.
    void type(const std::string& text);
    void press(std::uint16_t code) { keys.push_back({InputEvent::Key, code}); }

    bool line_mode() const override { return line; }
    int rows() const override { return screen_rows; }
    int cols() const override { return screen_cols; }
    bool monochrome() const override { return mono || no_color_requested(no_color.c_str()); }
    bool blink() const override { return !no_color_requested(no_color.c_str()); }
    bool utf8_locale() const override { return utf8; }
    bool colour_output() const override { return colour; }
    bool colour_error() const override { return error_colour; }
    bool cursor_hidden() const override { return hidden_cursor; }
    void initial_cursor(int& row, int& col) const override {
        row = start_row;
        col = start_col;
    }
    void initial_cells(CellGrid& grid) const override {
        if (user_screen.rows == grid.rows && user_screen.cols == grid.cols) grid = user_screen;
    }
    void present(const CellGrid& grid, int, int, bool force) override;
    InputEvent read_input(const WaitPoll& poll) override;
    bool enable_mouse() override { return mouse; }
    void bell() override { ++bells; }
    void show_cursor() override { cursor_shown = true; }
    void input_used_up() override {
        lines.clear();
        input_error = 0;
    }
    void write_output(const MarkedText& text) override {
        output += output_terminal ? terminal_text(text, utf8) : text.bytes();
    }
    void write_error(const MarkedText& text) override {
        error += error_terminal ? terminal_text(text, utf8) : text.bytes();
    }
    int flush_output() override;
    LineRead read_line(std::string& text, std::size_t limit, const WaitPoll& poll) override;
    void before_restore(const CellGrid& grid) override { end_screen = grid; }
    void restored(const CellGrid& grid, int row, int col) override {
        restored_screen = grid;
        restored_row = row;
        restored_col = col;
    }
    void leave() override { left = true; }

private:
    const CellGrid* shown_ = nullptr;
};

}  // namespace tvr
