// Converting search and replace texts: every escape, the span wildcard and its tests in
// order, and case folding.
#include <gtest/gtest.h>

#include "core/run_settings.h"
#include "engine/escapes.h"

namespace tvr {
namespace {

// Converts source and takes it into the settings, as a switch does; the message of a
// malformed text, or nullptr.
const char* convert(const std::string& source, bool is_search, RunSettings& s) {
    // The last argument tells the compiler whether an earlier search text already brought a span,
    // which is how a second span is refused across two separate texts.
    const CompiledText compiled = compile_text(source, is_search, s.span_mode != 0);
    // Returns before anything is taken, so a malformed text leaves the settings as they were.
    if (compiled.error) return compiled.error;
    if (is_search)
        take_search_text(compiled, s);
    else
        take_replace_text(compiled, s);
    return nullptr;
}

// One row of the table. The expected strings describe the settings as a whole after the
// conversion, including what earlier_search left there, and not just the text under test.
struct CompileCase {
    const char* name;
    std::string earlier_search;  // a search text converted before, or empty
    std::string source;
    bool is_search;
    const char* error;  // nullptr when the text is good
    std::string start, end, replace;
    int span_mode;
};

TEST(CompileText, Table) {
    // A decimal escape takes exactly three digits, so \0651 is byte 65 and a plain 1, giving A1.
    // \000 ends the stored text but not the checking: \000\q still fails, and a\000z\*b drops the
    // z, yet its span counts and the end is b. A plain search after a span search replaces the
    // start alone: cd follows a\*b, and the end b and span mode 1 remain.
    const CompileCase cases[] = {
        {"plain text", "", "foo", true, nullptr, "foo", "", "", 0},
        {"line end is CR LF", "", "a\\nb", true, nullptr, "a\r\nb", "", "", 0},
        {"capital N and T", "", "\\N\\T", true, nullptr, "\r\n\t", "", "", 0},
        {"tab", "", "\\t", false, nullptr, "", "", "\t", 0},
        {"backslash", "", "\\\\", true, nullptr, "\\", "", "", 0},
        {"backslash then plain asterisk", "", "\\\\*", true, nullptr, "\\*", "", "", 0},
        {"backslash then span", "", "x\\\\\\*y", true, nullptr, "x\\", "y", "", 1},
        {"decimal", "", "\\0651", true, nullptr, "A1", "", "", 0},
        {"lone line feed", "", "\\010", true, nullptr, "\n", "", "", 0},
        {"255", "", "\\255", true, nullptr, "\xFF", "", "", 0},
        {"256", "", "\\256", true, kErrorValue, "", "", "", 0},
        {"999", "", "a\\999", true, kErrorValue, "", "", "", 0},
        {"two digits at the end", "", "\\65", true, kErrorDigits, "", "", "", 0},
        {"letter among digits", "", "\\6x5", true, kErrorDigits, "", "", "", 0},
        {"unknown letter", "", "\\X", true, kErrorDigits, "", "", "", 0},
        {"small a", "", "\\a", false, kErrorDigits, "", "", "", 0},
        {"backslash blank", "", "\\ ", true, kErrorDigits, "", "", "", 0},
        {"backslash at the end", "", "abc\\", true, kErrorDigits, "", "", "", 0},
        {"lone backslash", "", "\\", false, kErrorDigits, "", "", "", 0},
        {"backslash high byte", "", "\\\xE9", true, kErrorDigits, "", "", "", 0},
        {"high bytes copied", "", "\x80\xFF\xE9", true, nullptr, "\x80\xFF\xE9", "", "", 0},
        {"span", "", "a\\*b", true, nullptr, "a", "b", "", 1},
        {"span first", "", "\\*b", true, kErrorSpanFirst, "", "", "", 0},
        {"span last", "", "a\\*", true, kErrorSpanLast, "", "", "", 0},
        {"two spans", "", "a\\*b\\*c", true, kErrorSecondSpan, "", "", "", 0},
        {"span in a replacement", "", "x\\*y", false, kErrorReplaceSpan, "", "", "", 0},
        {"span in a replacement during span mode", "a\\*b", "x\\*y", false, kErrorReplaceSpan, "a", "b", "", 1},
        {"first failure wins", "", "\\*\\999", true, kErrorSpanFirst, "", "", "", 0},
        {"escape tested before the empty end", "", "a\\*\\q", true, kErrorDigits, "", "", "", 0},
        {"zero ends the text", "", "a\\000b", true, nullptr, "a", "", "", 0},
        {"zero deletes in a replacement", "", "\\000", false, nullptr, "", "", "", 0},
        {"zero then bad escape", "", "\\000\\q", false, kErrorDigits, "", "", "", 0},
        {"zero then span: first", "", "\\000\\*b", true, kErrorSpanFirst, "", "", "", 0},
        {"span then zero: last", "", "a\\*\\000", true, kErrorSpanLast, "", "", "", 0},
        {"zero before span keeps span", "", "a\\000z\\*b", true, nullptr, "a", "b", "", 1},
        {"second span search", "a\\*b", "c\\*d", true, kErrorSecondSpan, "a", "b", "", 1},
        {"second plain search keeps the end", "a\\*b", "cd", true, nullptr, "cd", "b", "", 1},
        {"replacement after a span search", "a\\*b", "r", false, nullptr, "a", "b", "r", 1},
        {"empty text", "", "", true, nullptr, "", "", "", 0},
        {"byte 27 kept", "", "\\027[2J", true, nullptr, "\x1b[2J", "", "", 0},
    };
    for (const CompileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New settings for each row, so that the span mode one row sets cannot make the next row's
        // span a second one.
        RunSettings s;
        if (!c.earlier_search.empty()) {
            ASSERT_EQ(convert(c.earlier_search, true, s), nullptr);
        }
        // A reference into s, bound before the conversion, so the size test at the end of the loop
        // sees the new text.
        std::string& target = c.is_search ? s.search_start : s.replace_text;
        const char* error = convert(c.source, c.is_search, s);
        if (c.error) {
            ASSERT_NE(error, nullptr);
            EXPECT_STREQ(error, c.error);
            // A row that expects an error ends here; its expected strings and span mode are not
            // compared.
            continue;
        }
        // The streamed message is evaluated when the assertion fails, and then error is not null.
        ASSERT_EQ(error, nullptr) << error;
        EXPECT_EQ(s.search_start, c.start);
        EXPECT_EQ(s.search_end, c.end);
        EXPECT_EQ(s.replace_text, c.replace);
        EXPECT_EQ(s.span_mode, c.span_mode);
        // Conversion does not lengthen a text: even \n, which yields the two bytes CR LF, takes
        // two bytes in the source.
        EXPECT_LE(target.size(), c.source.size());
    }
}

// The table compares with the constants by name and would follow any change to them. This test
// fixes the wording itself, with the two blanks after "sequence." in the first two messages.
TEST(CompileText, MessagesAreExact) {
    EXPECT_STREQ(kErrorDigits, "Error in escape sequence.  Not enough digits.");
    EXPECT_STREQ(kErrorValue, "Error in escape sequence.  Value > 255.");
    EXPECT_STREQ(kErrorReplaceSpan, "No global matching available in replacement string.");
    EXPECT_STREQ(kErrorSecondSpan, "Only one global match can be used in search string.");
    EXPECT_STREQ(kErrorSpanFirst, "Global search cannot be first in search pattern.");
    EXPECT_STREQ(kErrorSpanLast, "Global search cannot be last in the search pattern.");
}

TEST(CompileText, LongTextsHaveNoLimit) {
    RunSettings s;
    const std::string big(10000, 'q');
    // The span sits between two runs of 10000 bytes, so both the start and the end have to hold a
    // long text.
    ASSERT_EQ(convert(big + "\\*" + big, true, s), nullptr);
    EXPECT_EQ(s.search_start, big);
    EXPECT_EQ(s.search_end, big);
}

// Folding comes after conversion, so the a written as \097 is raised like a typed one. The bytes {
// and @ lie directly after z and directly before A and mark the edges of the letter ranges; \xE9
// is outside ASCII and stays.
TEST(FoldSearchCase, OnlyAsciiLettersOfTheSearchStrings) {
    RunSettings s;
    ASSERT_EQ(convert("Ab\\097\xE9{\\*cD@", true, s), nullptr);
    ASSERT_EQ(convert("xY", false, s), nullptr);
    fold_search_case(s);
    EXPECT_EQ(s.search_start, "ABA\xE9{");
    EXPECT_EQ(s.search_end, "CD@");
    EXPECT_EQ(s.replace_text, "xY");
}

}  // namespace
}  // namespace tvr
