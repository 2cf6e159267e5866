// What the terminal is sent for each cell: glyphs and colours.
#include "screen/colors_host.h"
#include "screen/cp437_host.h"

#include <gtest/gtest.h>
#include <set>

namespace {

// A terminal obeys control characters instead of drawing them, which would upset the screen. The
// ranges shut out the codes below a space, delete with the 0x80-0x9F controls, and the invisible
// format characters.
TEST(Glyphs, NoCellByteMapsToAControlCharacter)
{
    for (int byte = 0; byte < 256; ++byte) {
        const char32_t c = kCp437Glyphs[byte];
        EXPECT_GE(c, 0x20u) << byte;
        EXPECT_FALSE(c >= 0x7F && c < 0xA0) << byte;
        EXPECT_FALSE(c >= 0x2028 && c <= 0x202E) << byte; // separators, bidi controls
    }
    // Bytes that are controls in ASCII still have a picture on the PC, such as the left arrow for
    // 0x1B; byte 0 is drawn as a space.
    EXPECT_EQ(kCp437Glyphs[0], U' ');
    EXPECT_EQ(kCp437Glyphs[0x0A], U'\u25D9');
    EXPECT_EQ(kCp437Glyphs[0x1B], U'\u2190');
    EXPECT_EQ(kCp437Glyphs[0x7F], U'\u2302');
}

TEST(Glyphs, FrameCharactersAreTheSingleLineBox)
{
    EXPECT_EQ(CP437_ToUtf8(218), "┌");
    EXPECT_EQ(CP437_ToUtf8(196), "─");
    EXPECT_EQ(CP437_ToUtf8(191), "┐");
    EXPECT_EQ(CP437_ToUtf8(179), "│");
    EXPECT_EQ(CP437_ToUtf8(192), "└");
    EXPECT_EQ(CP437_ToUtf8(217), "┘");
    EXPECT_EQ(CP437_ToUtf8('A'), "A");
    EXPECT_EQ(CP437_ToUtf8(0), " ");
}

// Each high byte must survive the trip to Unicode and back, which fails if two bytes share a
// glyph. The low half is left out: byte 0 looks like a space there. The euro sign has no byte, so
// its lookup must return false.
TEST(Glyphs, HighHalfIsOneToOne)
{
    std::set<char32_t> seen;
    for (int byte = 128; byte < 256; ++byte) {
        const char32_t c = kCp437Glyphs[byte];
        EXPECT_TRUE(seen.insert(c).second) << "twice: " << byte;
        uint8_t back = 0;
        ASSERT_TRUE(CP437_FromUnicode(c, back));
        EXPECT_EQ(back, byte);
    }
    uint8_t none = 0;
    EXPECT_FALSE(CP437_FromUnicode(U'\u20AC', none));
}

// The letters are those of the terminal's alternate line-drawing set: l, k, m and j are corners, q
// and x lines. Double and mixed frames fold into the single one, so 201 and 213 both give l like
// 218. Zero means there is no substitute.
TEST(Glyphs, LineGraphicsWhereUnicodeCannotBeShown)
{
    const struct {
        int byte;
        char acs;
    } cases[] = {{218, 'l'}, {191, 'k'}, {192, 'm'}, {217, 'j'}, {196, 'q'}, {179, 'x'},
                 {197, 'n'}, {195, 't'}, {180, 'u'}, {194, 'w'}, {193, 'v'}, {201, 'l'},
                 {187, 'k'}, {200, 'm'}, {188, 'j'}, {205, 'q'}, {186, 'x'}, {206, 'n'},
                 {213, 'l'}, {183, 'k'}, {176, 'a'}, {178, 'a'}, {219, '0'}, {'A', 0},
                 {0xE0, 0},  {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(CP437_LineGraphic(static_cast<uint8_t>(c.byte)), c.acs) << c.byte;
    }
    // The table above names only some frame bytes; this makes sure that no other byte of the block
    // lacks a substitute.
    for (int byte = 0xB3; byte <= 0xDA; ++byte) {
        EXPECT_NE(CP437_LineGraphic(static_cast<uint8_t>(byte)), 0) << byte;
    }
}

struct ColorCase {
    int pc;
    int16_t curses;
};

// Bits 0 and 2 swap while the bright bit stays: 9 (1001) becomes 12 (1100), and 14 (1110) becomes
// 11 (1011).
TEST(Colors, PcNumbersBecomeCursesNumbers)
{
    // Blue and red (and with them cyan and brown) trade places.
    const ColorCase cases[] = {{0, 0},   {1, 4},   {2, 2},   {3, 6},   {4, 1},   {5, 5},
                               {6, 3},   {7, 7},   {8, 8},   {9, 12},  {10, 10}, {11, 14},
                               {12, 9},  {13, 13}, {14, 11}, {15, 15}};
    for (const ColorCase& c : cases) {
        EXPECT_EQ(CLR_CursesColor(c.pc), c.curses) << c.pc;
    }
}

void PairColors(ColorMode mode, const CellStyle& style, int16_t& fg, int16_t& bg)
{
    CLR_PairColors(mode, style.pair, fg, bg);
}

// Bits 0-3 of an attribute are the foreground, 4-6 the background and 7 blink. Bright foregrounds
// have colours of their own here, so bold stays off. For 0x9E the pair holds curses colours 11 on
// 4, and blink is set apart from it.
TEST(Colors, SixteenColoursGiveEveryAttributeItsOwnColours)
{
    for (int attribute = 0; attribute < 256; ++attribute) {
        const CellStyle style = CLR_Style(static_cast<uint8_t>(attribute), ColorMode::kSixteen, 256);
        ASSERT_GE(style.pair, 1);
        ASSERT_LE(style.pair, CLR_PairsUsed(ColorMode::kSixteen));
        int16_t fg = 0;
        int16_t bg = 0;
        PairColors(ColorMode::kSixteen, style, fg, bg);
        EXPECT_EQ(fg, CLR_CursesColor(attribute & 15)) << attribute;
        EXPECT_EQ(bg, CLR_CursesColor((attribute >> 4) & 7)) << attribute;
        EXPECT_FALSE(style.bold);
        EXPECT_EQ(style.blink, (attribute & 0x80) != 0);
    }
}

TEST(Colors, EightColoursShowBrightForegroundsInBold)
{
    const CellStyle yellow = CLR_Style(0x1E, ColorMode::kEight, 64);
    int16_t fg = 0;
    int16_t bg = 0;
    PairColors(ColorMode::kEight, yellow, fg, bg);
    EXPECT_TRUE(yellow.bold);
    EXPECT_EQ(fg, 3); // curses yellow, the PC's brown
    EXPECT_EQ(bg, 4); // curses blue
    const CellStyle brown = CLR_Style(0x16, ColorMode::kEight, 64);
    EXPECT_FALSE(brown.bold);
    // Both have foreground 6 once the bright bit is dropped; only bold tells them apart, so they
    // can share a pair.
    EXPECT_EQ(brown.pair, yellow.pair);
    EXPECT_TRUE(CLR_Style(0x9E, ColorMode::kEight, 64).blink);
    // With 64 pairs (pair 0 fixed) every attribute still gets a pair.
    for (int attribute = 0; attribute < 256; ++attribute) {
        const CellStyle style = CLR_Style(static_cast<uint8_t>(attribute), ColorMode::kEight, 64);
        ASSERT_GE(style.pair, 1) << attribute;
        ASSERT_LT(style.pair, 64) << attribute;
        PairColors(ColorMode::kEight, style, fg, bg);
        EXPECT_EQ(bg, CLR_CursesColor((attribute >> 4) & 7)) << attribute;
        // Light grey on light grey is the one pair short: drawn in black.
        const bool shortPair = (attribute & 0x77) == 0x77;
        EXPECT_EQ(fg, shortPair ? 0 : CLR_CursesColor(attribute & 7)) << attribute;
    }
    EXPECT_TRUE(CLR_Style(0x77, ColorMode::kEight, 64).blank);
    EXPECT_FALSE(CLR_Style(0x7F, ColorMode::kEight, 64).blank);
}

TEST(Colors, WithoutColoursTheHighlightAndTheEntryFieldStandOut)
{
    // Without colours, reverse and bold are what tells these texts apart, so they are compared as
    // one value. Blink is checked on its own below.
    auto looks = [](uint8_t attribute) {
        const CellStyle s = CLR_Style(attribute, ColorMode::kMono, 0);
        return std::make_pair(s.reverse, s.bold);
    };
    EXPECT_NE(looks(0x30), looks(0x5F)); // highlighted item in the menu
    EXPECT_NE(looks(0x4F), looks(0x1E)); // entry field in the main window
    EXPECT_NE(looks(0x1E), looks(0x13)); // text on the window's background
    EXPECT_TRUE(CLR_Style(0x70, ColorMode::kMono, 0).reverse);
    EXPECT_FALSE(CLR_Style(0x07, ColorMode::kMono, 0).reverse);
    EXPECT_TRUE(CLR_Style(0x8F, ColorMode::kMono, 0).blink);
}

} // namespace
