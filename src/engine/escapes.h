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

#include "core/run_settings.h"

namespace tvr {

// The messages of malformed texts, exactly as shown.
extern const char* const kErrorDigits;
extern const char* const kErrorValue;
extern const char* const kErrorReplaceSpan;
extern const char* const kErrorSecondSpan;
extern const char* const kErrorSpanFirst;
extern const char* const kErrorSpanLast;

// Converts source into target (search_start for a search text, replace_text for a
// replace text). A search text with the span wildcard also fills search_end and sets
// span_mode. Returns the message of a malformed text, or nullptr.
const char* compile_text(const std::string& source, std::string& target, bool is_search, RunSettings& settings);

// The comparison form of one byte: a-z become A-Z, every other byte stays.
constexpr std::uint8_t fold_byte(std::uint8_t b) { return (b >= 'a' && b <= 'z') ? std::uint8_t(b - 0x20) : b; }

// Upper-cases search_start and search_end in place for a case-insensitive run.
void fold_search_case(RunSettings& settings);

}  // namespace tvr
