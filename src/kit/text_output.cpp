// Text written at a window's cursor: control bytes of the program's own text, data
// drawn as glyphs, wrapping by cell, scrolling.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "kit/data_cells.h"
#include "kit/kit.h"

namespace tvr {

namespace {

// Row by row, each the part of it that lies on the grid: every file's line scrolls the
// work window, so this is done once per file.
void scroll_up(Kit& kit, const Window& w) {
    CellGrid& g = kit.grid;
    const int left = std::max(w.in_left(), 0), right = std::min(w.in_right(), g.cols - 1);
    if (left <= right) {
        for (int r = std::max(w.in_top(), 0); r < w.in_bottom() && r + 1 < g.rows; ++r)
            std::copy_n(&g.at(r + 1, left), right - left + 1, &g.at(r, left));
    }
    for (int c = w.in_left(); c <= w.in_right(); ++c) put_cell(g, w.in_bottom(), c, {' ', w.interior_attr});
}

// The wrap and scroll that follow every byte and every cell.
void wrap_and_scroll(Kit& kit, Window& w) {
    if (w.col > w.in_right()) {
        w.col = w.in_left();
        ++w.row;
    }
    if (w.row > w.in_bottom()) {
        scroll_up(kit, w);
        w.row = w.in_bottom();
    }
}

// One byte of the program's own text at the cursor: controls act on the window.
void put_byte(Kit& kit, Window& w, std::uint8_t b) {
    const int left = w.in_left(), right = w.in_right();
    switch (b) {
    case 7:
        if (kit.backend) kit.backend->bell();
        break;
    case 8:
        if (w.col > left) {
            --w.col;
        } else {
            w.col = right;
            if (w.row > w.in_top()) --w.row;
        }
        break;
    case 9:
        w.col = left + ((w.col - left) / 8 + 1) * 8;
        break;
    case 10:
        w.col = left;
        ++w.row;
        break;
    case 13:
        w.col = left;
        break;
    default:
        put_cell(kit.grid, w.row, w.col, {b, w.text_attr});
        ++w.col;
        break;
    }
    wrap_and_scroll(kit, w);
}

// A window without interior has no cell to write into.
bool has_interior(const Window& w) { return w.in_top() <= w.in_bottom() && w.in_left() <= w.in_right(); }

// Data in which every byte is a cell of its own (no UTF-8 sequence to take together),
// drawn as draw_cells would draw its cells.
void draw_bytes(Kit& kit, Window& w, const std::string& bytes) {
    if (!has_interior(w)) return;
    for (const char c : bytes) {
        put_cell(kit.grid, w.row, w.col, {std::uint8_t(c), w.text_attr});
        ++w.col;
        wrap_and_scroll(kit, w);
    }
}

// Whether each byte of the data takes a cell of its own: always outside a UTF-8
// locale, and for ASCII in one. Every progress line's name is drawn, so most data is.
bool byte_cells(const std::string& bytes, bool utf8) {
    if (!utf8) return true;
    for (const char c : bytes)
        if (std::uint8_t(c) >= 0x80) return false;
    return true;
}

void draw_cells(Kit& kit, Window& w, const std::string& bytes, const std::vector<DataCell>& cells, std::size_t first) {
    if (!has_interior(w)) return;
    for (std::size_t i = first; i < cells.size(); ++i) {
        put_cell(kit.grid, w.row, w.col, data_cell(bytes, cells[i], w.text_attr));
        ++w.col;
        wrap_and_scroll(kit, w);
    }
}

void follow_cursor(Kit& kit, const Window& w) {
    kit.cursor_row = w.row;
    kit.cursor_col = w.col;
    kit_tick(kit);
}

}  // namespace

void put_data_cells(Kit& kit, const std::string& bytes, const std::vector<DataCell>& cells, std::size_t first) {
    Window* w = active_window(kit);
    if (!w) return;
    draw_cells(kit, *w, bytes, cells, first);
    follow_cursor(kit, *w);
}

int window_puts(Kit& kit, const std::string& text) { return window_put_marked(kit, MarkedText(text)); }

int window_put_data(Kit& kit, const std::string& bytes) { return window_put_marked(kit, MarkedText().data(bytes)); }

int window_put_marked(Kit& kit, const MarkedText& text) {
    Window* w = active_window(kit);
    if (!w) return kKitNoWindow;
    for (const TextPiece& piece : text.pieces) {
        if (piece.data && byte_cells(piece.bytes, kit.utf8)) {
            draw_bytes(kit, *w, piece.bytes);
        } else if (piece.data) {
            draw_cells(kit, *w, piece.bytes, data_cells(piece.bytes, kit.utf8), 0);
        } else if (has_interior(*w)) {
            for (unsigned char b : piece.bytes) put_byte(kit, *w, b);
        }
    }
    follow_cursor(kit, *w);
    return kKitOk;
}

int window_vprintf(Kit& kit, const char* format, va_list args) {
    if (kit.windows.empty()) return kKitNoWindow;
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n < 0) {
        va_end(again);
        return kKitOk;
    }
    if (std::size_t(n) < sizeof small) {
        text.assign(small, std::size_t(n));
    } else {
        std::vector<char> big(std::size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        text.assign(big.data(), std::size_t(n));
    }
    va_end(again);
    return window_puts(kit, text);
}

int window_printf(Kit& kit, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = window_vprintf(kit, format, args);
    va_end(args);
    return result;
}

}  // namespace tvr
