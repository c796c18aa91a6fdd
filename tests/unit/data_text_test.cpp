// Bytes from data (names, file specifications, texts, typed answers) on the screen and on the
// streams: drawn as glyphs, never obeyed; one cell for a one-column UTF-8 character in
// a UTF-8 locale; visible escapes for controls (and in a UTF-8 locale for broken UTF-8)
// on a terminal in line mode; NO_COLOR.
#include <gtest/gtest.h>

#include "kit/data_cells.h"
#include "kit/kit.h"
#include "kit/memory_backend.h"
#include "screen/screen.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "support/test_labels.h"

namespace tvr {
namespace {

using test::RunOutcome;
using test::run_in_memory;
using test::trimmed_rows;

// The kit over a memory backend with the program's work window open: interior rows
// 8-18, columns 2-78.
class DataKitTest : public ::testing::Test {
protected:
    void open(bool utf8) {
        backend.utf8 = utf8;
        init_video(kit, backend);
        ASSERT_NE(open_window(kit, 7, 1, 19, 79, 0, 0x4F, 0x4F), 0);
    }
    std::string rows(int top, int bottom) const { return trimmed_rows(grid_text(kit.grid, top, 2, bottom, 78)); }

    MemoryBackend backend;
    Kit kit;
};

TEST_F(DataKitTest, ControlsInDataAreGlyphsAndMoveNothing) {
    struct Case {
        const char* name;
        std::string data;
        std::string row;  // row 8 as glyphs
    };
    const Case cases[] = {
        {"carriage return", "cr\rSearching file -->FAKE.txt", "cr♪Searching file -->FAKE.txt"},
        {"bell", "bell\a.txt", "bell•.txt"},
        {"line feed", "a\nb", "a◙b"},
        {"backspace", "ab\bc", "ab◘c"},
        {"tab", "a\tb", "a○b"},
        {"escape", "\x1b[2J", "←[2J"},
        {"vertical tab and the rest", "\013m[2J\007", "♂m[2J•"},
        {"zero byte", std::string("a\0b", 3), "a b"},
        {"C1 byte", "x\x9By", "x¢y"},
        {"C1 in UTF-8", "x\xC2\x9By", "x┬¢y"},
        {"delete", "x\x7Fy", "x⌂y"},
    };
    for (bool utf8 : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (utf8 ? " (UTF-8)" : ""));
            Kit fresh;
            kit = fresh;
            backend.bells = 0;
            ASSERT_NO_FATAL_FAILURE(open(utf8));
            EXPECT_EQ(window_put_data(kit, c.data), kKitOk);
            EXPECT_EQ(rows(8, 9), c.row + "\n");
            EXPECT_EQ(backend.bells, 0);
            // One cell for every byte: the cursor stands right after the last one.
            EXPECT_EQ(kit.cursor_row, 8);
            EXPECT_EQ(kit.cursor_col, 2 + int(c.data.size()));
            EXPECT_EQ(kit.windows.back().col, kit.cursor_col);
        }
    }
}

TEST_F(DataKitTest, OwnTextActsAroundDataAndDataWrapsAndScrollsByCells) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    window_put_marked(kit, MarkedText("one\r1\n").data("a\r\nb\t").text("\n\tX"));
    EXPECT_EQ(rows(8, 11),
              "1ne\n"
              "a♪◙b○\n"
              "        X\n");
    // 80 bytes of data from column 2: 77 cells on the first row, 3 on the next; a row
    // below the last one scrolls the window.
    window_put_marked(kit, MarkedText("\n\n\n\n\n\n\n\n").data(std::string(76, 'd') + "\n\b\r\a"));
    EXPECT_EQ(rows(17, 18), std::string(76, 'd') + "◙\n◘♪•");
    EXPECT_EQ(kit.cursor_row, 18);
    EXPECT_EQ(kit.cursor_col, 5);
    EXPECT_EQ(rows(8, 8), "a♪◙b○");  // "1ne" went up and away
    EXPECT_EQ(backend.bells, 0);
    EXPECT_EQ(kit.grid.at(18, 2).attr, 0x4F);
}

// In line mode the work window's lines go to standard output with their marks, so that
// the backend decides what a terminal is shown.
TEST(LineReporter, KeepsTheMarksForTheBackend) {
    MemoryBackend backend;
    backend.line = true;
    backend.output_terminal = true;
    Screen screen;
    start_screen(screen, backend);
    open_work_window(screen);
    Reporter& report = *screen.reporter;
    report.message(MarkedText("Creating '").data("a\rb\x9B").text("'\n"));
    report.message(MarkedText().data("\x1b"));
    report.message("\a\n");
    EXPECT_EQ(backend.output, "Creating 'a\\x0Db\\x9B'\n\\x1B\a\n");
    EXPECT_EQ(backend.bells, 1);  // the program's own bell
}

