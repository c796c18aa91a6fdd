#include "engine/escapes.h"

namespace tvr {

const char* const kErrorDigits = "Error in escape sequence.  Not enough digits.";
const char* const kErrorValue = "Error in escape sequence.  Value > 255.";
const char* const kErrorReplaceSpan = "No global matching available in replacement string.";
const char* const kErrorSecondSpan = "Only one global match can be used in search string.";
const char* const kErrorSpanFirst = "Global search cannot be first in search pattern.";
const char* const kErrorSpanLast = "Global search cannot be last in the search pattern.";

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A string ends at its first zero byte, as the converted texts do.
void end_at_zero(std::string& s) {
    const std::size_t zero = s.find('\0');
    if (zero != std::string::npos) s.resize(zero);
}

}  // namespace

const char* compile_text(const std::string& source, std::string& target, bool is_search, RunSettings& settings) {
    std::string out;  // the part being written: target, then search_end after \*
    bool in_end = false;
    const std::size_t n = source.find('\0') == std::string::npos ? source.size() : source.find('\0');
    for (std::size_t i = 0; i < n; ++i) {
        const char c = source[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= n) return kErrorDigits;
        char letter = source[i + 1];
        if (letter >= 'A' && letter <= 'Z') letter = char(letter + 0x20);
        if (letter == '\\') {
            out += '\\';
        } else if (letter == 'n') {
            out += "\r\n";
        } else if (letter == 't') {
            out += '\t';
        } else if (letter == '*') {
            if (!is_search) return kErrorReplaceSpan;
            if (settings.span_mode) return kErrorSecondSpan;
            settings.span_mode = 1;
            target = out;
            end_at_zero(target);
            if (target.empty()) return kErrorSpanFirst;
            out.clear();
            in_end = true;
        } else {
            if (i + 3 >= n || !is_digit(source[i + 1]) || !is_digit(source[i + 2]) || !is_digit(source[i + 3]))
                return kErrorDigits;
            const int value = (source[i + 1] - '0') * 100 + (source[i + 2] - '0') * 10 + (source[i + 3] - '0');
            if (value > 255) return kErrorValue;
            out += char(value);
            i += 2;  // two more than the escape letter
        }
        ++i;
    }
    end_at_zero(out);
    if (in_end)
        settings.search_end = out;
    else
        target = out;
    if (settings.span_mode && settings.search_end.empty()) return kErrorSpanLast;
    return nullptr;
}

void fold_search_case(RunSettings& settings) {
    for (char& c : settings.search_start) c = char(fold_byte(std::uint8_t(c)));
    for (char& c : settings.search_end) c = char(fold_byte(std::uint8_t(c)));
}

}  // namespace tvr
