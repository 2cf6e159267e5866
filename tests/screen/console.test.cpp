/*
 * Writes strings through the Con calls and reads the resulting cells back with the VP calls. The
 * fixture fills the screen with dots, sets a small window and picks colours before a test body
 * runs. Window, cursor and attribute persist from one Con call to the next, so the order of calls
 * inside a test matters. Con coordinates count from 1, with the cursor relative to the window; VP
 * coordinates count from 0 over the whole screen, so window cell (1, 1) is screen cell (10, 5).
 */
#include "screentest.h"

#include "screen/console.h"
#include "screen/screentext.h"
#include "screen/tvport.h"

#include <ostream>
#include <string>

namespace {

// A text window of 20 x 5 cells at screen columns 11-30, rows 6-10 (1-based).
class Console : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // The high byte is the attribute, the low byte the character. Dots tell cells never
        // written from the spaces that a scroll brings in.
        FillScreen(0x0700 | '.');
        ConSetWindow(11, 6, 30, 10);
        // Background 1 and foreground 14 make attribute 1 << 4 | 14 = 0x1E, which the tests below
        // expect.
        ConSetBackground(1);
        ConSetForeground(14);
    }
    // The window's row (1-based) as text.
    static std::string Row(int row) { return VP_ScreenRow(5 + row - 1).substr(10, 20); }
    static void ExpectCursor(int column, int row)
    {
        EXPECT_EQ(ConCursorColumn(), column);
        EXPECT_EQ(ConCursorRow(), row);
    }
};

struct WriteCase {
    const char* name;
    const char* text;
    // Expected rows are all 20 cells wide; a dot means the write left that cell alone.
    const char* row1;
    const char* row2;
    int column;
    int row;
};

void PrintTo(const WriteCase& c, std::ostream* os)
{
    *os << c.name;
}

// The fixture already brings googletest's Test base, so only the parameter interface is added;
// TestWithParam would bring a second one.
class ConsoleWrite : public Console, public testing::WithParamInterface<WriteCase> {};

TEST_P(ConsoleWrite, ControlCharactersMoveTheCursor)
{
    const WriteCase& c = GetParam();
    ConWrite(c.text);
    EXPECT_EQ(Row(1), c.row1);
    EXPECT_EQ(Row(2), c.row2);
    ExpectCursor(c.column, c.row);
}