// What a terminal in line mode receives of data, in a UTF-8 locale and in any other:
// valid UTF-8 goes as it is there, controls and broken bytes as \xHH; elsewhere only
// controls and the bytes 0x80-0x9F are escaped.
TEST(TerminalText, DataByLocale) {
    struct Case {
        const char* name;
        std::string data;
        std::string utf8;   // to a terminal in a UTF-8 locale
        std::string other;  // to a terminal in any other
    };
    const Case cases[] = {
        {"Cyrillic", "привет.txt", "привет.txt", "\xD0\xBF\xD1\\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\\x82.txt"},
        {"euro sign", "€.txt", "€.txt", "\xE2\\x82\xAC.txt"},
        {"accents", "résumé", "résumé", "résumé"},
        {"no-break space, just past the C1 controls", "a\xC2\xA0z", "a\xC2\xA0z", "a\xC2\xA0z"},
        {"four-byte emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\xF0\\x9F\\x98\\x80"},
        {"C1 control NEL in UTF-8", "\xC2\x85", "\\xC2\\x85", "\\xC2\\x85"},
        {"C1 control CSI in UTF-8", "a\xC2\x9B[2J", "a\\xC2\\x9B[2J", "a\\xC2\\x9B[2J"},
        {"stray C1 byte", "a\x9B[2J", "a\\x9B[2J", "a\\x9B[2J"},
        {"stray continuation byte", "\xA9x", "\\xA9x", "\xA9x"},
        {"lone lead byte at the end", "ab\xC2", "ab\\xC2", "ab\xC2"},
        {"cut-off sequence", "\xE2\x82(", "\\xE2\\x82(", "\xE2\\x82("},
        {"broken byte, then a character", "\xC3\xC3\xA9", "\\xC3\xC3\xA9", "\xC3\xC3\xA9"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF", "\xC0\xAF"},
        {"overlong zero byte", "\xC0\x80", "\\xC0\\x80", "\xC0\\x80"},
        {"overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF", "\xE0\\x80\xAF"},
        {"surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80", "\xED\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80", "\xF4\\x90\\x80\\x80"},
        {"0xF5", "\xF5\xBF", "\\xF5\\xBF", "\xF5\xBF"},
        {"0xFF", "a\xFF", "a\\xFF", "a\xFF"},
        {"C0 controls", "\r\n\a\x1B[H", "\\x0D\\x0A\\x07\\x1B[H", "\\x0D\\x0A\\x07\\x1B[H"},
        {"zero byte", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        {"delete", "x\x7Fy", "x\\x7Fy", "x\\x7Fy"},
        {"tab", "a\tb", "a\\x09b", "a\\x09b"},
    };
    for (const Case& c : cases) {
        for (bool utf8 : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (utf8 ? " (UTF-8)" : ""));
            const MarkedText text = MarkedText().data(c.data);
            EXPECT_EQ(terminal_text(text, utf8), utf8 ? c.utf8 : c.other);
            EXPECT_EQ(text.bytes(), c.data);  // what a pipe or a file gets
        }
    }
}

// The program's own text goes to a terminal as it is, in either locale, around data
// that is quoted.
TEST(TerminalText, OwnTextIsNeverEscaped) {
    const MarkedText text =
        MarkedText("\a\tOwn \x1B[1m\x9B\xC2\x85\xFF").data("\x1B\xC2\x85\xFF").text("€\r\n").data("€");
    EXPECT_EQ(terminal_text(text, true), "\a\tOwn \x1B[1m\x9B\xC2\x85\xFF\\x1B\\xC2\\x85\\xFF€\r\n€");
    EXPECT_EQ(terminal_text(text, false), "\a\tOwn \x1B[1m\x9B\xC2\x85\xFF\\x1B\\xC2\\x85\xFF€\r\n\xE2\\x82\xAC");
}

TEST_F(DataKitTest, OneColumnUtf8CharactersTakeOneCell) {
    struct Case {
        const char* name;
        std::string data;
        std::string utf8_row;   // row 8 in a UTF-8 locale
        std::string other_row;  // row 8 in any other
    };
    const Case cases[] = {
        {"accents", "résumé.txt", "résumé.txt", "r├⌐sum├⌐.txt"},
        {"umlauts", "ünï.txt", "ünï.txt", "├╝n├».txt"},
        {"three bytes", "€1", "€1", "Γé¼1"},
        {"four bytes, one column", "\xF0\x90\x8D\x88", "\xF0\x90\x8D\x88", "≡Éìê"},
        {"wide character", "日", "µùÑ", "µùÑ"},
        {"wide emoji", "\xF0\x9F\x98\x80", "≡ƒÿÇ", "≡ƒÿÇ"},
        {"combining accent", "e\xCC\x81", "e╠ü", "e╠ü"},
        {"C1 control", "\xC2\x85", "┬à", "┬à"},
        {"stray continuation", "\xA9x", "⌐x", "⌐x"},
        {"cut-off sequence", "\xC3(", "├(", "├("},
        {"cut off at the end", "ab\xE2\x82", "abΓé", "abΓé"},
        {"overlong slash", "\xC0\xAF", "└»", "└»"},
        {"surrogate", "\xED\xA0\x80", "φáÇ", "φáÇ"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "⌠ÉÇÇ", "⌠ÉÇÇ"},
        {"zero-width space", "\xE2\x80\x8B", "ΓÇï", "ΓÇï"},
    };
    for (bool utf8 : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (utf8 ? " (UTF-8)" : ""));
            Kit fresh;
            kit = fresh;
            ASSERT_NO_FATAL_FAILURE(open(utf8));
            window_put_data(kit, c.data);
            const std::string& row = utf8 ? c.utf8_row : c.other_row;
            EXPECT_EQ(rows(8, 8), row);
            int cells = 0;
            for (char b : row) cells += (static_cast<unsigned char>(b) & 0xC0) != 0x80;
            EXPECT_EQ(kit.cursor_col, 2 + cells);
            // The cells hold the bytes they show.
            EXPECT_EQ(grid_bytes(kit.grid, 8, 2, 1 + cells), c.data);
        }
    }
    // A character cell keeps its byte's glyph apart: it differs from the byte alone.
    Kit fresh;
    kit = fresh;
    ASSERT_NO_FATAL_FAILURE(open(true));
    window_put_data(kit, "é\xC3");
    EXPECT_EQ(kit.grid.at(8, 2).code_point, U'é');
    EXPECT_EQ(kit.grid.at(8, 3).code_point, 0u);
    EXPECT_NE(kit.grid.at(8, 2), kit.grid.at(8, 3));
}

