// The text-window kit: bordered windows with colours, titles and shadows on a window
// stack over a grid of cells, printf-style output with wrapping and scrolling, centred
// lines, a templated line editor and a key reader. The grid is the screen; a backend
// shows it on a terminal, or keeps it in memory for tests.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/backend.h"
#include "kit/cell_grid.h"
#include "kit/marked_text.h"

namespace tvr {

// Results of the kit's operations.
enum KitResult : int {
    kKitOk = 0,
    kKitEsc = 1,         // window_input: Esc ended the line
    kKitNoWindow = 4,    // no window is open
    kKitBadTemplate = 6  // window_input: the template is malformed
};

struct Window {
    int handle = 0;
    int top = 0, left = 0, bottom = 0, right = 0;
    int style = 0;
    int border = 1;  // 1 with a border, 0 for style 5
    std::uint8_t border_attr = 0, interior_attr = 0, text_attr = 0;
    int row = 0, col = 0;  // text cursor, absolute
    bool has_title = false;
    std::string title;
    std::uint8_t title_attr = 0;
    std::vector<std::pair<int, Cell>> covered;  // grid index and old cell, for close_window
    bool has_shadow = false;
    std::vector<std::pair<int, Cell>> shadowed;

    int in_top() const { return top + border; }
    int in_left() const { return left + border; }
    int in_bottom() const { return bottom - border; }
    int in_right() const { return right - border; }
};

// Failures a test can ask the kit to have, standing in for a machine short of memory.
struct KitFaults {
    bool fail_save = false;
    int fail_open = 0;  // the open_window call (counted from 1) that fails; 0 for none
};

struct Kit {
    Backend* backend = nullptr;
    CellGrid grid;
    bool monochrome = false;
    bool blink = true;   // false: the blink bit of every attribute is dropped
    bool utf8 = false;   // data in UTF-8 may show as its characters
    std::vector<Window> windows;  // the stack; the last one is active
    int next_handle = 1;
    int opens = 0;  // open_window calls so far
    int cursor_row = 0, cursor_col = 0;  // the hardware cursor
    bool cursor_hidden = false;
    int cursor_start_line = 6, cursor_end_line = 7;
    bool mouse_present = false;
    int mouse_level = 0;
    WaitPoll poll;  // run while waiting for a key
    KitFaults faults;
};

// The thirteen characters of a border style: four corners and edges in the order
// top-left, top, top-right, left, right, bottom-left, bottom, bottom-right, then the
// crossing and the left, right, top and bottom tees.
const std::uint8_t* border_chars(int style);

// The attribute a monochrome display shows for a colour attribute.
std::uint8_t monochrome_attribute(std::uint8_t attr);

// Takes the screen's size and kind (colours, blink, UTF-8) from the backend; comes
// before every other call. Returns 1 for a monochrome display, 0 for colour.
int init_video(Kit& kit, Backend& backend);
void read_cursor(const Kit& kit, int& row, int& col);
void set_cursor(Kit& kit, int row, int col);
void show_cursor(Kit& kit);
// A copy of every cell of the screen, or none when the kit cannot keep one.
std::optional<std::vector<Cell>> save_screen(Kit& kit);
// Writes every cell back from the copy, then lets the copy go.
void restore_screen(Kit& kit, std::optional<std::vector<Cell>>& saved);

int init_mouse(Kit& kit);
void set_mouse_level(Kit& kit, int level);
void hide_mouse(Kit& kit);

// Opens a window and makes it active; returns its handle, or 0.
int open_window(Kit& kit, int top, int left, int bottom, int right, int style,
                std::uint8_t border_attr, std::uint8_t interior_attr);
int close_window(Kit& kit);
void set_window_title(Kit& kit, const std::string& text, int placement, std::uint8_t attr);
int window_puts(Kit& kit, const std::string& text);
// Writes data (a name, a search text, a typed answer): every byte is shown as its glyph
// (in a UTF-8 locale, a one-column UTF-8 character as itself, in one cell) and none of
// them acts on the window; it wraps and scrolls by cells as text does.
int window_put_data(Kit& kit, const std::string& bytes);
// Writes text whose pieces are the program's own or data, each as its kind asks.
int window_put_marked(Kit& kit, const MarkedText& text);
int window_printf(Kit& kit, const char* format, ...) __attribute__((format(printf, 2, 3)));
int window_vprintf(Kit& kit, const char* format, va_list args);
void center_line(Kit& kit, int row, std::uint8_t attr, const std::string& text);
// Draws text on one row of the active window's interior (from 0) from interior column
// col on, in attr, cut at the interior's right edge, without moving the cursor: every
// byte is drawn as its glyph, data as window_put_data draws it, and none acts on the
// window. The number of cells drawn.
int window_put_row(Kit& kit, int row, int col, std::uint8_t attr, const MarkedText& text);
void shadow_window(Kit& kit, std::uint8_t attr);

// Reads one line under a template into buffer; returns 0 (Enter), 1 (Esc), 4 or 6.
// The typed bytes are echoed as data; the template's positions count cells.
int window_input(Kit& kit, std::string& buffer, const std::string& template_text);
// Waits for one key; mouse buttons become Enter and Esc when a mouse is on.
std::uint16_t read_key(Kit& kit);

// Draws text at the active window's cursor, on its row only and clipped to the
// interior, without moving the cursor and without copying it to standard output: a
// passing note (how far a long file has come) that the next text written there covers.
void window_overlay(Kit& kit, const std::string& text);

// Lets the backend show what changed since it last drew, when it is time to.
void kit_tick(Kit& kit);

Window* active_window(Kit& kit);

// Key codes as the PC keyboard reports them: the scan code in the high byte, the
// character (0 for a key without one) in the low byte.
constexpr std::uint16_t kKeyEnter = 0x1C0D;
constexpr std::uint16_t kKeyEsc = 0x011B;
constexpr std::uint16_t kKeyBackspace = 0x0E08;
constexpr std::uint16_t kKeyTab = 0x0F09;
constexpr std::uint16_t kKeyUp = 0x4800;
constexpr std::uint16_t kKeyDown = 0x5000;
constexpr std::uint16_t kKeyLeft = 0x4B00;
constexpr std::uint16_t kKeyRight = 0x4D00;
constexpr std::uint16_t kKeyHome = 0x4700;
constexpr std::uint16_t kKeyEnd = 0x4F00;
constexpr std::uint16_t kKeyPageUp = 0x4900;
constexpr std::uint16_t kKeyPageDown = 0x5100;
constexpr std::uint16_t kKeyInsert = 0x5200;
constexpr std::uint16_t kKeyDelete = 0x5300;
constexpr std::uint16_t kKeyF1 = 0x3B00;  // F2 to F10 follow, one scan code apart
constexpr std::uint16_t kKeyOther = 0x0100;  // any other key without a character

}  // namespace tvr
