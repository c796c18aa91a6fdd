// The screen as a grid of cells: one character byte and one attribute byte each, and
// for a character of data in a UTF-8 locale the Unicode character it shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tvr {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    char32_t code_point = 0;  // when not 0, shown instead of the glyph of ch
    bool operator==(const Cell& o) const { return ch == o.ch && attr == o.attr && code_point == o.code_point; }
    bool operator!=(const Cell& o) const { return !(*this == o); }
};

struct CellGrid {
    int rows = 0;
    int cols = 0;
    std::vector<Cell> cells;

    CellGrid() = default;
    CellGrid(int r, int c, Cell fill = Cell{}) : rows(r), cols(c), cells(std::size_t(r) * c, fill) {}

    bool contains(int row, int col) const { return row >= 0 && row < rows && col >= 0 && col < cols; }
    Cell& at(int row, int col) { return cells[std::size_t(row) * cols + col]; }
    const Cell& at(int row, int col) const { return cells[std::size_t(row) * cols + col]; }
    bool operator==(const CellGrid& o) const { return rows == o.rows && cols == o.cols && cells == o.cells; }
    bool operator!=(const CellGrid& o) const { return !(*this == o); }
};

// Writes one cell when it lies on the grid; cells beyond the edges are clipped.
inline void put_cell(CellGrid& grid, int row, int col, Cell cell) {
    if (grid.contains(row, col)) grid.at(row, col) = cell;
}

// Rows top..bottom and columns left..right (inclusive) as UTF-8 text, one line per
// row, each cell shown as its character or its byte's code page 437 glyph.
std::string grid_text(const CellGrid& grid, int top, int left, int bottom, int right);
std::string grid_text(const CellGrid& grid);

// What one cell shows, as UTF-8.
std::string cell_text(const Cell& cell);

// The characters of one row segment as raw bytes (a cell's character as UTF-8).
std::string grid_bytes(const CellGrid& grid, int row, int left, int right);

}  // namespace tvr
