/*
 * Turns grid cells back into strings, either as UTF-8 glyphs or as raw character bytes, without
 * changing the grid.
 */
#include "kit/cell_grid.h"

#include "kit/cp437.h"

namespace tvr {

std::string cell_text(const Cell& cell) {
    if (cell.code_point == 0) return cp437_utf8(cell.ch);
    std::string out;
    append_utf8(out, cell.code_point);
    return out;
}

std::string grid_text(const CellGrid& grid, int top, int left, int bottom, int right) {
    std::string out;
    for (int r = top; r <= bottom; ++r) {
        // Cells off the grid become blanks, so later columns keep their places.
        for (int c = left; c <= right; ++c)
            out += grid.contains(r, c) ? cell_text(grid.at(r, c)) : std::string(" ");
        if (r != bottom) out += '\n';
    }
    return out;
}

// An empty grid makes bottom -1, so the loop never runs and the text is empty.
std::string grid_text(const CellGrid& grid) { return grid_text(grid, 0, 0, grid.rows - 1, grid.cols - 1); }

std::string grid_bytes(const CellGrid& grid, int row, int left, int right) {
    std::string out;
    for (int c = left; c <= right; ++c) {
        // Unlike grid_text, positions off the grid add nothing: columns -2..3 give at most four
        // characters.
        if (!grid.contains(row, c)) continue;
        const Cell& cell = grid.at(row, c);
        if (cell.code_point != 0)
            append_utf8(out, cell.code_point);
        else
            out += char(cell.ch);
    }
    return out;
}

}  // namespace tvr
