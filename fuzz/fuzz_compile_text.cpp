// compile_text on arbitrary texts: one search or replace text, a search text followed
// by a replace text, or two search texts in a row (two -s switches). Every text either
// converts, into bytes no longer than itself and free of zero bytes, or gives one of
// the six messages; what converted converts back from a second spelling of it.
//
// Input: a flags byte, then (for two texts) the first text led by its length byte and
// the second as the rest, or (for one) the text as the rest.
#include <cstdint>
#include <string>

#include "core/run_settings.h"
#include "engine/escapes.h"
#include "fuzz_data.h"

using namespace tvr;

namespace {

bool is_message(const char* e) {
    return e == kErrorDigits || e == kErrorValue || e == kErrorReplaceSpan || e == kErrorSecondSpan ||
           e == kErrorSpanFirst || e == kErrorSpanLast;
}

// The source up to its first zero byte: the part compile_text reads.
std::string up_to_zero(const std::string& s) { return s.substr(0, s.find('\0')); }

// The bytes spelt another way: each byte literally or as an escape, the choice made by
// its position and value so that every spelling comes up.
std::string respell(const std::string& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = std::uint8_t(bytes[i]);
        const unsigned choice = (unsigned(i) * 7u + b) % 4u;
        if (b == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' && choice < 2) {
            text += choice == 0 ? "\\n" : "\\N";
            ++i;
        } else if (b == '\t' && choice < 2) {
            text += choice == 0 ? "\\t" : "\\T";
        } else if (b == '\\' && choice < 3) {
            text += "\\\\";
        } else if (b == '\\' || choice == 3) {
            const char digits[] = {'\\', char('0' + b / 100), char('0' + b / 10 % 10), char('0' + b % 10), 0};
            text += digits;
        } else {
            text += char(b);
        }
    }
    return text;
}

// One call and what must hold after it, whatever the text. Returns whether it converted.
bool compile_and_check(const std::string& source, bool is_search, RunSettings& s) {
    const RunSettings before = s;
    std::string& target = is_search ? s.search_start : s.replace_text;
    const CompiledText compiled = compile_text(source, is_search, s.span_mode != 0);
    const char* const error = compiled.error;
    if (!error) {
        if (is_search)
            take_search_text(compiled, s);
        else
            take_replace_text(compiled, s);
    }
    const std::string read = up_to_zero(source);

    if (read.find('\\') == std::string::npos) {
        // Without a backslash the text is its own bytes.
        FUZZ_CHECK(error == nullptr);
        FUZZ_CHECK(target == read);
    }
    if (!is_search) {
        // A replace text leaves the search alone, and its messages are its own.
        FUZZ_CHECK(s.search_start == before.search_start && s.search_end == before.search_end);
        FUZZ_CHECK(s.span_mode == before.span_mode);
        FUZZ_CHECK(error == nullptr || error == kErrorDigits || error == kErrorValue || error == kErrorReplaceSpan);
    } else {
        FUZZ_CHECK(error != kErrorReplaceSpan);
    }
    if (error) {
        FUZZ_CHECK(is_message(error));
        return false;
    }

    FUZZ_CHECK(target.size() <= source.size());
    FUZZ_CHECK(target.find('\0') == std::string::npos);
    if (is_search && s.span_mode && !before.span_mode) {
        // start\*end: both parts there, the wildcard's two characters not among them.
        FUZZ_CHECK(!s.search_start.empty() && !s.search_end.empty());
        FUZZ_CHECK(s.search_start.size() + s.search_end.size() + 2 <= source.size());
        FUZZ_CHECK(s.search_end.find('\0') == std::string::npos);
    }
    if (is_search) FUZZ_CHECK(s.span_mode == before.span_mode || (s.span_mode == 1 && !before.span_mode));

    // The same bytes written another way convert to the same bytes.
    if (is_search && s.span_mode && !before.span_mode) {
        const std::string text = respell(s.search_start) + "\\*" + respell(s.search_end);
        const CompiledText again = compile_text(text, true, false);
        FUZZ_CHECK(again.error == nullptr);
        FUZZ_CHECK(again.span);
        FUZZ_CHECK(again.text == s.search_start && again.end == s.search_end);
    } else {
        const CompiledText again = compile_text(respell(target), is_search, false);
        FUZZ_CHECK(again.error == nullptr);
        FUZZ_CHECK(again.text == target);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzData in(data, size);
    const std::uint8_t flags = in.byte();
    const bool two = flags & 1;
    const bool second_is_search = flags & 2;
    const bool first_is_search = two || !(flags & 4);
    // Copies that end where the text ends, so that a read past it is a read past the
    // allocation.
    const std::string first = two ? in.text() : in.rest();
    const std::string second = in.rest();

    RunSettings s;
    // A bad text ends the run, so a second one comes only after a good first one.
    if (compile_and_check(first, first_is_search, s) && two) compile_and_check(second, second_is_search, s);
    return 0;
}
