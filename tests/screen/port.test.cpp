/*
 * Checks the 80 x 25 text screen through its cell array: clipped fills, single characters with
 * their colour, and what start-up and shut-down create and release. The Fill and Port tests run on
 * a screen that the ScreenTest fixture brings up and takes down, and they compare whole cell
 * words, with the colour in the high byte and the character in the low one. The Lifecycle tests
 * call the start and end functions themselves, because the state before, between and after those
 * calls is what they examine.
 */
#include "screentest.h"

#include "screen/screentext.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

// When writes is false, expected is not looked at, so those cases leave it as a default Rect.
struct FillCase {
    const char* name;
    Rect rect;
    // The cells that must be written: inclusive 0-based; empty when none.
    bool writes;
    Rect expected;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.name;
}

class Fill : public ScreenTest, public testing::WithParamInterface<FillCase> {};

TEST_P(Fill, WritesExactlyTheClippedRectangle)
{
    const FillCase& c = GetParam();
    // Start from 0 so that a stray write outside the clipped rectangle shows up as 0x1E41.
    FillScreen(0);
    screenPort->Fill(c.rect.left, c.rect.top, c.rect.right, c.rect.bottom, 0x1E41);
    int written = 0;
    for (int row = 0; row < kScreenRows; ++row) {
        for (int column = 0; column < kScreenColumns; ++column) {
            const bool inside = c.writes && column >= c.expected.left &&
                                column <= c.expected.right && row >= c.expected.top &&
                                row <= c.expected.bottom;
            ASSERT_EQ(CellWord(column, row), inside ? 0x1E41 : 0)
                << "cell " << column << "," << row;
            written += inside;
        }
    }
    // Guards the table itself: an expected rectangle reaching past the screen would count fewer
    // cells than its area. PartlyBelowAndRight covers columns 78 to 79 and rows 23 to 24, so 2 * 2
    // = 4.
    if (c.writes) {
        EXPECT_EQ(written, c.expected.Width() * c.expected.Height());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Port, Fill,
    testing::Values(
        FillCase{"PartlyAboveAndLeft", Rect(-5, -5, 3, 2), true, Rect(0, 0, 3, 2)},
        FillCase{"PartlyBelowAndRight", Rect(78, 23, 90, 30), true, Rect(78, 23, 79, 24)},
        FillCase{"Inside", Rect(20, 11, 58, 16), true, Rect(20, 11, 58, 16)},
        FillCase{"WholeScreenAndMore", Rect(-100, -100, 100, 100), true, Rect(0, 0, 79, 24)},
        FillCase{"OneCell", Rect(79, 24, 79, 24), true, Rect(79, 24, 79, 24)},
        FillCase{"RightOfTheScreen", Rect(80, 0, 85, 5), false, Rect()},
        FillCase{"BelowTheScreen", Rect(0, 25, 5, 30), false, Rect()},
        FillCase{"AboveAndLeft", Rect(-10, -10, -1, -1), false, Rect()},
        FillCase{"LeftAfterRight", Rect(5, 5, 4, 8), false, Rect()},
        FillCase{"TopAfterBottom", Rect(5, 5, 8, 4), false, Rect()},
        FillCase{"InvertedAcrossTheClip", Rect(60, -3, 10, -8), false, Rect()}),
    [](const testing::TestParamInfo<FillCase>& p) { return std::string(p.param.name); });

using Port = ScreenTest;

TEST_F(Port, PutCharStoresColorAndCharacter)
{
    screenPort->SetColor(0x5F);
    screenPort->PutChar(19, 10, 218);
    screenPort->PutChar(79, 24, 'x');
    // The character 218 is 0xDA and 'x' is 0x78; the colour 0x5F stands above them.
    EXPECT_EQ(CellWord(19, 10), 0x5FDA);
    EXPECT_EQ(CellWord(79, 24), 0x5F78);
}

TEST_F(Port, PutCharOffTheCellsWritesNothing)
{
    FillScreen(0x0720);
    screenPort->SetColor(0x4F);
    // Column 80 on row 24 would be cell 24 * 80 + 80 = 2000, one past the last screen cell, and
    // row -1 would lie 80 cells before the first.
    for (const Point& p : {Point(-1, 0), Point(0, -1), Point(5, 25), Point(0, 49), Point(0, 50),
                           Point(-200, 3), Point(80, 24), Point(0, 32767)}) {
        screenPort->PutChar(p.x, p.y, '#');
    }
    for (uint16_t cell : videoMemory) {
        ASSERT_EQ(cell, 0x0720);
    }
}

TEST(Lifecycle, OneTableAndOnePortLiveBetweenInitAndDone)
{
    TERM_ForceHeadless(true);
    VP_Init();
    EXPECT_EQ(VP_LiveRowTables(), 1);
    EXPECT_EQ(VP_LivePorts(), 1);
    TC_Init();
    // TC_Init must go on using what VP_Init made, so the counts stay at one.
    EXPECT_EQ(VP_LiveRowTables(), 1);
    EXPECT_EQ(VP_LivePorts(), 1);
    ASSERT_NE(rowOffsets, nullptr);
    ASSERT_NE(screenPort, nullptr);
    EXPECT_EQ(screenPort->rowTable, rowOffsets);
    EXPECT_EQ(screenPort->video, videoMemory);
    EXPECT_EQ(screenPort->clip.left, 0);
    EXPECT_EQ(screenPort->clip.top, 0);
    EXPECT_EQ(screenPort->clip.right, 79);
    EXPECT_EQ(screenPort->clip.bottom, 24);
    for (int i = 0; i < kRowTableEntries; ++i) {
        // The offsets count cells, not bytes: row 24 starts at 1920.
        EXPECT_EQ(rowOffsets[i], 80 * i);
    }
    TC_Done();
    EXPECT_EQ(VP_LiveRowTables(), 0);
    EXPECT_EQ(VP_LivePorts(), 0);
    EXPECT_EQ(rowOffsets, nullptr);
    EXPECT_EQ(screenPort, nullptr);
    // Further shut-down calls after the release must leave the counts at 0 and not take them below
    // it.
    VP_Done();
    TC_Done();
    EXPECT_EQ(VP_LiveRowTables(), 0);
    EXPECT_EQ(VP_LivePorts(), 0);
}

TEST(Lifecycle, StartUpLeavesABlankScreenWithTheCursorHome)
{
    TERM_ForceHeadless(true);
    // Fill every cell with an X on a coloured background (0x4F & 0x70 is 0x40), so that a start-up
    // which clears nothing fails both checks.
    for (uint16_t& cell : videoMemory) {
        cell = 0x4F58;
    }
    VP_Init();
    TC_Init();
    for (int row = 0; row < kScreenRows; ++row) {
        EXPECT_EQ(VP_ScreenRow(row), std::string(80, ' '));
        for (int column = 0; column < kScreenColumns; ++column) {
            ASSERT_EQ(VP_CellAttr(column, row) & 0x70, 0) << "a background at " << column;
        }
    }
    TC_Done();
    VP_Done();
}

} // namespace
