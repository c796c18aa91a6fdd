/*
 * Turns the escapes of a search or replace text into raw bytes in one pass from left to right, and
 * stops at the first malformed escape with a message in the result. The bytes gather in one
 * buffer, which the span wildcard moves into the start part before it is refilled with the end
 * part. Case folding is a separate step, so converted text keeps its case until a caller folds it.
 */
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

CompiledText compile_text(const std::string& source, bool is_search, bool span_before) {
    CompiledText result;
    // Text and span may already be filled in when this returns, so error has to be checked before
    // they are used.
    const auto failed = [&result](const char* error) {
        result.error = error;
        return result;
    };
    std::string out;  // the part being written: the text, then its end after \*
    const std::size_t n = source.find('\0') == std::string::npos ? source.size() : source.find('\0');
    for (std::size_t i = 0; i < n; ++i) {
        const char c = source[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 1 >= n) return failed(kErrorDigits);
        char letter = source[i + 1];
        if (letter >= 'A' && letter <= 'Z') letter = char(letter + 0x20);
        if (letter == '\\') {
            out += '\\';
        } else if (letter == 'n') {
            out += "\r\n";
        } else if (letter == 't') {
            out += '\t';
        } else if (letter == '*') {
            if (!is_search) return failed(kErrorReplaceSpan);
            if (span_before || result.span) return failed(kErrorSecondSpan);
            result.span = true;
            result.text = out;
            end_at_zero(result.text);
            if (result.text.empty()) return failed(kErrorSpanFirst);
            out.clear();
        } else {
            // Any other letter lands here too, so \q reports missing digits. With \065, 0*100 +
            // 6*10 + 5 gives byte 65, an A.
            if (i + 3 >= n || !is_digit(source[i + 1]) || !is_digit(source[i + 2]) || !is_digit(source[i + 3]))
                return failed(kErrorDigits);
            const int value = (source[i + 1] - '0') * 100 + (source[i + 2] - '0') * 10 + (source[i + 3] - '0');
            if (value > 255) return failed(kErrorValue);
            out += char(value);
            i += 2;  // two more than the escape letter
        }
        ++i;
    }
    // The cut comes after the whole source is parsed, so a bad escape behind \000 is still an
    // error.
    end_at_zero(out);
    (result.span ? result.end : result.text) = out;
    // Checked after the cut: a\*\000b has an empty end and fails. An empty text without a span
    // passes with no error.
    if (result.span && result.end.empty()) return failed(kErrorSpanLast);
    return result;
}

void fold_text(std::string& text) {
    for (char& c : text) c = char(fold_byte(std::uint8_t(c)));
}

}  // namespace tvr
