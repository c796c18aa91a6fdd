// The window kit's geometry: borders, text output, wrapping, scrolling, titles,
// centring, shadows and the window stack, checked on the cell grid.
#include <gtest/gtest.h>

#include "kit/kit.h"
#include "kit/memory_backend.h"
#include "support/run_harness.h"

namespace tvr {
namespace {

using test::trimmed_rows;

// The fixture gives each test a freshly initialised kit on its own in-memory backend. Tests that
// need a clean screen per table row build a local Kit on the same backend instead. The backend is
// declared first, so it is destroyed after the kit that was initialised with it.
class KitTest : public ::testing::Test {
protected:
    void SetUp() override { init_video(kit, backend); }

    // The work window of the program: rows 7-19, columns 1-79, interior 8-18 x 2-78.
    void open_work() { ASSERT_NE(open_window(kit, 7, 1, 19, 79, 0, 0x4F, 0x4F), 0); }
    // Takes inclusive screen coordinates and compares characters only. Rows are joined by line
    // feeds and trailing blanks are dropped, so colours and blank tails have to be checked through
    // cell().
    std::string rows(int top, int left, int bottom, int right) const {
        return trimmed_rows(grid_text(kit.grid, top, left, bottom, right));
    }
    const Cell& cell(int r, int c) const { return kit.grid.at(r, c); }

