// What the window kit needs from a terminal: a place to show the cell grid, keys, and
// in line mode the three standard streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kit/cell_grid.h"
#include "kit/marked_text.h"

namespace tvr {

// One thing the user did.
struct InputEvent {
    enum Kind { Key, MouseLeftUp, MouseRightUp, MouseMove };
    Kind kind = Key;
    std::uint16_t code = 0;  // key code: character in the low byte, scan code in the high byte
};

// Called again and again while a backend waits for the user; it may end the run.
using WaitPoll = std::function<void()>;

// What reading one line of standard input came to.
struct LineRead {
    enum Status {
        Line,     // a line, also a last one without its line feed
        End,      // the end of input before any byte of a line
        TooLong,  // more bytes before the line end than were asked for at most
        Failed    // the system refused the read: error_number says why
    };
    Status status = Line;
    int error_number = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Line mode: nothing is drawn; text goes through the standard streams.
    virtual bool line_mode() const = 0;
    virtual int rows() const = 0;
    virtual int cols() const = 0;
    virtual bool monochrome() const = 0;
    // False when blinking text is not wanted (NO_COLOR).
    virtual bool blink() const { return true; }
    // The terminal shows UTF-8: data may be drawn as its characters.
    virtual bool utf8_locale() const { return false; }
    // Standard output is a terminal that colours are wanted on (no NO_COLOR).
    virtual bool colour_output() const { return false; }
    // The same for standard error, where a review's questions go in line mode.
    virtual bool colour_error() const { return false; }
    virtual bool cursor_hidden() const { return false; }
    virtual void initial_cursor(int& row, int& col) const { row = col = 0; }
    // What the screen shows when the program starts; a terminal cannot be read back,
    // so its grid starts blank.
    virtual void initial_cells(CellGrid&) const {}

    // Shows the grid and the cursor; without force the backend may wait a little.
    virtual void present(const CellGrid& grid, int cursor_row, int cursor_col, bool force) = 0;
    // Waits for one key or mouse action.
    virtual InputEvent read_input(const WaitPoll& poll) = 0;
    virtual bool enable_mouse() { return false; }
    virtual void bell() {}
    virtual void show_cursor() {}

    // Line mode streams.
    virtual void write_output(const MarkedText& text) = 0;  // standard output
    // Standard output takes every byte as it is (a pipe or a file): what goes there need
    // not say which of its bytes are data.
    virtual bool output_as_is() const { return false; }
    virtual void write_error(const MarkedText& text) = 0;   // standard error
    // Writes what standard output still holds back; the system's reason (an errno) once
    // a write to it has failed, 0 while all is well.
    virtual int flush_output() { return 0; }
    // One line from standard input into line, without its line end (a line feed, and a
    // carriage return right before it), of at most limit bytes. Memory stays bounded by
    // the limit, whatever the input; poll runs while it waits.
    virtual LineRead read_line(std::string& line, std::size_t limit, const WaitPoll& poll) = 0;
    // Standard input was read to its end as data of the run (a list of files): a line
    // asked for from now on finds the end of input at once, even on a terminal, which
    // would otherwise wait for more.
    virtual void input_used_up() {}

    // Called with the screen as the run left it, just before the saved screen goes back,
    // and with the screen and cursor given back at the end.
    virtual void before_restore(const CellGrid&) {}
    virtual void restored(const CellGrid&, int, int) {}
    // Gives the terminal back as it was before the program started.
    virtual void leave() = 0;
};

// Whether the value of NO_COLOR (null when it is not set) asks for no colour and no
// blinking: any value but the empty one does. A backend that is asked so reports a
// monochrome display without blink.
bool no_color_requested(const char* value);

}  // namespace tvr
