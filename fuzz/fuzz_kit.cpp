// The window kit driven by a little program: the program's four windows opened with
// their own geometry, colours and shadows, windows of any other geometry (off the
// screen in part or whole), text of every byte value written into the active window,
// data (names, typed answers: any bytes, UTF-8 or not) and text marked as the program's
// own and data, titles, centred lines and closes, in any order. After every step:
//   - the grid is still the 80x25 screen (anything beyond it is clipped, never written:
//     ASan watches the cells);
//   - the step changed no cell outside the cells it owns: text and centred lines only
//     the active window's interior, a title only its top row, an open only its rectangle,
//     a shadow only its shadow cells (characters kept);
//   - data never acts on the window: it rings no bell and moves the cursor on by
//     exactly the cells it takes, wrapping and scrolling as text does; in the work
//     window all its bytes go to standard output as they are;
//   - the line editor keeps its answer within the template's cells and draws only in
//     the active window's interior; its answer is the bytes typed, less what Backspace
//     took back;
//   - a close gives back the grid exactly as it was before that window opened, so
//     closing every window gives back the screen the kit started on.
//
// Input: a flags byte (bit 0 a user screen to start on, bit 1 a monochrome display,
// bit 2 a UTF-8 locale),
// a starting byte for that screen, then steps: an operation byte and its operands.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz_data.h"
#include "kit/data_cells.h"
#include "kit/kit.h"
#include "kit/memory_backend.h"
#include "screen/screen.h"

using namespace tvr;

namespace {

struct Shape {
    int top, left, bottom, right, style;
    std::uint8_t border_attr, interior_attr;
    bool shadow;  // given a shadow, as the program does for this window
};

// The program's windows: title, work window, message box, input window.
const Shape kProgramWindows[] = {
    {0, 19, 5, 60, 0, kTitleAttr, kTitleAttr, true},
    {7, 1, 19, 79, 0, kWorkAttr, kWorkAttr, false},
    {21, 5, 23, 75, 0, kBoxAttr, kBoxAttr, false},
    {13, 2, 16, 78, 0, kInputAttr, kInputAttr, true},
};

bool in_rect(const Shape& s, int r, int c) { return r >= s.top && r <= s.bottom && c >= s.left && c <= s.right; }

bool in_shadow(const Shape& s, int r, int c) {
    return (r >= s.top + 1 && r <= s.bottom && (c == s.right + 1 || c == s.right + 2)) ||
           (r == s.bottom + 1 && c >= s.left + 2 && c <= s.right + 2);
}

int border_of(const Shape& s) { return s.style == 5 ? 0 : 1; }

bool in_interior(const Shape& s, int r, int c) {
    const int b = border_of(s);
    return r >= s.top + b && r <= s.bottom - b && c >= s.left + b && c <= s.right - b;
}

bool has_interior(const Shape& s) {
    const int b = border_of(s);
    return s.top + b <= s.bottom - b && s.left + b <= s.right - b;
}

// Every cell that differs between the grids lies where allowed says; the characters
// too stay unless chars_may_change.
void check_changes(const CellGrid& before, const CellGrid& after, const std::function<bool(int, int)>& allowed,
                   bool chars_may_change = true) {
    FUZZ_CHECK(after.rows == 25 && after.cols == 80 && after.cells.size() == 25u * 80u);
    const Cell* a = before.cells.data();
    const Cell* b = after.cells.data();
    for (int i = 0; i < 25 * 80; ++i) {
        if (a[i] == b[i]) continue;
        FUZZ_CHECK(allowed(i / 80, i % 80));
        if (!chars_may_change) FUZZ_CHECK(a[i].ch == b[i].ch);
    }
}

struct Opened {
    Shape shape;
    CellGrid before;  // the grid just before it opened
};

struct Machine {
    MemoryBackend backend;
    Kit kit;
    std::vector<Opened> stack;  // what the kit's window stack must be
    CellGrid before;            // the grid before the current step, its storage kept