// The wrap happens as soon as column 20 is filled, not at the next character: 20 letters leave the
// cursor at (1, 2). In BackspaceDoesNotLeaveTheRow the U lands in row 2, the first backspace
// returns to column 1, the second does nothing, and v replaces the U. In the last case the run
// starts at column 5, so 16 of its 21 characters fit and five go to row 2.
INSTANTIATE_TEST_SUITE_P(
    Console, ConsoleWrite,
    testing::Values(
        WriteCase{"Plain", "AB", "AB..................", "....................", 3, 1},
        WriteCase{"BackspaceMovesLeft", "AB\bC", "AC..................", "....................", 3, 1},
        WriteCase{"BackspaceStopsAtTheLeftEdge", "\b\bA", "A...................", "....................", 2, 1},
        WriteCase{"BackspaceDoesNotLeaveTheRow", "ABCDEFGHIJKLMNOPQRSTU\b\bv", "ABCDEFGHIJKLMNOPQRST", "v...................", 2, 2},
        WriteCase{"LineFeedKeepsTheColumn", "AB\nC", "AB..................", "..C.................", 4, 2},
        WriteCase{"LineFeedThenReturn", "AB\n\rC", "AB..................", "C...................", 2, 2},
        WriteCase{"ReturnOnly", "ABC\rx", "xBC.................", "....................", 2, 1},
        WriteCase{"BellWritesNothing", "A\aB", "AB..................", "....................", 3, 1},
        WriteCase{"PercentIsNoDirective", "%s%d", "%s%d................", "....................", 5, 1},
        WriteCase{"WrapsPastTheRightEdge", "ABCDEFGHIJKLMNOPQRSTUV", "ABCDEFGHIJKLMNOPQRST", "UV..................", 3, 2},
        WriteCase{"FullRowPutsTheCursorOnTheNext", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST", "....................", 1, 2},
        WriteCase{"ControlRightAfterEight", "ABCDEFGH\nI", "ABCDEFGH............", "........I...........", 10, 2},
        WriteCase{"ControlPastTheFirstEight", "ABCDEFGHIJ\rxy", "xyCDEFGHIJ..........", "....................", 3, 1},
        WriteCase{"SixteenThenReturn", "ABCDEFGHIJKLMNOP\rQ", "QBCDEFGHIJKLMNOP....", "....................", 2, 1},
        WriteCase{"LongRunWrapsMidway", "0123456789ABCDEFGHIJKLMNOPQ", "0123456789ABCDEFGHIJ", "KLMNOPQ.............", 8, 2},
        WriteCase{"RunFromMidRowWraps", "ABC\rxyz0123456789ABCDEFGHIJ", "xyz0123456789ABCDEFG", "HIJ.................", 4, 2},
        WriteCase{"RunFromTheFifthColumnWraps", "ABCDE\bxyz0123456789ABCDEFGH", "ABCDxyz0123456789ABC", "DEFGH...............", 6, 2}),
    [](const testing::TestParamInfo<WriteCase>& p) { return std::string(p.param.name); });

// Bytes below a space that are no control byte, and bytes past ASCII, are
// shown as they are, in a run long enough to be taken eight at a time.
TEST_F(Console, EveryByteButTheControlBytesIsShown)
{
    // Bell, backspace, line feed and return are left out because they act instead of showing; zero
    // would end the C string.
    const std::string shown = "\x01\x02\x03\x04\x05\x06\x09\x0B\x0C\x0E\x1F\x7F\x80\xFF";
    ConWrite((shown + "\bZ").c_str());
    // Stops one short, because the backspace lets Z replace the last of the 14 bytes. The cursor
    // goes from 15 back to 14 and ends at 15.
    for (size_t i = 0; i + 1 < shown.size(); ++i) {
        EXPECT_EQ(VP_CellChar(10 + static_cast<int>(i), 5), static_cast<uint8_t>(shown[i])) << i;
        EXPECT_EQ(VP_CellAttr(10 + static_cast<int>(i), 5), 0x1E) << i;
    }
    EXPECT_EQ(VP_CellChar(10 + static_cast<int>(shown.size()) - 1, 5), 'Z');
    ExpectCursor(static_cast<int>(shown.size()) + 1, 1);
}

TEST_F(Console, WritesInTheCurrentAttribute)
{
    ConWrite("A");
    EXPECT_EQ(VP_CellAttr(10, 5), 0x1E);
    // 0x13 & 7 is 3, so only the background changes: 0x1E becomes 0x3E.
    ConSetBackground(0x13); // only bits 0-2 count
    ConWrite("B");
    EXPECT_EQ(VP_CellAttr(11, 5), 0x3E);
    ConSetForeground(0x8C); // bits 0-3 and the blink bit
    ConWrite("C");
    EXPECT_EQ(VP_CellAttr(12, 5), 0xBC);
    // A foreground without bit 7 also clears the blink set before it: 0xBC becomes 0x37.
    ConSetForeground(0x07);
    ConWrite("D");
    EXPECT_EQ(VP_CellAttr(13, 5), 0x37);
}

TEST_F(Console, ScrollsOnlyTheWindowWithABlankRowInTheCurrentAttribute)
{
    ConWrite("first\n\rsecond\n\rthird\n\rfourth\n\rfifth");
    // The colours change before the line feed that scrolls, since the blank row takes the
    // attribute current at that moment.
    ConSetBackground(4);
    ConSetForeground(15);
    ConWrite("\n\rsixth");
    EXPECT_EQ(Row(1), "second..............");
    EXPECT_EQ(Row(4), "fifth...............");
    EXPECT_EQ(Row(5), "sixth               ");
    ExpectCursor(6, 5);
    EXPECT_EQ(VP_CellAttr(29, 9), 0x4F); // the new row's blanks
    EXPECT_EQ(VP_CellAttr(10, 5), 0x1E); // moved up with their own attribute
    // Outside the window nothing moved.
    EXPECT_EQ(VP_ScreenRow(4), std::string(80, '.'));
    EXPECT_EQ(VP_ScreenRow(10), std::string(80, '.'));
    EXPECT_EQ(VP_ScreenRow(9).substr(0, 10), std::string(10, '.'));
    EXPECT_EQ(VP_ScreenRow(9).substr(30), std::string(50, '.'));
}

// Lines scrolled with nothing read in between, more than the window holds
// twice over, around a port's write and a switch to another window and back:
// every row in its place whenever the cells are looked at.
TEST_F(Console, ManyLinesScrolledUnseenStayInOrderAroundOtherWrites)
{
    const auto line = [](int n) { ConWrite(("line" + std::to_string(n) + "\n\r").c_str()); };
    for (int n = 1; n <= 12; ++n) {
        line(n);
    }
    // Into the window's third row, which holds line 11 now.
    screenPort->SetColor(0x2A);
    // The port counts from 0 over the screen: column 19, row 7 is the tenth cell of window row 3.
    // One more line scrolls the mark up to screen row 6, so the write must land after the earlier
    // scrolls and before the next.
    screenPort->PutChar(19, 7, '#');
    line(13);
    EXPECT_EQ(Row(1), "line10              ");
    EXPECT_EQ(Row(2), "line11   #          ");
    EXPECT_EQ(VP_CellAttr(19, 6), 0x2A);
    EXPECT_EQ(Row(4), "line13              ");

    for (int n = 14; n <= 17; ++n) {
        line(n);
    }
    ConSetWindow(1, 1, 5, 2);
    // Three lines in a two-row window scroll A away. The blank row is only five cells wide, so the
    // dot in the sixth column survives.
    ConWrite("A\n\rB\n\rC");
    ConSetWindow(11, 6, 30, 10);
    // Setting the window sent the cursor to its top left; the lines go on from the blank bottom
    // row.
    ConMoveCursor(1, 5);
    for (int n = 18; n <= 25; ++n) {
        line(n);
    }
    ConWrite("tail");
    EXPECT_EQ(Row(1), "line22              ");
    EXPECT_EQ(Row(4), "line25              ");
    EXPECT_EQ(Row(5), "tail                ");
    EXPECT_EQ(VP_ScreenRow(0).substr(0, 6), "B.....");
    EXPECT_EQ(VP_ScreenRow(1).substr(0, 6), "C    .");
    EXPECT_EQ(VP_ScreenRow(10), std::string(80, '.'));
    ExpectCursor(5, 5);
}

TEST_F(Console, WritingTheBottomRightCellScrolls)
{
    ConMoveCursor(1, 5);
    ConWrite("ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Row(4), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(Row(5), "                    ");
    ExpectCursor(1, 5);
}

TEST_F(Console, InvalidWindowsAndPositionsAreIgnored)
{
    ConMoveCursor(4, 2);
    // The first six rectangles break one bound each. An accepted one would send the cursor to (1,
    // 1), so an unmoved cursor shows the refusal.
    for (const Rect& r : {Rect(0, 1, 10, 10), Rect(1, 0, 10, 10), Rect(1, 1, 81, 25),
                          Rect(1, 1, 80, 26), Rect(5, 5, 4, 10), Rect(5, 5, 10, 4),
                          Rect(-3, -3, 90, 90)}) {
        ConSetWindow(r.left, r.top, r.right, r.bottom);
        ExpectCursor(4, 2);
    }
    for (const Point& p : {Point(0, 1), Point(1, 0), Point(21, 1), Point(1, 6), Point(-1, -1)}) {
        ConMoveCursor(p.x, p.y);
        ExpectCursor(4, 2);
    }
    ConWrite("x");
    // Window cell (4, 2) is still screen cell (13, 6), so the window itself has not moved either.
    EXPECT_EQ(VP_CellChar(13, 6), 'x');
    ConMoveCursor(20, 5);
    ExpectCursor(20, 5);
}

TEST_F(Console, NewWindowPutsTheCursorAtItsTopLeft)
{
    ConSetWindow(2, 7, 79, 23);
    ExpectCursor(1, 1);
    ConWrite("z");
    EXPECT_EQ(VP_CellChar(1, 6), 'z');
    ConSetWindow(1, 1, 80, 25);
    ConMoveCursor(80, 25);
    ConWrite("!");
    // The last cell of the screen: the whole screen scrolls.
    EXPECT_EQ(VP_CellChar(79, 23), '!');
    ExpectCursor(1, 25);
}

} // namespace
