// The only file that speaks to curses. Cells are drawn as code page 437 glyphs (Unicode
// in a UTF-8 locale, line-drawing characters and '?' otherwise), or as the character of
// data a cell holds in a UTF-8 locale, in the PC colours.
#define NCURSES_WIDECHAR 1
#include "kit/curses_backend.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "kit/cp437.h"
#include "kit/kit.h"
#include "platform/write_all.h"

// The terminal description's own functions (setupterm, tputs). Last, as it defines a
// macro for every capability name; the one this file uses as a name goes again.
#include <term.h>
#undef bell

namespace tvr {

namespace {

volatile sig_atomic_t g_resized = 0;
std::string g_clear_bytes;  // tputs hands out bytes one by one to a plain function

// The smallest terminal the layout can be drawn on.
constexpr int kLeastRows = 24;
constexpr int kLeastCols = 80;

// A string capability the description has (absent ones are null, or -1 when the name
// is not a string capability).
bool usable_string(const char* cap) { return cap && cap != reinterpret_cast<const char*>(-1) && *cap; }

// What the terminal description says about drawing the screen.
struct TerminalTraits {
    bool loaded = false;
    bool addresses_cursor = false;  // cup: any row and column can be reached
    bool alternate_screen = false;  // smcup and rmcup: the user's screen comes back
    int rows = 0, cols = 0;         // the size now, as curses finds it
};

// Reads the description for term on standard output without starting curses on it,
// so that nothing reaches the terminal when screen mode is not to be.
TerminalTraits read_terminal_traits(const char* term) {
    TerminalTraits t;
    int status = 0;
    if (setupterm(term, STDOUT_FILENO, &status) != OK || !cur_term) return t;
    t.loaded = true;
    t.addresses_cursor = usable_string(tigetstr("cup"));
    t.alternate_screen = usable_string(tigetstr("smcup")) && usable_string(tigetstr("rmcup"));
    t.rows = tigetnum("lines");
    t.cols = tigetnum("cols");
    del_curterm(cur_term);
    return t;
}

void note_resize(int) { g_resized = 1; }

constexpr auto kRefreshInterval = std::chrono::milliseconds(30);

// PC colour numbers in the order of the terminal's colour numbers.
constexpr short kAnsiOfPc[8] = {COLOR_BLACK, COLOR_BLUE, COLOR_GREEN, COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class CursesBackend : public Backend {
public:
    CursesBackend(SCREEN* screen, bool clear_at_end) : screen_(screen), clear_at_end_(clear_at_end) {
        utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        no_color_ = no_color_requested(std::getenv("NO_COLOR"));
        colour_ = has_colors() && !no_color_;
        if (colour_) {
            start_color();
            bright_colours_ = COLORS >= 16;
        }
        cbreak();
        noecho();
        nonl();
        intrflush(stdscr, FALSE);
        keypad(stdscr, TRUE);
        meta(stdscr, TRUE);
        set_escdelay(25);
        wtimeout(stdscr, 30);
        leaveok(stdscr, FALSE);
        scrollok(stdscr, FALSE);
        curs_set(1);
        last_draw_ = std::chrono::steady_clock::now() - kRefreshInterval;
    }
    ~CursesBackend() override { leave(); }

    bool line_mode() const override { return false; }
    int rows() const override { return LINES; }
    int cols() const override { return COLS; }
    bool monochrome() const override { return !colour_; }
    bool blink() const override { return !no_color_; }
    bool utf8_locale() const override { return utf8_; }

    void present(const CellGrid& grid, int row, int col, bool force) override {
        if (!screen_) return;
        take_resize();
        if (!force && std::chrono::steady_clock::now() - last_draw_ < kRefreshInterval) return;
        draw(grid, row, col);
    }

    InputEvent read_input(const WaitPoll& poll) override {
        for (;;) {
            const int ch = wgetch(stdscr);
            if (ch == ERR) {
                // No key in time, or no terminal any more: one that has gone away ends
                // the run as its hangup signal would, had it come.
                if (terminal_gone()) raise(SIGHUP);
                poll();
                if (take_resize() && last_) draw(*last_, last_row_, last_col_);
                continue;
            }
            if (ch == KEY_RESIZE) {
                full_redraw_ = true;
                if (last_) draw(*last_, last_row_, last_col_);
                continue;
            }
            if (ch == KEY_MOUSE) {
                MEVENT ev;
                if (getmouse(&ev) != OK) continue;
                if (ev.bstate & BUTTON1_RELEASED) return {InputEvent::MouseLeftUp, 0};
                if (ev.bstate & BUTTON3_RELEASED) return {InputEvent::MouseRightUp, 0};
                return {InputEvent::MouseMove, 0};
            }
            if (ch == 27 && sequence_follows()) return {InputEvent::Key, 0x0100};
            return {InputEvent::Key, key_code(ch)};
        }
    }

    bool enable_mouse() override {
        const mmask_t want = BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON3_PRESSED | BUTTON3_RELEASED;
        mouseinterval(0);
        return mousemask(want, nullptr) != 0;
    }

    void bell() override { beep(); }
    void show_cursor() override { curs_set(1); }

    // Once the terminal has been given back, the standard streams are ordinary streams
    // again: what a run leaves there goes after the user's own lines.
    void write_output(const MarkedText& text) override {
        if (screen_) return;
        write_all(STDOUT_FILENO, ::isatty(STDOUT_FILENO) == 1 ? terminal_text(text, utf8_) : text.bytes());
    }
    void write_error(const MarkedText& text) override {
        if (screen_) return;
        write_all(STDERR_FILENO, ::isatty(STDERR_FILENO) == 1 ? terminal_text(text, utf8_) : text.bytes());
    }
    LineRead read_line(std::string&, std::size_t, const WaitPoll&) override { return {LineRead::End}; }

    // Without an alternate screen, the last frame would stay on the user's terminal
    // over what it showed before: the screen is cleared instead, the cursor at the top.
    void leave() override {
        if (!screen_) return;
        mousemask(0, nullptr);
        curs_set(1);
        endwin();
        if (clear_at_end_) clear_terminal();
        delscreen(screen_);
        screen_ = nullptr;
    }

private:
    static std::uint16_t key_code(int ch) {
        switch (ch) {
        case '\r':
        case '\n':
        case KEY_ENTER:
            return kKeyEnter;
        case 127:
        case 8:
        case KEY_BACKSPACE:
            return kKeyBackspace;
        case 27:
            return kKeyEsc;
        case 9:
            return kKeyTab;
        case KEY_UP:
            return kKeyUp;
        case KEY_DOWN:
            return kKeyDown;
        case KEY_LEFT:
            return kKeyLeft;
        case KEY_RIGHT:
            return kKeyRight;
        case KEY_HOME:
            return kKeyHome;
        case KEY_END:
            return kKeyEnd;
        case KEY_PPAGE:
            return kKeyPageUp;
        case KEY_NPAGE:
            return kKeyPageDown;
        case KEY_IC:
            return kKeyInsert;
        case KEY_DC:
            return kKeyDelete;
        default:
            break;
        }
        if (ch >= KEY_F(1) && ch <= KEY_F(10)) return std::uint16_t(kKeyF1 + ((ch - KEY_F(1)) << 8));
        if (ch >= 0 && ch <= 0xFF) return std::uint16_t(ch);
        return kKeyOther;
    }

    // An escape that curses did not know as a key: when more bytes are already there, it
    // began a key sequence the terminal description lacks (Home in some terminals) or
    // an Alt combination, a key without a character. It is read up to its end, so that
    // only an Esc pressed alone ends a prompt.
    bool sequence_follows() {
        wtimeout(stdscr, 0);
        int next = wgetch(stdscr);
        bool sequence = next != ERR;
        if (next == '[' || next == 'O') {
            // Parameters and intermediates, then one final byte from '@' to '~'.
            for (int i = 0; i < 32; ++i) {
                next = wgetch(stdscr);
                if (next == ERR || (next >= 0x40 && next <= 0x7E)) break;
            }
        }
        wtimeout(stdscr, 30);
        return sequence;
    }

    // The terminal description's own way of clearing the screen and homing the cursor,
    // its padding worked out by curses, written once the terminal is back in shell mode.
    static void clear_terminal() {
        const char* clear = tigetstr("clear");
        if (!usable_string(clear)) return;
        g_clear_bytes.clear();
        tputs(clear, LINES, add_clear_byte);
        write_terminal(g_clear_bytes);
    }

    static int add_clear_byte(int b) {
        g_clear_bytes += char(b);
        return b;
    }

    static void write_terminal(const std::string& bytes) { write_all(STDOUT_FILENO, bytes); }

    static bool terminal_gone() {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        return ::poll(&in, 1, 0) > 0 && (in.revents & (POLLHUP | POLLERR | POLLNVAL));
    }

    bool take_resize() {
        if (!g_resized) return false;
        g_resized = 0;
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
            resize_term(ws.ws_row, ws.ws_col);
        full_redraw_ = true;
        return true;
    }

    short pair_of(std::uint8_t attr) {
        if (!colour_) return 0;
        const int fg = bright_colours_ ? (attr & 0x0F) : (attr & 0x07);
        const int bg = (attr >> 4) & 0x07;
        const int key = fg | (bg << 4);
        if (pairs_[key] == 0 && next_pair_ < COLOR_PAIRS && next_pair_ < 256) {
            const short ansi_fg = short(kAnsiOfPc[fg & 7] + (fg & 8));
            init_pair(short(next_pair_), ansi_fg, kAnsiOfPc[bg]);
            pairs_[key] = short(next_pair_++);
        }
        return pairs_[key];
    }

    attr_t attrs_of(std::uint8_t attr) const {
        attr_t a = A_NORMAL;
        if (attr & 0x80) a |= A_BLINK;
        if (colour_) {
            if (!bright_colours_ && (attr & 0x08)) a |= A_BOLD;
        } else {
            if (attr & 0x70) a |= A_REVERSE;
            if (attr & 0x08) a |= A_BOLD;
        }
        return a;
    }

    // Line drawing without Unicode: the box characters and arrows as the terminal's own.
    static chtype ascii_glyph(std::uint8_t b) {
        if (b >= 0x20 && b < 0x7F) return b;
        switch (b) {
        case 0x00: return ' ';
        case 0xDA: case 0xC9: case 0xD5: case 0xD6: return ACS_ULCORNER;
        case 0xBF: case 0xBB: case 0xB8: case 0xB7: return ACS_URCORNER;
        case 0xC0: case 0xC8: case 0xD4: case 0xD3: return ACS_LLCORNER;
        case 0xD9: case 0xBC: case 0xBE: case 0xBD: return ACS_LRCORNER;
        case 0xC4: case 0xCD: return ACS_HLINE;
        case 0xB3: case 0xBA: return ACS_VLINE;
        case 0xC5: case 0xCE: case 0xD8: case 0xD7: return ACS_PLUS;
        case 0xC3: case 0xCC: case 0xC6: case 0xC7: return ACS_LTEE;
        case 0xB4: case 0xB9: case 0xB5: case 0xB6: return ACS_RTEE;
        case 0xC2: case 0xCB: case 0xD1: case 0xD2: return ACS_TTEE;
        case 0xC1: case 0xCA: case 0xCF: case 0xD0: return ACS_BTEE;
        case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return ACS_BLOCK;
        case 0xB0: case 0xB1: case 0xB2: return ACS_CKBOARD;
        case 0x18: return ACS_UARROW;
        case 0x19: return ACS_DARROW;
        case 0x1A: return ACS_RARROW;
        case 0x1B: return ACS_LARROW;
        default: return '?';
        }
    }

    void draw_cell(int r, int c, Cell cell) {
        const short pair = pair_of(cell.attr);
        const attr_t a = attrs_of(cell.attr);
        if (utf8_) {
            char32_t shown = cell.code_point != 0 ? cell.code_point : cp437_glyph(cell.ch);
            // The kit's own table said one column; should the terminal's library think
            // otherwise, a stand-in keeps every later cell in its place.
            if (cell.code_point != 0 && ::wcwidth(wchar_t(shown)) != 1) shown = U'?';
            wchar_t text[2] = {wchar_t(shown), 0};
            cchar_t cc;
            setcchar(&cc, text, a, pair, nullptr);
            mvadd_wch(r, c, &cc);
        } else {
            const chtype shown = cell.code_point != 0 ? chtype('?') : ascii_glyph(cell.ch);
            mvaddch(r, c, shown | a | COLOR_PAIR(pair));
        }
    }

    // Draws the cells that changed since the last drawing, clipped to the terminal.
    void draw(const CellGrid& grid, int row, int col) {
        if (full_redraw_ || shown_.rows != grid.rows || shown_.cols != grid.cols) {
            shown_ = CellGrid(grid.rows, grid.cols, Cell{0, 0});
            clearok(curscr, TRUE);
            full_redraw_ = false;
        }
        const int rows = std::min(grid.rows, LINES), cols = std::min(grid.cols, COLS);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const Cell cell = grid.at(r, c);
                if (cell != shown_.at(r, c)) {
                    draw_cell(r, c, cell);
                    shown_.at(r, c) = cell;
                }
            }
        if (row >= 0 && row < LINES && col >= 0 && col < COLS) move(row, col);
        wnoutrefresh(stdscr);
        doupdate();
        last_ = &grid;
        last_row_ = row;
        last_col_ = col;
        last_draw_ = std::chrono::steady_clock::now();
    }

    SCREEN* screen_;
    bool clear_at_end_;
    bool utf8_ = false;
    bool no_color_ = false;
    bool colour_ = false;
    bool bright_colours_ = false;
    short pairs_[128] = {};
    int next_pair_ = 1;
    CellGrid shown_;
    bool full_redraw_ = true;
    const CellGrid* last_ = nullptr;
    int last_row_ = 0, last_col_ = 0;
    std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace

std::unique_ptr<Backend> open_curses_backend() {
    struct sigaction sa {};
    sa.sa_handler = note_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
    g_resized = 0;

    // Screen mode only where the layout can be drawn: a terminal that can place the
    // cursor anywhere and is at least the layout's size when the run starts.
    const char* term = std::getenv("TERM");
    if (!term || !*term) return nullptr;
    const TerminalTraits traits = read_terminal_traits(term);
    if (!traits.loaded || !traits.addresses_cursor) return nullptr;
    if (traits.rows < kLeastRows || traits.cols < kLeastCols) return nullptr;
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (!screen) return nullptr;
    set_term(screen);
    return std::make_unique<CursesBackend>(screen, !traits.alternate_screen);
}

}  // namespace tvr