    MemoryBackend backend;
    Kit kit;
};

TEST_F(KitTest, OpenWindowRefusesBadStylesAndEdges) {
    struct Case {
        int top, left, bottom, right, style;
        bool opens;
    };
    // Styles 0 to 5 are accepted. A bordered window needs at least two rows and two columns: 5-6
    // opens although no interior row is left, 5-5 does not. Borderless style 5 may shrink to a
    // single cell, but its edges still may not cross.
    const Case cases[] = {
        {5, 5, 8, 20, 0, true},   {5, 5, 8, 20, -1, false}, {5, 5, 8, 20, 6, false},
        {5, 5, 5, 20, 0, false},  {5, 5, 6, 20, 0, true},   {5, 5, 8, 5, 0, false},
        {5, 5, 8, 6, 0, true},    {5, 5, 5, 5, 5, true},    {5, 5, 4, 5, 5, false},
        {5, 5, 8, 20, 5, true},   {0, 70, 3, 200, 1, true},  // edges are not held to the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << "," << c.left << "," << c.bottom << "," << c.right << " style "
                                        << c.style);
        Kit k;
        init_video(k, backend);
        EXPECT_EQ(open_window(k, c.top, c.left, c.bottom, c.right, c.style, 0x1F, 0x1F) != 0, c.opens);
    }
}

TEST_F(KitTest, HandlesCountUpAndMemoryShortageRefuses) {
    // The third open fails, once. The refused call uses up no handle and leaves nothing on the
    // stack, so the fourth call returns 3 and three windows remain.
    kit.faults.fail_open = 3;
    EXPECT_EQ(open_window(kit, 0, 0, 3, 10, 0, 7, 7), 1);
    EXPECT_EQ(open_window(kit, 0, 0, 3, 10, 0, 7, 7), 2);
    EXPECT_EQ(open_window(kit, 0, 0, 3, 10, 0, 7, 7), 0);
    EXPECT_EQ(open_window(kit, 0, 0, 3, 10, 0, 7, 7), 3);
    EXPECT_EQ(kit.windows.size(), 3u);
}

TEST_F(KitTest, SingleLineBorderAndBlankInterior) {
    ASSERT_NE(open_window(kit, 2, 3, 5, 9, 0, 0x5C, 0x1E), 0);
    EXPECT_EQ(rows(2, 3, 5, 9),
              "┌─────┐\n"
              "│     │\n"
              "│     │\n"
              "└─────┘");
    // The first colour argument paints the border and the second the interior. Opening also puts
    // the cursor on the interior's top left cell, one row and one column inside the corner at 2,3.
    EXPECT_EQ(cell(2, 3).attr, 0x5C);
    EXPECT_EQ(cell(5, 9).attr, 0x5C);
    EXPECT_EQ(cell(3, 4).attr, 0x1E);
    EXPECT_EQ(kit.cursor_row, 3);
    EXPECT_EQ(kit.cursor_col, 4);
    EXPECT_EQ(cell(2, 2), Cell{});  // nothing outside the window
}

TEST_F(KitTest, OtherBorderStyles) {
    const char* expected[] = {"╔═╗\n║ ║\n╚═╝", "╒═╕\n│ │\n╘═╛", "╓─╖\n║ ║\n╙─╜", "█▀█\n█ █\n█▄█"};
    for (int style = 1; style <= 4; ++style) {
        SCOPED_TRACE(style);
        Kit k;
        init_video(k, backend);
        ASSERT_NE(open_window(k, 0, 0, 2, 2, style, 7, 7), 0);
        EXPECT_EQ(trimmed_rows(grid_text(k.grid, 0, 0, 2, 2)), expected[style - 1]);
        EXPECT_EQ(border_chars(style)[8], std::uint8_t(style == 1 ? 0xCE : style == 2 ? 0xD8 : style == 3 ? 0xD7 : 0xDB));
    }
    const std::uint8_t* single = border_chars(0);
    // The end pointer is exclusive, so this compares entries 8 to 12 of the style 0 table.
    EXPECT_EQ(std::vector<int>(single + 8, single + 13), (std::vector<int>{0xC5, 0xC3, 0xB4, 0xC2, 0xC1}));
    // Style 5 has no border: the interior is the whole window.
    ASSERT_NE(open_window(kit, 10, 10, 11, 12, 5, 0x30, 0x30), 0);
    EXPECT_EQ(kit.cursor_row, 10);
    EXPECT_EQ(kit.cursor_col, 10);
    EXPECT_EQ(cell(10, 10).attr, 0x30);
}

TEST_F(KitTest, WorkWindowWrapsByCharacter) {
    struct Case {
        const char* name;
        std::string text;
        std::string rows;  // rows 8-11 of the interior
        int cursor_row, cursor_col;
    };
    const std::string s77(77, 'x');
    // The interior is 77 columns wide, and filling the last one wraps at once. So 77 characters
    // leave the cursor at 9,2, and a line feed after them moves on to row 10, leaving row 9 empty.
    // Tab stops count from the interior's left edge: C follows eight characters and a tab, lands
    // at offset 16, which is column 18, and leaves the cursor at 19. A backspace at the left edge
    // goes to the last column of the row above, or of the same row when it is the top one; the "!"
    // written there wraps again.
    const Case cases[] = {
        {"78 characters", s77 + "y", s77 + "\ny\n\n", 9, 3},
        {"77 and a line feed", s77 + "\n", s77 + "\n\n\n", 10, 2},
        {"exactly 77", s77, s77 + "\n\n\n", 9, 2},
        {"carriage return", "abc\rX", "Xbc\n\n\n", 8, 3},
        {"tab stops", "\tA\n1234567\tB\n12345678\tC", "        A\n1234567 B\n12345678        C\n", 10, 19},
        {"backspace draws nothing", "ab\bc", "ac\n\n\n", 8, 4},
        {"backspace at the left edge", "a\n\b!", "a" + std::string(75, ' ') + "!\n\n\n", 9, 2},
        {"backspace on the top row", "\b!", std::string(76, ' ') + "!\n\n\n", 9, 2},
        {"escape is a glyph", "a\x1b[2Jb", "a←[2Jb\n\n\n", 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kit k;
        init_video(k, backend);
        ASSERT_NE(open_window(k, 7, 1, 19, 79, 0, 0x4F, 0x4F), 0);
        window_puts(k, c.text);
        EXPECT_EQ(trimmed_rows(grid_text(k.grid, 8, 2, 11, 78)), c.rows);
        // The window keeps its own text position besides the kit's cursor, and both must agree
        // after output.
        EXPECT_EQ(k.windows.back().row, c.cursor_row);
        EXPECT_EQ(k.windows.back().col, c.cursor_col);
        EXPECT_EQ(k.cursor_row, c.cursor_row);  // the hardware cursor follows
        EXPECT_EQ(k.cursor_col, c.cursor_col);
    }
}

TEST_F(KitTest, TabNearTheRightEdgeWrapsAndMovesAtLeastOne) {
    open_work();
    // Offset 72 is itself a tab stop, so the tab has to move on to 80. That lies beyond the last
    // offset, 76, so the X starts the next row.
    window_puts(kit, std::string(72, '-') + "\tX");
    EXPECT_EQ(cell(9, 2).ch, 'X');
    Kit k;
    init_video(k, backend);
    ASSERT_NE(open_window(k, 7, 1, 19, 79, 0, 0x4F, 0x4F), 0);
    // Offset 8 is already a stop, so the tab advances a full eight columns to offset 16 rather
    // than staying put.
    window_puts(k, std::string(8, '-') + "\t");
    EXPECT_EQ(k.windows.back().col, 2 + 16);
}

TEST_F(KitTest, ElevenLinesScrollTheFirstAway) {
    open_work();
    // Ten lines bring the cursor to row 18, the last interior row. The line feed after the
    // eleventh scrolls by one row, so the cursor stays on 18 and that row is blank.
    for (int i = 1; i <= 11; ++i) window_printf(kit, "line %d\n", i);
    EXPECT_EQ(rows(8, 2, 18, 78),
              "line 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nline 10\nline 11\n");
    EXPECT_EQ(kit.windows.back().row, 18);
    EXPECT_EQ(cell(18, 2).attr, 0x4F);  // the new row is blank in the interior colour
    EXPECT_EQ(cell(19, 1).ch, 0xC0);    // the border is not scrolled
}

TEST_F(KitTest, BellRingsWithoutMoving) {
    open_work();
    // The bell goes to the backend and takes no cell, so the two letters stay adjacent.
    window_puts(kit, "a\ab");
    EXPECT_EQ(backend.bells, 1);
    EXPECT_EQ(rows(8, 2, 8, 78), "ab");
}

TEST_F(KitTest, PrintfHasNoLengthLimit) {
    open_work();
    const std::string long_text(990, 'z');
    // Thirteen rows of text in an interior of eleven scroll it twice, which puts the twelfth row
    // on screen row 17 and the thirteenth on 18.
    window_printf(kit, "%s!", long_text.c_str());
    // 991 characters: twelve full rows and 67 characters on the thirteenth.
    EXPECT_EQ(rows(17, 2, 18, 78), std::string(77, 'z') + "\n" + std::string(66, 'z') + "!");
}

TEST_F(KitTest, NoWindowMeansNothingDrawn) {
    // The copy is taken before the calls, so the last check shows that none of the refused calls
    // drew anything. The refused input must leave the caller's buffer as it was too.
    const CellGrid before = kit.grid;
    EXPECT_EQ(window_puts(kit, "abc"), kKitNoWindow);
    EXPECT_EQ(window_printf(kit, "%d", 5), kKitNoWindow);
    EXPECT_EQ(close_window(kit), kKitNoWindow);
    std::string buffer = "keep";
    EXPECT_EQ(window_input(kit, buffer, "???"), kKitNoWindow);
    EXPECT_EQ(buffer, "keep");
    EXPECT_EQ(kit.grid, before);
}

TEST_F(KitTest, MessageBoxRowHoldsSixtyEightCharacters) {
    struct Case {
        std::string message, row;
    };
    // The interior is one row of 69 columns. The 69th character fills it, and the immediate wrap
    // scrolls the only row away, which is why 68 is the longest message that stays visible. A
    // closing line feed clears the row in the same way.
    const Case cases[] = {
        {std::string(68, 'm'), std::string(68, 'm')},
        {std::string(69, 'm'), ""},
        {std::string(69, 'm') + "z", "z"},
        {"ends with a line feed\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.size());
        Kit k;
        init_video(k, backend);
        ASSERT_NE(open_window(k, 21, 5, 23, 75, 0, 0x4F, 0x4F), 0);
        window_puts(k, c.message);
        EXPECT_EQ(trimmed_rows(grid_text(k.grid, 22, 6, 22, 74)), c.row);
        EXPECT_EQ(k.grid.at(23, 5).ch, 0xC0);
    }
}

TEST_F(KitTest, CaptionsAreCentredOverTheTopBorder) {
    struct Case {
        std::string caption;
        int first, last;
    };
    // The caption area is columns 6 to 74, 69 wide. Fifteen characters leave 27 columns on either
    // side and so start at 33. Fourteen leave 55, split as 27 on the left and 28 on the right, so
    // they start at 33 as well.
    for (const Case& c : {Case{"[Error Message]", 33, 47}, Case{"[Exit Message]", 33, 46}, Case{"[Help Message]", 33, 46}}) {
        SCOPED_TRACE(c.caption);
        Kit k;
        init_video(k, backend);
        ASSERT_NE(open_window(k, 21, 5, 23, 75, 0, 0x4F, 0x4F), 0);
        set_window_title(k, c.caption, 2, 0xCF);
        EXPECT_EQ(grid_bytes(k.grid, 21, c.first, c.last), c.caption);
        EXPECT_EQ(k.grid.at(21, c.first - 1).ch, 0xC4);
        EXPECT_EQ(k.grid.at(21, c.last + 1).ch, 0xC4);
        EXPECT_EQ(k.grid.at(21, c.first).attr, 0xCF);
        EXPECT_EQ(k.grid.at(21, c.first - 1).attr, 0x4F);
    }
}

TEST_F(KitTest, TitlesAreCutReplacedAndNeedABorder) {
    ASSERT_NE(open_window(kit, 0, 0, 2, 9, 0, 0x07, 0x07), 0);  // caption area: 8 columns
    set_window_title(kit, "LONGER THAN EIGHT", 2, 0x70);
    EXPECT_EQ(rows(0, 0, 0, 9), "┌LONGER T┐");
    set_window_title(kit, "ab", 2, 0x70);  // the earlier title is drawn over first
    EXPECT_EQ(rows(0, 0, 0, 9), "┌───ab───┐");
    set_window_title(kit, "abcdefg", 2, 0x70);  // too wide to centre: at the start
    EXPECT_EQ(rows(0, 0, 0, 9), "┌abcdefg─┐");
    ASSERT_NE(open_window(kit, 5, 0, 7, 9, 5, 0x07, 0x07), 0);
    // Taken after the borderless window is open, so only the title call could make a difference.
    const CellGrid before = kit.grid;
    set_window_title(kit, "none", 2, 0x70);
    EXPECT_EQ(kit.grid, before);
}

TEST_F(KitTest, CenterLineRoundsDownAndSkipsWhatDoesNotFit) {
    ASSERT_NE(open_window(kit, 0, 19, 5, 60, 0, 0x5C, 0x5C), 0);
    const int row_before = kit.windows.back().row, col_before = kit.windows.back().col;
    // The row counts from the interior's top, so 1 is screen row 2. The interior is columns 20 to
    // 59, and 32 characters leave four blanks on either side.
    center_line(kit, 1, 0x5B, "File Search and replace utility.");
    EXPECT_EQ(grid_bytes(kit.grid, 2, 24, 55), "File Search and replace utility.");
    EXPECT_EQ(cell(2, 23).ch, ' ');
    EXPECT_EQ(cell(2, 24).attr, 0x5B);
    // Half the width less half the length, each rounded down, is 20 - 1 = 19, so the text starts
    // at column 39 with the odd blank on its left.
    center_line(kit, 0, 0x5F, "abc");  // 20 + 20 - 1
    EXPECT_EQ(grid_bytes(kit.grid, 1, 39, 41), "abc");
    center_line(kit, 2, 0x5B, std::string(40, 'w'));
    EXPECT_EQ(grid_bytes(kit.grid, 3, 20, 59), std::string(40, 'w'));
    const CellGrid before = kit.grid;
    // One character more than the 40 columns is skipped whole, where a title would be cut. The
    // interior has rows 0 to 3, so 4 and -1 would fall on the borders.
    center_line(kit, 3, 0x5B, std::string(41, 'w'));
    center_line(kit, 4, 0x5B, "below the interior");
    center_line(kit, -1, 0x5B, "above");
    EXPECT_EQ(kit.grid, before);
    EXPECT_EQ(kit.windows.back().row, row_before);
    EXPECT_EQ(kit.windows.back().col, col_before);
}

TEST_F(KitTest, ShadowKeepsCharactersAndBlinkAndPutsThemBack) {
    // A user's screen of letters in a blinking colour.
    for (Cell& c : kit.grid.cells) c = Cell{'u', 0x9E};
    const CellGrid user = kit.grid;
    ASSERT_NE(open_window(kit, 0, 19, 5, 60, 0, 0x5C, 0x5C), 0);
    shadow_window(kit, 0x07);
    for (int r = 0; r <= 7; ++r)
        for (int c = 0; c < 80; ++c) {
            SCOPED_TRACE(testing::Message() << r << "," << c);
            // The shadow is two columns wide on the right, starting one row down, and one row high
            // below, starting two columns in. Its cells keep their character and the 0x80 bit and
            // take the other bits from the shadow colour: 0x9E with 0x07 gives 0x87.
            const bool right = r >= 1 && r <= 5 && (c == 61 || c == 62);
            const bool below = r == 6 && c >= 21 && c <= 62;
            const bool window = r <= 5 && c >= 19 && c <= 60;
            if (right || below) {
                EXPECT_EQ(cell(r, c), (Cell{'u', 0x87}));
            } else if (!window) {
                EXPECT_EQ(cell(r, c), (Cell{'u', 0x9E}));
            }
        }
    const CellGrid shaded = kit.grid;
    // The different colour would show if the cells were shaded again. The close that follows
    // checks that the original cells are still the ones put back.
    shadow_window(kit, 0x70);  // a second shadow changes nothing
    EXPECT_EQ(kit.grid, shaded);
    EXPECT_EQ(close_window(kit), kKitOk);
    EXPECT_EQ(kit.grid, user);
}

TEST_F(KitTest, ShadowIsClippedAtTheScreenEdge) {
    ASSERT_NE(open_window(kit, 20, 70, 24, 79, 0, 0x2F, 0x2F), 0);
    shadow_window(kit, 0x07);  // every shadow cell lies beyond the 80x25 screen
    EXPECT_TRUE(kit.windows.back().shadowed.empty());
    ASSERT_NE(open_window(kit, 13, 2, 16, 78, 0, 0x2F, 0x2F), 0);
    // Blank cells already have attribute 0x07, the shadow colour, so the row below is repainted
    // first to make the change visible.
    for (int c = 4; c <= 79; ++c) kit.grid.at(17, c).attr = 0x4F;
    shadow_window(kit, 0x07);
    for (int r = 14; r <= 16; ++r) EXPECT_EQ(cell(r, 79).attr, 0x07);
    for (int c = 4; c <= 79; ++c) EXPECT_EQ(cell(17, c).attr, 0x07);
    EXPECT_EQ(cell(17, 3).attr, 0x07);  // untouched blank of the user's screen
    // Columns 79 and 80 would be shaded on the right, but only 79 exists, which gives three cells
    // for rows 14 to 16. Below, columns 4 to 79 give 76.
    EXPECT_EQ(kit.windows.back().shadowed.size(), 3u + 76u);
}

TEST_F(KitTest, ClosingGivesBackTheCellsAndTheCursorBelow) {
    open_work();
    window_puts(kit, "text in the work window");
    const CellGrid before = kit.grid;
    const int row = kit.cursor_row, col = kit.cursor_col;
    ASSERT_NE(open_window(kit, 13, 2, 16, 78, 0, 0x2F, 0x2F), 0);
    shadow_window(kit, 0x07);
    window_puts(kit, "prompt\nlabel: ");
    EXPECT_NE(kit.grid, before);
    EXPECT_EQ(close_window(kit), kKitOk);
    EXPECT_EQ(kit.grid, before);
    EXPECT_EQ(kit.cursor_row, row);
    EXPECT_EQ(kit.cursor_col, col);
    // The earlier text is 23 characters long, so writing resumes at column 25. This shows that the
    // window's own text position outlived the box above it.
    window_puts(kit, "!");  // the work window is active again
    EXPECT_EQ(cell(8, 2 + 23).ch, '!');
}

TEST_F(KitTest, MonochromeShowsEquivalents) {
    struct Case {
        std::uint8_t colour, mono;
    };
    // The 0x80 bit carries over: 0x4F and 0xCF differ only in it, and so do their results 0x0F and
    // 0x8F.
    for (const Case& c : {Case{0x5C, 0x0F}, Case{0x4F, 0x0F}, Case{0xCF, 0x8F}, Case{0x2F, 0x70}, Case{0x07, 0x07},
                          Case{0x5B, 0x0F}, Case{0x87, 0x87}}) {
        SCOPED_TRACE(int(c.colour));
        EXPECT_EQ(monochrome_attribute(c.colour), c.mono);
    }
    MemoryBackend mono;
    mono.mono = true;
    Kit k;
    init_video(k, mono);
    // With a monochrome backend the grid itself holds the converted attributes, for border and
    // interior alike, so the 0x2F passed here reads back as 0x70.
    ASSERT_NE(open_window(k, 13, 2, 16, 78, 0, 0x2F, 0x2F), 0);
    EXPECT_EQ(k.grid.at(13, 2).attr, 0x70);
    EXPECT_EQ(k.grid.at(14, 3).attr, 0x70);
}

TEST_F(KitTest, SaveAndRestoreScreen) {
    for (Cell& c : kit.grid.cells) c = Cell{'s', 0x1F};
    auto saved = save_screen(kit);
    ASSERT_TRUE(saved);
    open_work();
    window_puts(kit, "anything");
    // Restoring uses up the saved screen: the handle is empty afterwards and cannot be restored
    // twice. It also overwrites the cells of the window that is still open.
    restore_screen(kit, saved);
    EXPECT_FALSE(saved);
    for (const Cell& c : kit.grid.cells) EXPECT_EQ(c, (Cell{'s', 0x1F}));
    kit.faults.fail_save = true;
    EXPECT_FALSE(save_screen(kit));
}

TEST_F(KitTest, ShowCursorGivesAHiddenCursorTheNormalShape) {
    MemoryBackend hidden;
    hidden.hidden_cursor = true;
    Kit k;
    // Initialising takes the cursor's hidden state from the backend, so it has to be set before
    // this call.
    init_video(k, hidden);
    EXPECT_TRUE(k.cursor_hidden);
    show_cursor(k);
    EXPECT_FALSE(k.cursor_hidden);
    EXPECT_EQ(k.cursor_start_line, 6);
    EXPECT_EQ(k.cursor_end_line, 7);
    k.cursor_start_line = 2;  // a visible cursor of another shape is left alone
    show_cursor(k);
    EXPECT_EQ(k.cursor_start_line, 2);
}

TEST_F(KitTest, GridTakesTheTerminalSizeButNeverLessThanTheLayout) {
    struct Case {
        int rows, cols, grid_rows, grid_cols;
    };
    // A 12 by 40 terminal still gets a 25 by 80 grid, so the fixed window positions stay inside
    // it; a larger terminal is used in full.
    for (const Case& c : {Case{25, 80, 25, 80}, Case{12, 40, 25, 80}, Case{60, 200, 60, 200}}) {
        MemoryBackend b;
        b.screen_rows = c.rows;
        b.screen_cols = c.cols;
        Kit k;
        init_video(k, b);
        EXPECT_EQ(k.grid.rows, c.grid_rows);
        EXPECT_EQ(k.grid.cols, c.grid_cols);
    }
}

}  // namespace
}  // namespace tvr
