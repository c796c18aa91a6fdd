#include "kit/cell_grid.h"

#include "kit/cp437.h"

namespace tvr {

std::string grid_text(const CellGrid& grid, int top, int left, int bottom, int right) {
    std::string out;
    for (int r = top; r <= bottom; ++r) {
        for (int c = left; c <= right; ++c)
            out += grid.contains(r, c) ? cp437_utf8(grid.at(r, c).ch) : std::string(" ");
        if (r != bottom) out += '\n';
    }
    return out;
}

std::string grid_text(const CellGrid& grid) { return grid_text(grid, 0, 0, grid.rows - 1, grid.cols - 1); }

std::string grid_bytes(const CellGrid& grid, int row, int left, int right) {
    std::string out;
    for (int c = left; c <= right; ++c)
        if (grid.contains(row, c)) out += char(grid.at(row, c).ch);
    return out;
}

}  // namespace tvr
