// Opening and closing windows, their titles, centred lines and shadows.
#include <algorithm>

#include "kit/data_cells.h"
#include "kit/kit.h"

namespace tvr {

namespace {

// The monochrome mapping comes first, so the mask also clears bit 7 of what it returns: without
// blink, 0x9F is shown as 0x1F.
std::uint8_t shown_attr(const Kit& kit, std::uint8_t attr) {
    const std::uint8_t shown = kit.monochrome ? monochrome_attribute(attr) : attr;
    return kit.blink ? shown : std::uint8_t(shown & 0x7F);
}

// Kept apart from the rest of the frame so that set_window_title can wipe an older title by
// drawing this row again.
void draw_top_border(Kit& kit, const Window& w) {
    if (!w.border) return;
    const std::uint8_t* b = border_chars(w.style);
    put_cell(kit.grid, w.top, w.left, {b[0], w.border_attr});
    for (int c = w.left + 1; c < w.right; ++c) put_cell(kit.grid, w.top, c, {b[1], w.border_attr});
    put_cell(kit.grid, w.top, w.right, {b[2], w.border_attr});
}

void draw_window(Kit& kit, const Window& w) {
    const std::uint8_t* b = border_chars(w.style);
    if (w.border) {
        draw_top_border(kit, w);
        for (int r = w.top + 1; r < w.bottom; ++r) {
            put_cell(kit.grid, r, w.left, {b[3], w.border_attr});
            put_cell(kit.grid, r, w.right, {b[4], w.border_attr});
        }
        put_cell(kit.grid, w.bottom, w.left, {b[5], w.border_attr});
        for (int c = w.left + 1; c < w.right; ++c) put_cell(kit.grid, w.bottom, c, {b[6], w.border_attr});
        put_cell(kit.grid, w.bottom, w.right, {b[7], w.border_attr});
    }
    for (int r = w.in_top(); r <= w.in_bottom(); ++r)
        for (int c = w.in_left(); c <= w.in_right(); ++c) put_cell(kit.grid, r, c, {' ', w.interior_attr});
}

// The indexes come from remember, which checked them against the grid, so they hold only while the
// grid keeps its size.
void put_back(Kit& kit, const std::vector<std::pair<int, Cell>>& cells) {
    for (const auto& [index, cell] : cells) kit.grid.cells[std::size_t(index)] = cell;
}

// Cells off the grid are skipped, so a window may hang over the edge. The index is row * cols +
// col: row 2, column 5 of an 80-column grid gives 165.
void remember(const Kit& kit, int row, int col, std::vector<std::pair<int, Cell>>& into) {
    if (kit.grid.contains(row, col)) into.emplace_back(row * kit.grid.cols + col, kit.grid.at(row, col));
}

}  // namespace

// Gives the new window's handle, or 0 when it is refused, in which case nothing is drawn and no
// handle is used up.
int open_window(Kit& kit, int top, int left, int bottom, int right, int style,
                std::uint8_t border_attr, std::uint8_t interior_attr) {
    if (style < 0 || style > 5) return 0;
    const int b = style == 5 ? 0 : 1;
    // A bordered window needs two rows and two columns: top 3 with bottom 3 is refused, while
    // bottom 4 passes with no row between its borders. Style 5 can be a single cell.
    if (bottom - b < top || right - b < left) return 0;
    // Only opens with valid arguments are counted, and a forced failure counts too, so the next
    // open goes through.
    if (++kit.opens == kit.faults.fail_open) return 0;

    Window w;
    w.handle = kit.next_handle++;
    w.top = top;
    w.left = left;
    w.bottom = bottom;
    w.right = right;
    w.style = style;
    w.border = b;
    w.border_attr = shown_attr(kit, border_attr);
    w.interior_attr = shown_attr(kit, interior_attr);
    w.text_attr = w.interior_attr;
    // Must run before draw_window, or closing would put back the window's own cells.
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) remember(kit, r, c, w.covered);
    draw_window(kit, w);
    w.row = w.in_top();
    w.col = w.in_left();
    kit.cursor_row = w.row;
    kit.cursor_col = w.col;
    kit.windows.push_back(std::move(w));
    kit_tick(kit);
    return kit.windows.back().handle;
}

int close_window(Kit& kit) {
    if (kit.windows.empty()) return kKitNoWindow;
    const Window& w = kit.windows.back();
    // The shadow lies wholly outside the window, so the two lists share no cell. Both must be put
    // back before pop_back, which destroys the lists and leaves w dangling.
    put_back(kit, w.shadowed);
    put_back(kit, w.covered);
    kit.windows.pop_back();
    if (Window* below = active_window(kit)) {
        kit.cursor_row = below->row;
        kit.cursor_col = below->col;
    }
    kit_tick(kit);
    return kKitOk;
}