    void open(const Shape& s) {
        const CellGrid unopened = kit.grid;
        const std::size_t windows = kit.windows.size();
        const int handle = open_window(kit, s.top, s.left, s.bottom, s.right, s.style, s.border_attr, s.interior_attr);
        const bool valid = s.style >= 0 && s.style <= 5 && s.bottom - border_of(s) >= s.top &&
                           s.right - border_of(s) >= s.left;
        if (!valid) {
            FUZZ_CHECK(handle == 0);
            FUZZ_CHECK(kit.grid == unopened && kit.windows.size() == windows);
            return;
        }
        FUZZ_CHECK(handle != 0);
        FUZZ_CHECK(kit.windows.size() == windows + 1);
        const Window& w = kit.windows.back();
        FUZZ_CHECK(w.top == s.top && w.left == s.left && w.bottom == s.bottom && w.right == s.right);
        check_changes(unopened, kit.grid, [&](int r, int c) { return in_rect(s, r, c); });
        // A new window is blank inside.
        const int b = border_of(s);
        for (int r = std::max(s.top + b, 0); r <= std::min(s.bottom - b, 24); ++r)
            for (int c = std::max(s.left + b, 0); c <= std::min(s.right - b, 79); ++c)
                FUZZ_CHECK(kit.grid.at(r, c).ch == ' ');
        stack.push_back({s, unopened});
        if (s.shadow) {
            const CellGrid unshaded = kit.grid;
            shadow_window(kit, kShadowAttr);
            check_changes(unshaded, kit.grid, [&](int r, int c) { return in_shadow(s, r, c); }, false);
        }
    }

    void puts(const std::string& text) {
        before = kit.grid;
        const std::size_t output = backend.output.size();
        const int bells = backend.bells;
        const int result = window_puts(kit, text);
        if (stack.empty()) {
            FUZZ_CHECK(result == kKitNoWindow);
            FUZZ_CHECK(kit.grid == before && backend.output.size() == output);
            return;
        }
        FUZZ_CHECK(result == kKitOk);
        const Shape& s = stack.back().shape;
        check_changes(before, kit.grid, [&](int r, int c) { return in_interior(s, r, c); });
        // A window's text is drawn, never written to standard output: what reaches it is
        // the reporters' to write.
        FUZZ_CHECK(backend.output.size() == output);
        if (has_interior(s)) {
            FUZZ_CHECK(backend.bells == bells + int(std::count(text.begin(), text.end(), '\a')));
            // The cursor stays inside the window.
            FUZZ_CHECK(in_interior(s, kit.cursor_row, kit.cursor_col));
        }
    }

    // Data alone, or between pieces of the program's own text without controls, so that
    // where the cursor ends is known.
    void put_data(const std::string& own, const std::string& data) {
        before = kit.grid;
        const std::size_t output = backend.output.size();
        const int bells = backend.bells;
        const int row = kit.cursor_row, col = kit.cursor_col;
        std::string plain;
        for (char c : own) plain += static_cast<unsigned char>(c) < 0x20 ? 'c' : c;
        const int result = plain.empty() ? window_put_data(kit, data)
                                         : window_put_marked(kit, MarkedText(plain).data(data).text(plain));
        if (stack.empty()) {
            FUZZ_CHECK(result == kKitNoWindow);
            FUZZ_CHECK(kit.grid == before && backend.output.size() == output);
            return;
        }
        FUZZ_CHECK(result == kKitOk);
        FUZZ_CHECK(backend.bells == bells);
        const Shape& s = stack.back().shape;
        check_changes(before, kit.grid, [&](int r, int c) { return in_interior(s, r, c); });
        FUZZ_CHECK(backend.output.size() == output);
        if (!has_interior(s)) return;
        // The cursor moved on by the cells written, row by row, the last row scrolling.
        const int b = border_of(s);
        const long width = s.right - s.left + 1 - 2 * b, height = s.bottom - s.top + 1 - 2 * b;
        const long cells = long(2 * plain.size() + data_cells(data, kit.utf8).size());
        const long at = long(row - s.top - b) * width + (col - s.left - b) + cells;
        FUZZ_CHECK(kit.cursor_row == s.top + b + int(std::min(at / width, height - 1)));
        FUZZ_CHECK(kit.cursor_col == s.left + b + int(at % width));
    }

    // Keys typed at the line editor: each byte a key (8 Backspace, 13 Enter, 27 Esc),
    // the script ending in Enter.
    void input(std::size_t positions, const std::string& keys) {
        before = kit.grid;
        for (unsigned char k : keys) backend.press(k == 8 ? kKeyBackspace : k);
        backend.press(kKeyEnter);
        std::string answer = "unchanged";
        const int result = window_input(kit, answer, std::string(positions, '?'));
        backend.keys.clear();
        if (stack.empty()) {
            FUZZ_CHECK(result == kKitNoWindow && answer == "unchanged" && kit.grid == before);
            return;
        }
        const Shape& s = stack.back().shape;
        check_changes(before, kit.grid, [&](int r, int c) { return in_interior(s, r, c); });
        if (result == kKitEsc) {
            FUZZ_CHECK(answer.empty());
            return;
        }
        FUZZ_CHECK(result == kKitOk);
        FUZZ_CHECK(data_cells(answer, kit.utf8, true).size() <= positions);
        // Every byte of the answer was typed, in order.
        std::size_t k = 0;
        for (char c : answer) {
            while (k < keys.size() && keys[k] != c) ++k;
            FUZZ_CHECK(k < keys.size());
            ++k;
        }
    }

