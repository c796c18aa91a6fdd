// How the bytes of data fall into cells: one byte a cell, shown as its code page 437
// glyph, except that in a UTF-8 locale a valid sequence for a character one column wide
// takes one cell and shows as that character.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kit/cell_grid.h"

namespace tvr {

struct Kit;

// The bytes from start to start + length take one cell: code_point when it is not 0,
// else the glyph of the byte at start.
struct DataCell {
    std::size_t start = 0;
    std::size_t length = 1;
    char32_t code_point = 0;

    bool operator==(const DataCell& o) const {
        return start == o.start && length == o.length && code_point == o.code_point;
    }
};

// Whether a terminal shows the character in exactly one column.
bool one_column(char32_t c);

// The character of the valid UTF-8 sequence at bytes[at], and its length; false when
// none starts there (a stray byte, an overlong form, a surrogate, a cut-off sequence).
bool decode_utf8(const std::string& bytes, std::size_t at, char32_t& c, std::size_t& length);

// The cells of the data, in order. With open_end, a sequence that the end of the bytes
// cuts off but that may still be completed (a character still being typed) takes one
// cell, showing its first byte.
std::vector<DataCell> data_cells(const std::string& bytes, bool utf8, bool open_end = false);

// How many cells the data takes, as data_cells counts them.
std::size_t data_cell_count(const std::string& bytes, bool utf8);

// The cell that shows one of them in attr.
Cell data_cell(const std::string& bytes, const DataCell& d, std::uint8_t attr);

// Draws cells[first...] of bytes at the active window's cursor, wrapping and scrolling as
// text does; nothing in them acts on the window.
void put_data_cells(Kit& kit, const std::string& bytes, const std::vector<DataCell>& cells, std::size_t first);

}  // namespace tvr
