// Text that knows which of its bytes are the program's own and which come from data
// (file names, file specifications, search and replace texts, typed answers). Only the
// program's own bytes may act on a window or a terminal; data is always shown.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tvr {

struct TextPiece {
    std::string bytes;
    bool data = false;
    bool tabs = false;  // data whose tabs go to a terminal as they are: a file's lines
};

struct MarkedText {
    std::vector<TextPiece> pieces;

    MarkedText() = default;
    // The program's own text.
    MarkedText(std::string own) { text(std::move(own)); }
    MarkedText(const char* own) { text(own); }

    MarkedText& text(std::string own) {
        if (!own.empty()) pieces.push_back({std::move(own), false});
        return *this;
    }
    MarkedText& data(std::string bytes) {
        if (!bytes.empty()) pieces.push_back({std::move(bytes), true});
        return *this;
    }
    // A file's line: data, but a tab in it is a tab on a terminal too.
    MarkedText& line(std::string bytes) {
        if (!bytes.empty()) pieces.push_back({std::move(bytes), true, true});
        return *this;
    }
    MarkedText& append(const MarkedText& more) {
        pieces.insert(pieces.end(), more.pieces.begin(), more.pieces.end());
        return *this;
    }
    // Every byte, as a pipe or a file receives it.
    std::string bytes() const {
        std::string out;
        for (const TextPiece& p : pieces) out += p.bytes;
        return out;
    }
};

// The one place that decides what reaches a terminal: the program's own bytes go as
// they are; in data, every C0 byte and DEL becomes \xHH, and so do the two bytes of a
// C1 control in UTF-8 (U+0080-U+009F). In a UTF-8 locale (utf8) a valid character
// goes as it is and every byte that is not part of one becomes \xHH; in any other
// locale the bytes 0x80-0x9F become \xHH and the other bytes go as they are.
std::string terminal_text(const MarkedText& text, bool utf8);

}  // namespace tvr
