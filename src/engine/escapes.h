// Search and replace texts, and the byte strings they turn into.
//
//   text        matches / writes                       note
//   ----------  -------------------------------------  ------------------------------------
//   x           the byte x itself                      any byte but \ (0x80-0xFF included)
//   \\          one backslash (0x5C)
//   \n  \N      carriage return, line feed (0D 0A)     never a lone line feed: use \010
//   \t  \T      tab (09)
//   \ddd        the byte of decimal value ddd          exactly three digits, 000-255;
//                                                      \000 ends the text there
//   \*          the span wildcard (search texts only)  start\*end matches from start up to
//                                                      the first end after it, all replaced
//                                                      by one copy of the replacement
//
// Anything else after a backslash, or a backslash at the end, is an error. A search text
// holds at most one \*, with something before and after it. With -c the search strings
// are upper-cased (a-z only) and input bytes are folded the same way before comparing;
// the replacement is always written as given.
#pragma once

#include <cstdint>
#include <string>

namespace tvr {

// The messages of malformed texts, exactly as shown.
extern const char* const kErrorDigits;
extern const char* const kErrorValue;
extern const char* const kErrorReplaceSpan;
extern const char* const kErrorSecondSpan;
extern const char* const kErrorSpanFirst;
extern const char* const kErrorSpanLast;

// A search or replace text converted into the bytes it stands for.
struct CompiledText {
    const char* error = nullptr;  // the message of a malformed text, or nullptr
    std::string text;             // the bytes matched or written; in a span, those before \*
    bool span = false;            // the text held the span wildcard...
    std::string end;              // ...and these bytes came after it
};

// Converts source. span_before says a search text converted earlier in the run held the
// span wildcard: a second one is an error.
CompiledText compile_text(const std::string& source, bool is_search, bool span_before);

// The comparison form of one byte: a-z become A-Z, every other byte stays.
constexpr std::uint8_t fold_byte(std::uint8_t b) { return (b >= 'a' && b <= 'z') ? std::uint8_t(b - 0x20) : b; }

// Upper-cases text in place (a-z only), as a case-insensitive search compares it.
void fold_text(std::string& text);

}  // namespace tvr