TEST_F(DataKitTest, Utf8CharactersWrapAtTheRightEdgeAsOneCell) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    std::string text;
    for (int i = 0; i < 78; ++i) text += "é";
    window_put_data(kit, text);
    std::string first_row;
    for (int i = 0; i < 77; ++i) first_row += "é";
    EXPECT_EQ(rows(8, 9), first_row + "\né");
    EXPECT_EQ(kit.cursor_row, 9);
    EXPECT_EQ(kit.cursor_col, 3);
}

TEST(OneColumn, DecidedWithoutTheLocale) {
    struct Case {
        char32_t c;
        bool one;
    };
    const Case cases[] = {
        {U'a', true},      {U'\u00E9', true},  {U'\u00A0', true},  {U'\u20AC', true},   {U'\u0416', true},
        {U'\u2500', true}, {U'\uE000', true},  {0x10348, true},    {U'\u0085', false},  {U'\u0301', false},
        {U'\u200B', false}, {U'\u00AD', false}, {U'\u1160', false}, {U'\u65E5', false}, {U'\uFF21', false},
        {0x1F600, false},  {U'\u0378', false}, {U'\u2028', false}, {0x10FFFF, false},  {U'\u007F', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << std::uint32_t(c.c));
        EXPECT_EQ(one_column(c.c), c.one);
    }
}

// The line editor under the answer template of the input window.
class InputFieldTest : public ::testing::Test {
protected:
    // Types the keys into a field of `positions`; the answer and the field's cells as the
    // screen showed them at the last key wait.
    void type(bool utf8, const std::vector<std::string>& keys, std::size_t positions = 55) {
        backend.utf8 = utf8;
        for (const std::string& k : keys) {
            if (k == "BS")
                backend.press(kKeyBackspace);
            else
                backend.type(k);
        }
        backend.type("\r");
        init_video(kit, backend);
        ASSERT_NE(open_window(kit, 13, 2, 16, 78, 0, 0x2F, 0x2F), 0);
        window_puts(kit, "label: ");
        ASSERT_EQ(window_input(kit, answer, std::string(positions, '?')), kKitOk);
        ASSERT_FALSE(backend.wait_screens.empty());
        field = trimmed_rows(grid_text(backend.wait_screens.back(), 14, 10, 14, 77));
        cursor_col = kit.cursor_col;
    }

