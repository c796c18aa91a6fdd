#include "kit/marked_text.h"

#include <cstdio>

namespace tvr {

namespace {

void append_hex(std::string& out, unsigned char b) {
    char hex[5];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    out += hex;
}

// Data shown on a terminal: controls become visible escapes, everything else stays.
void append_data(std::string& out, const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F)) {
            append_hex(out, b);
        } else if (b == 0xC2 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(bytes[i + 1]) <= 0x9F) {
            // U+0080-U+009F in UTF-8: a C1 control to a UTF-8 terminal.
            append_hex(out, b);
            append_hex(out, static_cast<unsigned char>(bytes[++i]));
        } else {
            out += char(b);
        }
    }
}

}  // namespace

std::string terminal_text(const MarkedText& text) {
    std::string out;
    for (const TextPiece& p : text.pieces) {
        if (p.data)
            append_data(out, p.bytes);
        else
            out += p.bytes;
    }
    return out;
}

}  // namespace tvr