// Placement 0 puts the caption at the left, 1 at the right, 2 in the middle.
void set_window_title(Kit& kit, const std::string& text, int placement, std::uint8_t attr) {
    Window* w = active_window(kit);
    if (!w) return;
    if (w->has_title) draw_top_border(kit, *w);
    w->has_title = true;
    w->title = text;
    w->title_attr = shown_attr(kit, attr);
    // Without a border the title is only stored.
    if (!w->border) return;

    const int start = w->left + 1;
    const int width = w->right - w->left - 1;
    if (width <= 0) return;
    const std::string shown = text.substr(0, std::size_t(width));
    const int n = int(shown.size());
    int col = start;
    // Placement counts only with two columns to spare. With left 0 and right 11 the width is 10: a
    // 4-byte title starts at column 4 centred or 7 at the right, but one of 9 bytes starts at
    // column 1 whatever was asked.
    if (width - 2 >= n) {
        if (placement == 2) col = start + width / 2 - n / 2;
        if (placement == 1) col = start + width - n;
    }
    for (int i = 0; i < n; ++i) put_cell(kit.grid, w->top, col + i, {std::uint8_t(shown[std::size_t(i)]), w->title_attr});
    kit_tick(kit);
}

// Unlike a title, text that is too wide is dropped whole, not cut.
void center_line(Kit& kit, int row, std::uint8_t attr, const std::string& text) {
    Window* w = active_window(kit);
    if (!w) return;
    const int width = w->in_right() - w->in_left() + 1;
    const int screen_row = w->in_top() + row;
    if (row < 0 || screen_row > w->in_bottom() || int(text.size()) > width) return;
    // Each half is rounded down by itself: 5 bytes in a width of 10 start 5 - 2 = 3 cells in,
    // leaving 2 after them.
    const int start = w->in_left() + width / 2 - int(text.size()) / 2;
    const std::uint8_t a = shown_attr(kit, attr);
    for (std::size_t i = 0; i < text.size(); ++i)
        put_cell(kit.grid, screen_row, start + int(i), {std::uint8_t(text[i]), a});
    kit_tick(kit);
}

// Gives the number of cells written, cut off at the right edge of the interior; the cursor stays
// where it is.
int window_put_row(Kit& kit, int row, int col, std::uint8_t attr, const MarkedText& text) {
    Window* w = active_window(kit);
    if (!w) return 0;
    const int screen_row = w->in_top() + row;
    if (row < 0 || screen_row > w->in_bottom()) return 0;
    const std::uint8_t a = shown_attr(kit, attr);
    int at = w->in_left() + col;
    const auto room = [&] { return at <= w->in_right(); };
    for (const TextPiece& piece : text.pieces) {
        if (!piece.data) {
            for (std::size_t i = 0; i < piece.bytes.size() && room(); ++i)
                put_cell(kit.grid, screen_row, at++, {std::uint8_t(piece.bytes[i]), a});
            continue;
        }
        // Plain pieces take a cell for each byte, but data is split by data_cells first, as a
        // UTF-8 character of several bytes may fill one cell.
        for (const DataCell& cell : data_cells(piece.bytes, kit.utf8)) {
            if (!room()) break;
            put_cell(kit.grid, screen_row, at++, data_cell(piece.bytes, cell, a));
        }
    }
    kit_tick(kit);
    return at - (w->in_left() + col);
}

// Two cells right of every row but the top, and the row below moved two columns right;
// the characters stay and take the shadow's colour, keeping their blink bit.
void shadow_window(Kit& kit, std::uint8_t attr) {
    Window* w = active_window(kit);
    // A second pass would save cells already shaded, and closing would then leave the shadow
    // behind.
    if (!w || w->has_shadow) return;
    w->has_shadow = true;
    const std::uint8_t a = shown_attr(kit, attr);
    auto shade = [&](int row, int col) {
        if (!kit.grid.contains(row, col)) return;
        remember(kit, row, col, w->shadowed);
        Cell& cell = kit.grid.at(row, col);
        // With blink on, shadow 0x08 over a cell of 0x9F gives 0x88.
        cell.attr = std::uint8_t(a | (kit.blink ? cell.attr & 0x80 : 0));
    };
    // For rows 2 to 5 and columns 10 to 20, this shades columns 21 and 22 of rows 3 to 5, then row
    // 6 from column 12 to 22, each cell once.
    for (int r = w->top + 1; r <= w->bottom; ++r) {
        shade(r, w->right + 1);
        shade(r, w->right + 2);
    }
    for (int c = w->left + 2; c <= w->right + 2; ++c) shade(w->bottom + 1, c);
    kit_tick(kit);
}



}  // namespace tvr
