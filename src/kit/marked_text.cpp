#include "kit/marked_text.h"

#include <cstdio>

#include "kit/data_cells.h"

namespace tvr {

namespace {

void append_hex(std::string& out, unsigned char b) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
}

unsigned char byte_at(const std::string& s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

bool c1(char32_t c) { return c >= 0x80 && c <= 0x9F; }

// C0, DEL and C1: what a terminal may obey rather than show.
bool control(char32_t c) { return c < 0x20 || c == 0x7F || c1(c); }

// The bytes of data from `at` that a UTF-8 terminal receives: a character as it is,
// unless it is a C1 control; a byte that begins no valid character as an escape.
// Returns how many bytes it took.
std::size_t append_utf8_data(std::string& out, const std::string& bytes, std::size_t at) {
    char32_t c;
    std::size_t length;
    if (!decode_utf8(bytes, at, c, length)) {
        append_hex(out, byte_at(bytes, at));
        return 1;
    }
    if (control(c)) {
        for (std::size_t k = 0; k < length; ++k) append_hex(out, byte_at(bytes, at + k));
    } else {
        out.append(bytes, at, length);
    }
    return length;
}

// The bytes of data from `at` that a terminal in any other locale receives: controls
// as escapes, other bytes as they are. The two bytes of a C1 control in UTF-8 are
// escaped too, since the terminal may decode UTF-8 whatever the locale says. Returns
// how many bytes it took.
std::size_t append_byte_data(std::string& out, const std::string& bytes, std::size_t at) {
    const unsigned char b = byte_at(bytes, at);
    if (b == 0xC2 && at + 1 < bytes.size() && c1(byte_at(bytes, at + 1))) {
        append_hex(out, b);
        append_hex(out, byte_at(bytes, at + 1));
        return 2;
    }
    if (control(b))
        append_hex(out, b);
    else
        out += char(b);
    return 1;
}

}  // namespace

std::string terminal_text(const MarkedText& text, bool utf8) {
    std::string out;
    for (const TextPiece& p : text.pieces) {
        if (!p.data) {
            out += p.bytes;
            continue;
        }
        for (std::size_t i = 0; i < p.bytes.size();) {
            if (p.tabs && p.bytes[i] == '\t') {
                out += '\t';
                ++i;
                continue;
            }
            i += utf8 ? append_utf8_data(out, p.bytes, i) : append_byte_data(out, p.bytes, i);
        }
    }
    return out;
}

}  // namespace tvr
