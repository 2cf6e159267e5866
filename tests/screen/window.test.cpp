/*
 * Checks how Window puts frames, fills and formatted text on the emulated text screen, reading the
 * cells back after each call. The fixture first fills the screen with grey dots, so a cell that
 * was cleared, printed on or left alone can be told apart. Rect and the printed positions follow
 * different bases: a Rect is 1-based and inclusive, curCol and curRow count from 0 inside the
 * frame, and the screen readers count from 0 at the screen's corner. The console window is shared
 * state: a print depends on which Window last made its interior the active one, so the order of
 * draws and prints matters in several tests.
 */
#include "screentest.h"

#include "screen/console.h"
#include "screen/screentext.h"
#include "screen/window.h"

#include <ostream>
#include <string>

namespace {

class Windows : public ScreenTest {
protected:
    void SetUp() override
    {
        // The base set-up has to run first, then the dots go over whatever it left on the screen.
        ScreenTest::SetUp();
        FillScreen(0x0700 | '.');
    }
    // Where on the screen (0-based) text starts on a row.
    static int Find(int row, const std::string& text)
    {
        // Cells gives one byte per cell, so the byte offset is the screen column; in UTF-8 text a
        // frame glyph would take three bytes and shift it.
        const size_t at = Cells(row).find(text);
        return at == std::string::npos ? -1 : static_cast<int>(at);
    }
    // The row's character bytes, one per cell.
    static std::string Cells(int row)
    {
        std::string line;
        for (int column = 0; column < kScreenColumns; ++column) {
            line += static_cast<char>(VP_CellChar(column, row));
        }
        return line;
    }
};

TEST_F(Windows, DrawPutsTheFrameOnTheRectangleAndFillsTheInterior)
{
    // Left 20 and right 60 are cells 19 and 59, top 11 and bottom 18 are rows 10 and 17. The
    // interior is therefore columns 20 to 58 and rows 11 to 16.
    Window menu(Rect(20, 11, 60, 18), 0x5F);
    menu.Draw();
    EXPECT_EQ(CellWord(19, 10), 0x5F00 | 218);
    EXPECT_EQ(CellWord(59, 10), 0x5F00 | 191);
    EXPECT_EQ(CellWord(19, 17), 0x5F00 | 192);
    EXPECT_EQ(CellWord(59, 17), 0x5F00 | 217);
    for (int column = 20; column <= 58; ++column) {
        EXPECT_EQ(CellWord(column, 10), 0x5F00 | 196);
        EXPECT_EQ(CellWord(column, 17), 0x5F00 | 196);
    }
    for (int row = 11; row <= 16; ++row) {
        EXPECT_EQ(CellWord(19, row), 0x5F00 | 179);
        EXPECT_EQ(CellWord(59, row), 0x5F00 | 179);
        for (int column = 20; column <= 58; ++column) {
            // ASSERT stops at the first wrong cell, where EXPECT could report each of the 234
            // interior cells.
            ASSERT_EQ(CellWord(column, row), 0x5F20) << column << "," << row;
        }
    }
    // Nothing outside the frame.
    for (const Point& p : {Point(18, 10), Point(60, 10), Point(19, 9), Point(19, 18),
                           Point(60, 17), Point(40, 18), Point(40, 9)}) {
        EXPECT_EQ(CellWord(p.x, p.y), 0x0700 | '.') << p.x << "," << p.y;
    }
    std::string frame = "........... ........┌";
    for (int i = 0; i < 39; ++i) {
        frame += "─";
    }
    frame += "┐....................";
    // Drops the space at index 11, leaving 19 dots before the corner: 19 + 1 + 39 + 1 + 20 makes
    // the 80 columns.
    frame.erase(11, 1);
    EXPECT_EQ(VP_ScreenRow(10), frame);
}

// Whether Draw clears the interior for a colour: it does when the high four bits are not all zero,
// as in 0x1E or 0x8E, and not for 0x0E.
struct KeepCase {
    uint8_t color;
    bool fills;
};

class WindowBackground : public Windows, public testing::WithParamInterface<KeepCase> {};

TEST_P(WindowBackground, OnlyABackgroundOrBlinkClearsTheInterior)
{
    Window window(Rect(10, 5, 30, 10), GetParam().color);
    window.Draw();
    for (int row = 5; row <= 8; ++row) {
        for (int column = 10; column <= 28; ++column) {
            // An interior that is not filled must still show the fixture's dots in their own
            // attribute, not merely some blank cell.
            const uint16_t expected = GetParam().fills ? static_cast<uint16_t>(GetParam().color << 8 | ' ')
                                                       : static_cast<uint16_t>(0x0700 | '.');
            ASSERT_EQ(CellWord(column, row), expected) << column << "," << row;
        }
    }
    // The frame is drawn in either case, even for colour 0x00.
    EXPECT_EQ(CellWord(9, 4), GetParam().color << 8 | 218);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowBackground,
                         testing::Values(KeepCase{0x0E, false}, KeepCase{0x0F, false},
                                         KeepCase{0x00, false}, KeepCase{0x1E, true},
                                         KeepCase{0x70, true}, KeepCase{0x8E, true}));

struct CentreCase {
    const char* name;
    Rect rect;
    const char* text;
    int row;
    int screenColumn; // 0-based, where the text starts
    int screenRow;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// CentreCase; failures then show the case's name instead of its raw bytes.
void PrintTo(const CentreCase& c, std::ostream* os)
{
    *os << c.name;
}

class Centre : public Windows, public testing::WithParamInterface<CentreCase> {};

TEST_P(Centre, StartsWhereTheUnsignedHalfDifferenceSays)
{
    const CentreCase& c = GetParam();
    Window window(c.rect, 0x1E);
    window.Draw();
    window.PrintAligned(0, c.row, 'c', "%s", c.text);
    // Five characters are enough to find the start; the whole text may not stand on one row, since
    // a text wider than the interior runs on into the next.
    EXPECT_EQ(Find(c.screenRow, std::string(c.text).substr(0, 5)), c.screenColumn);
}

// The column is (Width - length) / 2, counted from the frame's own left cell: (41 - 18) / 2 = 11,
// and 19 + 11 gives screen column 30. The names become part of the test names, so they must be
// unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Windows, Centre,
    testing::Values(
        // 41 wide, 18 characters: interior column 11.
        CentreCase{"Menu", Rect(20, 11, 60, 18), "Vortalis Main Menu", 0, 30, 11},
        // 80 wide, 14 characters: interior column 33.
        CentreCase{"Banner", Rect(1, 1, 80, 5), "VORTALIS V1.00", 0, 33, 1},
        CentreCase{"BannerSecondLine", Rect(1, 1, 80, 5), "Morvex Software Inc.", 2, 30, 3},
        // As wide as the interior: fits from its first column.
        CentreCase{"InteriorWide", Rect(1, 1, 12, 5), "abcdefghij", 1, 1, 2},
        // Wider than the interior (Width - 2): top-left, not the row asked for.
        CentreCase{"WiderThanTheInterior", Rect(1, 1, 11, 5), "abcdefghij", 2, 1, 1},
        // Wider than the window: the column wraps around to a huge value.
        CentreCase{"WiderThanTheWindow", Rect(20, 11, 60, 18),
                   "a text that is far wider than the forty-one columns", 3, 20, 11}),
    [](const testing::TestParamInfo<CentreCase>& p) { return std::string(p.param.name); });

TEST_F(Windows, RightAndColumnAlignments)
{
    Window window(Rect(20, 11, 60, 18), 0x5F);
    window.Draw();
    window.PrintAligned(0, 1, 'r', "right");   // Width - 2 - len = 34
    window.PrintAligned(7, 2, 'x', "seven");   // the column, 1-based
    window.PrintAligned(7, 3, 'l', "left");    // the first interior column
    // Column 34 is 1-based, so it lies 33 cells after the first interior cell, which is screen
    // column 20.
    EXPECT_EQ(Find(12, "right"), 20 + 33);
    EXPECT_EQ(Find(13, "seven"), 20 + 6);
    EXPECT_EQ(Find(14, "left"), 20);
}

TEST_F(Windows, PrintContinuesWhereThePreviousPrintEnded)
{
    Window a(Rect(1, 6, 80, 24), 0x1E);
    Window b(Rect(20, 11, 60, 18), 0x5F);
    a.Draw();
    a.PrintAt(19, 1, "%s", "DOOM.WAD");
    // 19 plus the eight characters of the name; on the screen the next cell is column 28, as the
    // interior starts at column 1.
    EXPECT_EQ(a.curCol, 27);
    EXPECT_EQ(a.curRow, 1);
    b.Draw();
    // Printing through the other window moves the console's cursor and window, so the next print
    // shows that each Window restores its own position and colour.
    b.Print("elsewhere");
    a.Print("%d-%s", 42, "x");
    EXPECT_EQ(Find(7, "DOOM.WAD42-x"), 20);
    EXPECT_EQ(VP_CellAttr(28, 7), 0x1E);
    EXPECT_EQ(a.curCol, 31);
    // The cursor fields are also inputs: setting them places the next Print.
    a.curCol = 0;
    a.curRow = 5;
    a.Print("placed");
    EXPECT_EQ(Find(11, "placed"), 1);
}

TEST_F(Windows, NewLineOnTheBottomRowScrollsTheInteriorInTheWindowColour)
{
    Window window(Rect(1, 6, 80, 24), 0x13);
    window.Draw();
    // Changed after Draw, so the frame keeps 0x13 and the row that scrolls in can be seen to take
    // the current colour.
    window.SetColor(0x1E);
    window.PrintAt(0, 0, "top line");
    // The interior has 17 rows, 0 to 16, so the line feed comes on the last one: the text moves up
    // from screen row 22 to 21 and the top line is lost.
    window.PrintAt(0, 16, "bottom line\n\r");
    EXPECT_EQ(window.curRow, 16);
    EXPECT_EQ(window.curCol, 0);
    EXPECT_EQ(Find(21, "bottom line"), 1);
    EXPECT_EQ(Find(6, "top line"), -1);
    EXPECT_EQ(VP_ScreenRow(22), "│" + std::string(78, ' ') + "│");
    // Appended, not "x" + string: g++ 12 at -O3 warns falsely (-Wrestrict) on that.
    EXPECT_EQ(Cells(22), std::string("\xB3").append(78, ' ') + "\xB3");
    EXPECT_EQ(VP_CellAttr(40, 22), 0x1E);
    // The frame did not move.
    EXPECT_EQ(CellWord(0, 5), 0x1300 | 218);
    EXPECT_EQ(CellWord(40, 23), 0x1300 | 196);
}

TEST_F(Windows, AWindowTooSmallForAConsoleWindowPrintsIntoThePreviousOne)
{
    Window wide(Rect(30, 3, 50, 6), 0x1E);
    Window narrow(Rect(10, 10, 11, 20), 0x4F); // interior 0 columns wide
    Window low(Rect(10, 10, 30, 11), 0x4F);    // interior 0 rows high
    // Makes this interior the active console window, the one the two windows below fall back on.
    wide.PrintAt(5, 1, "zz");
    narrow.PrintAt(0, 0, "hi");
    // Position 0, 0 now means the first interior cell of the wide window, while the colour is
    // still that of the narrow one.
    EXPECT_EQ(Find(3, "hi"), 30);
    EXPECT_EQ(VP_CellAttr(30, 3), 0x4F);
    low.PrintAt(1, 1, "lo");
    EXPECT_EQ(Find(4, "lo"), 31);
    // The cursor is kept per object: the later print through the other small window leaves it
    // alone.
    EXPECT_EQ(narrow.curCol, 2);
    EXPECT_EQ(narrow.curRow, 0);
}

TEST_F(Windows, FormattedTextIsCutAt119Characters)
{
    Window window(Rect(1, 1, 80, 25), 0x1E);
    window.Print("%s", std::string(200, 'y').c_str());
    // The window is not drawn, so dots remain around the text. The 119 characters fill the 78
    // interior columns and go on for 41 on the next row.
    EXPECT_EQ(Cells(1), std::string(".").append(78, 'y') + ".");
    EXPECT_EQ(Cells(2), std::string(".").append(41, 'y').append(38, '.'));
    EXPECT_EQ(window.curCol, 41);
    EXPECT_EQ(window.curRow, 1);
}

TEST(View, DefaultsAndGeometry)
{
    View view;
    EXPECT_EQ(view.rect.right, 319);
    EXPECT_EQ(view.rect.bottom, 199);
    Window window;
    EXPECT_EQ(window.rect.left, 1);
    EXPECT_EQ(window.rect.bottom, 25);
    EXPECT_EQ(window.color, 0x70);
    EXPECT_EQ(window.rect.Width(), 80);
    EXPECT_EQ(window.rect.Height(), 25);
    Rect r;
    // Both edges count: 10 - (-5) + 1 = 16, and a bottom one above the top gives 2 - 3 + 1 = 0.
    r.Set(-5, 3, 10, 2);
    EXPECT_EQ(r.Width(), 16);
    EXPECT_EQ(r.Height(), 0);
}

} // namespace