    MemoryBackend backend;
    Kit kit;
    std::string answer, field;
    int cursor_col = -1;
};

std::string times(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(InputFieldTest, CharactersTypedAsSeveralBytes) {
    struct Case {
        const char* name;
        bool utf8;
        std::vector<std::string> keys;
        std::string answer, field;
        int cells;  // where the cursor stands, from the field's start
    };
    const Case cases[] = {
        {"résumé", true, {"résumé"}, "résumé", "résumé", 6},
        {"résumé without UTF-8", false, {"résumé"}, "résumé", "r├⌐sum├⌐", 8},
        {"backspace after ré", true, {"ré", "BS", "x"}, "rx", "rx", 2},
        {"backspace after ré without UTF-8", false, {"ré", "BS", "x"}, "r\xC3x", "r├x", 3},
        {"backspace after a three-byte character", true, {"a€", "BS"}, "a", "a", 1},
        {"backspace after a stray byte", true, {"a\xA9", "BS"}, "a", "a", 1},
        {"backspace over a cut-off character", true, {"a\xE2\x82", "BS", "b"}, "ab", "ab", 2},
        {"broken sequence: each byte a cell", true, {"\xC3x"}, "\xC3x", "├x", 2},
        // Its three bytes take a cell each; Backspace leaves two that may still become a
        // character.
        {"wide character: its bytes", true, {"日"}, "日", "µùÑ", 3},
        {"backspace after a wide character", true, {"日", "BS"}, "\xE6\x97", "µ", 1},
        {"55 cells of é", true, {times(60, "é")}, times(55, "é"), times(55, "é"), 55},
        {"55 bytes of é without UTF-8", false, {times(60, "é")}, times(27, "é") + "\xC3",
         times(27, "├⌐") + "├", 55},
        {"the last cell takes a three-byte character", true, {times(54, "é") + "€€"}, times(54, "é") + "€",
         times(54, "é") + "€", 55},
        {"tab typed is a glyph", true, {"a\tb"}, "a\tb", "a○b", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend = MemoryBackend();
        kit = Kit();
        ASSERT_NO_FATAL_FAILURE(type(c.utf8, c.keys));
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(field, c.field);
        EXPECT_EQ(cursor_col, 10 + c.cells);
        EXPECT_EQ(backend.keys_missing, 0);
    }
}

// Every screen while é and then Backspace are typed: the cell shows the first byte's
// glyph until the character is whole, then the character; Backspace clears the cell.
TEST_F(InputFieldTest, ScreensWhileACharacterIsTyped) {
    ASSERT_NO_FATAL_FAILURE(type(true, {"aé", "BS"}));
    const auto& s = backend.wait_screens;
    ASSERT_EQ(s.size(), 5u);
    const auto shown = [&](std::size_t i) { return trimmed_rows(grid_text(s[i], 14, 10, 14, 77)); };
    EXPECT_EQ(shown(0), "");
    EXPECT_EQ(shown(1), "a");
    EXPECT_EQ(shown(2), "a├");
    EXPECT_EQ(shown(3), "aé");
    EXPECT_EQ(shown(4), "a");
    EXPECT_EQ(s[4].at(14, 11), (Cell{' ', 0x2F}));
}

class DataRunTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TVR_RUN_SUITE(DataRunTest);

// Whole runs: names, file specifications and texts with controls in them on the screen.
TEST_F(DataRunTest, NamesAndTextsOnTheScreenAreGlyphs) {
    dir.write("cr\rSearching file -->FAKE.txt", "foo\n");
    dir.write("bell\a.txt", "foo foo\n");
    // \013 and \155 are carriage return and the C1 control CSI: with [2J, a clear screen.
    const RunOutcome r = run_in_memory({"-s\\013\\155[2J\\007", "-rX\\n", "-oOUT\x1b[H", "bell*", "cr*"},
                                       [](MemoryBackend& b) { b.type("k"); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.backend->bells, 0);
    EXPECT_EQ(r.work_text(),
              "Output directory does not exist...\n"
              "Creating 'OUT←[H'\n"
              "Search  string is '♪¢[2J•'.\n"
              "Replace string is 'X♪◙'.\n"
              "There are 2 files to search.\n"
              "\n"
              "Searching file -->bell•.txt          0 replacements\n"
              "Searching file -->cr♪Searching file -->FAKE.txt       0 replacements\n"
              "\n\n\n");
    EXPECT_EQ(dir.read("OUT\x1b[H/bell\a.txt"), "foo foo\n");
}

TEST_F(DataRunTest, MessagesAroundDataShowItAsGlyphs) {
    struct Case {
        std::vector<std::string> args;
        std::string box;           // the error box's row
        std::string line_error;    // line mode, standard error a pipe
        std::string terminal_error;  // line mode, standard error a terminal
    };
    const Case cases[] = {
        {{"-sfoo", "-rbar", "-oOUT", "no\rne\a"}, "No files match 'NO♪NE•'.",
         "[Error Message] No files match 'NO\rNE\a'.\n", "[Error Message] No files match 'NO\\x0DNE\\x07'.\n"},
        {{"-x\b\b\x9B\xC2\x9B"}, "Unknown command line switch '-x◘◘¢┬¢'.",
         "[Error Message] Unknown command line switch '-x\b\b\x9B\xC2\x9B'.\n",
         "[Error Message] Unknown command line switch '-x\\x08\\x08\\x9B\\xC2\\x9B'.\n"},
        {{"-j\n\t"}, "Unknown command line switch '-j◙○'.", "[Error Message] Unknown command line switch '-j\n\t'.\n",
         "[Error Message] Unknown command line switch '-j\\x0A\\x09'.\n"},
        // A listed path is shown as listed, not in capitals.
        {{"-sfoo", "-rbar", "-oOUT", "--files-from=LIST"}, "No files match 'no♪ne•'.",
         "[Error Message] No files match 'no\rne\a'.\n", "[Error Message] No files match 'no\\x0Dne\\x07'.\n"},
        {{"-sfoo", "-rbar", "-oOUT", "--files0-from=LIST0"}, "Path leaves the output directory: ../←[2J.",
         "[Error Message] Path leaves the output directory: ../\x1b[2J.\n",
         "[Error Message] Path leaves the output directory: ../\\x1B[2J.\n"},
        {{"-sfoo", "-rbar", "-oOUT", "--files-from=L\x9Bst"}, "No files match 'L¢st'.",
         "[Error Message] No files match 'L\x9Bst'.\n", "[Error Message] No files match 'L\\x9Bst'.\n"},
    };
    dir.write("LIST", "no\rne\a\n");
    dir.write("LIST0", std::string("../\x1b[2J\0", 8));
    dir.write("L\x9Bst", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunOutcome screen = run_in_memory(c.args, [](MemoryBackend& b) { b.type("k"); });
        EXPECT_EQ(screen.status, 1);
        EXPECT_EQ(screen.box_text(), c.box);
        EXPECT_EQ(screen.backend->bells, 0);
        for (bool terminal : {false, true}) {
            const RunOutcome line = run_in_memory(c.args, [&](MemoryBackend& b) {
                b.line = true;
                b.error_terminal = terminal;
            });
            EXPECT_EQ(line.status, 1);
            EXPECT_EQ(line.backend->error, terminal ? c.terminal_error : c.line_error);
        }
    }
}

// Line mode: every progress line, the summary and "Creating" with the data's controls as
// \xHH to a terminal, and as the very bytes to a pipe or a file.
TEST_F(DataRunTest, LineModeQuotesDataOnlyForATerminal) {
    const std::vector<std::string> names = {"bs\b.txt", "c1\x9B.txt", "lf\n.txt", "tab\t.txt", "u\xC2\x9B.txt"};
    for (const std::string& name : names) dir.write(name, "x\n");
    // Each run makes its own output directory.
    const auto args = [](bool tty) {
        return std::vector<std::string>{"-n",  "-s\\013\\155[2J\\007", "-r\\027]0;t\\007", tty ? "-oO\rUT2" : "-oO\rUT1",
                                        "bs*", "c1*", "lf*", "tab*", "u*"};
    };
    const std::string pipe =
        "Will not pause after completion... (Batch Mode).\n"
        "Output directory does not exist...\n"
        "Creating 'O\rUT1'\n"
        "Search  string is '\r\x9B[2J\a'.\n"
        "Replace string is '\x1b]0;t\a'.\n"
        "There are 5 files to search.\n\n"
        "Searching file -->bs\b.txt            0 replacements\n"
        "Searching file -->c1\x9B.txt            0 replacements\n"
        "Searching file -->lf\n.txt            0 replacements\n"
        "Searching file -->tab\t.txt           0 replacements\n"
        "Searching file -->u\xC2\x9B.txt            0 replacements\n";
    const std::string terminal =
        "Will not pause after completion... (Batch Mode).\n"
        "Output directory does not exist...\n"
        "Creating 'O\\x0DUT2'\n"
        "Search  string is '\\x0D\\x9B[2J\\x07'.\n"
        "Replace string is '\\x1B]0;t\\x07'.\n"
        "There are 5 files to search.\n\n"
        "Searching file -->bs\\x08.txt            0 replacements\n"
        "Searching file -->c1\\x9B.txt            0 replacements\n"
        "Searching file -->lf\\x0A.txt            0 replacements\n"
        "Searching file -->tab\\x09.txt           0 replacements\n"
        "Searching file -->u\\xC2\\x9B.txt            0 replacements\n";
    for (bool tty : {false, true}) {
        SCOPED_TRACE(tty ? "terminal" : "pipe");
        const RunOutcome r = run_in_memory(args(tty), [&](MemoryBackend& b) {
            b.line = true;
            b.output_terminal = tty;
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.backend->output, tty ? terminal : pipe);
    }
}

// In a UTF-8 locale a typed answer and a name read as themselves; the bytes searched
// and written are the bytes typed.
TEST_F(DataRunTest, Utf8AnswerAndNameInAWholeRun) {
    dir.write("ünï.txt", "un résumé, deux résumés\n");
    const RunOutcome r = run_in_memory({"-rCV", "-oOUT", "*.txt"}, [](MemoryBackend& b) {
        b.utf8 = true;
        b.type("résx");
        b.press(kKeyBackspace);
        b.type("umé\rk");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.read("OUT/ünï.txt"), "un CV, deux CVs\n");
    const std::string work = r.work_text();
    EXPECT_NE(work.find("Search  string is 'résumé'.\n"), std::string::npos) << work;
    // The count keeps its column on the screen; a pipe gets the bytes %-12s gives.
    EXPECT_NE(work.find("Searching file -->ünï.txt            2 replacements\n"), std::string::npos) << work;
    const RunOutcome line = test::run_line_mode({"-n", "-srésumé", "-rCV", "-oOUT", "*.txt"});
    EXPECT_NE(line.backend->output.find("Searching file -->ünï.txt          2 replacements\n"), std::string::npos)
        << line.backend->output;
}

TVR_RUN_SUITE(NoColor);

TEST(NoColor, AnyValueButTheEmptyOneAsksForNoColour) {
    struct Case {
        const char* value;
        bool refused;
    };
    for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"1", true}, Case{"0", true}, Case{" ", true}}) {
        SCOPED_TRACE(c.value ? c.value : "(not set)");
        EXPECT_EQ(no_color_requested(c.value), c.refused);
    }
}

// NO_COLOR gives the monochrome attributes without blink; a monochrome display without
// it keeps the blink of the error box's caption.
TEST(NoColor, WindowsInMonochromeWithoutBlink) {
    struct Case {
        const char* name;
        bool mono;
        std::string no_color;
        std::uint8_t title, work, caption;
    };
    const Case cases[] = {
        {"colour", false, "", 0x5C, 0x4F, 0xCF},
        {"monochrome display", true, "", 0x0F, 0x0F, 0x8F},
        {"NO_COLOR", false, "1", 0x0F, 0x0F, 0x0F},
        {"NO_COLOR on a monochrome display", true, "yes", 0x0F, 0x0F, 0x0F},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome r = run_in_memory({"-x"}, [&](MemoryBackend& b) {
            b.mono = c.mono;
            b.no_color = c.no_color;
            b.type("k");
        });
        const CellGrid& g = r.last_screen();
        EXPECT_EQ(g.at(0, 19).attr, c.title);
        EXPECT_EQ(g.at(7, 1).attr, c.work);
        EXPECT_EQ(g.at(21, 33).attr, c.caption);  // the caption "[Error Message]"
        EXPECT_EQ(g.at(22, 6).attr, c.work);
    }
    // The input window: black on light grey, as a monochrome display shows green.
    const RunOutcome r = run_in_memory({}, [](MemoryBackend& b) {
        b.no_color = "1";
        b.type("\x1bk");
    });
    EXPECT_EQ(r.backend->wait_screens.front().at(14, 3).attr, 0x70);
}

}  // namespace
}  // namespace tvr