    void title(const std::string& text, int placement, std::uint8_t attr) {
        before = kit.grid;
        set_window_title(kit, text, placement, attr);
        if (stack.empty()) {
            FUZZ_CHECK(kit.grid == before);
            return;
        }
        const Shape& s = stack.back().shape;
        check_changes(before, kit.grid, [&](int r, int c) { return r == s.top && in_rect(s, r, c); });
    }

    void center(int row, std::uint8_t attr, const std::string& text) {
        before = kit.grid;
        center_line(kit, row, attr, text);
        if (stack.empty()) {
            FUZZ_CHECK(kit.grid == before);
            return;
        }
        const Shape& s = stack.back().shape;
        check_changes(before, kit.grid, [&](int r, int c) { return in_interior(s, r, c); });
    }

    void close() {
        before = kit.grid;
        const int result = close_window(kit);
        if (stack.empty()) {
            FUZZ_CHECK(result == kKitNoWindow);
            FUZZ_CHECK(kit.grid == before);
            return;
        }
        FUZZ_CHECK(result == kKitOk);
        FUZZ_CHECK(kit.grid == stack.back().before);
        stack.pop_back();
        FUZZ_CHECK(kit.windows.size() == stack.size());
    }
};

// A window of any geometry, in part or wholly off the screen, of any style (the
// invalid ones included).
Shape any_shape(fuzz::FuzzData& in) {
    Shape s{};
    s.top = in.in_range(-4, 28);
    s.left = in.in_range(-4, 84);
    s.bottom = s.top + in.in_range(-1, 28);
    s.right = s.left + in.in_range(-1, 84);
    s.style = in.in_range(-1, 6);
    s.border_attr = in.byte();
    s.interior_attr = in.byte();
    const std::uint8_t extras = in.byte();
    s.shadow = extras & 1;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzData in(data, size);
    Machine m;
    const std::uint8_t flags = in.byte();
    const std::uint8_t screen_byte = in.byte();
    if (flags & 1) {
        // What the user's screen showed: every cell different from its neighbours.
        m.backend.user_screen = CellGrid(25, 80);
        std::uint32_t x = screen_byte * 2654435761u + 1u;
        for (Cell& cell : m.backend.user_screen.cells) {
            x = x * 1103515245u + 12345u;
            cell = {std::uint8_t(x >> 16), std::uint8_t(x >> 24)};
        }
    }
    m.backend.mono = flags & 2;
    m.backend.utf8 = flags & 4;
    init_video(m.kit, m.backend);
    const CellGrid start = m.kit.grid;
    FUZZ_CHECK(start.rows == 25 && start.cols == 80);
    if (flags & 1) FUZZ_CHECK(start == m.backend.user_screen);

    while (!in.empty()) {
        const int op = in.byte() % 13;
        switch (op) {
        case 0:
        case 1:
        case 2:
        case 3:
            m.open(kProgramWindows[op]);
            break;
        case 4:
            m.open(any_shape(in));
            break;
        case 5:
        case 6:
            m.puts(in.text());
            break;
        case 7: {
            const int placement = in.in_range(-1, 3);
            const std::uint8_t attr = in.byte();
            m.title(in.text(), placement, attr);
            break;
        }
        case 8: {
            const int row = in.in_range(-2, 25);
            const std::uint8_t attr = in.byte();
            m.center(row, attr, in.text());
            break;
        }
        case 9:
            m.close();
            break;
        case 10:
            m.put_data("", in.text());
            break;
        case 11: {
            const std::string own = in.text();
            m.put_data(own, in.text());
            break;
        }
        case 12: {
            const std::size_t positions = std::size_t(in.in_range(1, 60));
            m.input(positions, in.text());
            break;
        }
        }
    }
    while (!m.stack.empty()) m.close();
    FUZZ_CHECK(m.kit.grid == start);
    return 0;
}
