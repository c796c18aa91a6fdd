#include "kit/data_cells.h"

#include <algorithm>
#include <iterator>

namespace tvr {

namespace {

struct Range {
    char32_t first, last;
};

constexpr Range kOneColumn[] = {
#include "kit/one_column_table.inc"
};

std::uint8_t byte_at(const std::string& s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// The number of continuation bytes a lead byte asks for, and the range the first of
// them must lie in (which rules out overlong forms, surrogates and code points beyond
// U+10FFFF); 0 for a byte that starts no sequence.
int continuation(std::uint8_t lead, std::uint8_t& low, std::uint8_t& high) {
    low = 0x80;
    high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

// How many bytes from `at` on belong to the sequence begun there, as far as they are
// right, and how many it needs in all (0 for a byte that begins none).
std::size_t sequence_so_far(const std::string& bytes, std::size_t at, std::size_t& needed) {
    std::uint8_t low, high;
    const int extra = continuation(byte_at(bytes, at), low, high);
    needed = extra == 0 ? 0 : std::size_t(extra) + 1;
    std::size_t got = 1;
    for (int k = 1; k <= extra && at + std::size_t(k) < bytes.size(); ++k) {
        const std::uint8_t b = byte_at(bytes, at + std::size_t(k));
        if (b < low || b > high) break;
        low = 0x80;
        high = 0xBF;
        ++got;
    }
    return got;
}

}  // namespace

bool one_column(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return true;
    const Range* end = std::end(kOneColumn);
    const Range* r = std::upper_bound(std::begin(kOneColumn), end, c,
                                      [](char32_t v, const Range& range) { return v < range.first; });
    return r != std::begin(kOneColumn) && c <= (r - 1)->last;
}

bool decode_utf8(const std::string& bytes, std::size_t at, char32_t& c, std::size_t& length) {
    if (at < bytes.size() && byte_at(bytes, at) < 0x80) {
        c = byte_at(bytes, at);
        length = 1;
        return true;
    }
    std::size_t needed = 0;
    if (at >= bytes.size() || sequence_so_far(bytes, at, needed) != needed || needed == 0) return false;
    const std::uint8_t lead = byte_at(bytes, at);
    c = char32_t(lead & (0x7F >> needed));
    for (std::size_t k = 1; k < needed; ++k) c = (c << 6) | (byte_at(bytes, at + k) & 0x3F);
    length = needed;
    return true;
}

std::vector<DataCell> data_cells(const std::string& bytes, bool utf8, bool open_end) {
    std::vector<DataCell> cells;
    cells.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        DataCell d;
        d.start = i;
        if (utf8 && byte_at(bytes, i) >= 0x80) {
            char32_t c;
            std::size_t length, needed;
            if (decode_utf8(bytes, i, c, length)) {
                if (one_column(c)) {
                    d.length = length;
                    d.code_point = c;
                }
            } else if (open_end && sequence_so_far(bytes, i, needed) == bytes.size() - i && needed > bytes.size() - i) {
                d.length = bytes.size() - i;
            }
        }
        i += d.length;
        cells.push_back(d);
    }
    return cells;
}

std::size_t data_cell_count(const std::string& bytes, bool utf8) {
    if (!utf8) return bytes.size();
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); ++count) {
        char32_t c;
        std::size_t length = 1;
        if (byte_at(bytes, i) >= 0x80 && !(decode_utf8(bytes, i, c, length) && one_column(c))) length = 1;
        i += length;
    }
    return count;
}

Cell data_cell(const std::string& bytes, const DataCell& d, std::uint8_t attr) {
    Cell cell{byte_at(bytes, d.start), attr};
    cell.code_point = d.code_point;
    return cell;
}

}  // namespace tvr
