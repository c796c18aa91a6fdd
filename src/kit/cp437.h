// Code page 437: the glyph of every byte, as Unicode and as UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace tvr {

// The Unicode code point that shows byte b as the PC displays it; byte 0 shows as a blank.
char32_t cp437_glyph(std::uint8_t b);

// The same glyph encoded as UTF-8.
std::string cp437_utf8(std::uint8_t b);

// Appends the UTF-8 glyphs of every byte of text.
std::string cp437_to_utf8(const std::string& text);

// Appends one code point encoded as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace tvr
