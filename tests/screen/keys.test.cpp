// Key translation: the bytes a terminal or a pipe sends, and ncurses' key
// codes, to the PC's keystrokes (scan code << 8 | character).
#include "screen/keys_host.h"

#include <curses.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs a whole input through a fresh decoder that takes raw bytes. The flush stands for the end of
// input: without it a trailing ESC would stay pending and give no key.
std::vector<Keystroke> Decode(const std::string& bytes, bool flush = true)
{
    KeyDecoder decoder(true);
    decoder.PushText(bytes);
    if (flush) {
        decoder.Flush();
    }
    std::vector<Keystroke> keys;
    // Pop is called only after HasKey, and one input may give no key, one or several.
    while (decoder.HasKey()) {
        keys.push_back(decoder.Pop());
    }
    return keys;
}

struct BytesCase {
    const char* name;
    std::string bytes;
    std::vector<Keystroke> keys;
};

void PrintTo(const BytesCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeadlessKeys : public testing::TestWithParam<BytesCase> {};

TEST_P(HeadlessKeys, BytesBecomeKeystrokes)
{
    EXPECT_EQ(Decode(GetParam().bytes), GetParam().keys);
}

// A keystroke is the scan code in the high byte and the character in the low one: Return is 0x1C
// << 8 | 0x0D = 0x1C0D. Keys without a character have a low byte of 0, and characters outside
// ASCII a scan code of 0. A broken sequence is dropped up to the byte that breaks it, so in
// "\x1b[1\rx" the return and the x still count. Bytes that are not valid UTF-8 are taken singly:
// the overlong form E0 80 AF gives three keys, not a slash.
INSTANTIATE_TEST_SUITE_P(
    Keys, HeadlessKeys,
    testing::Values(
        BytesCase{"Return", "\r", {0x1C0D}},
        BytesCase{"LineFeed", "\n", {0x1C0D}},
        BytesCase{"ReturnLineFeedIsTwoEnters", "\r\n", {0x1C0D, 0x1C0D}},
        BytesCase{"LoneEscape", "\x1b", {0x011B}},
        BytesCase{"EscapeThenLetter", "\x1bq", {0x011B, 0x1071}},
        BytesCase{"TwoEscapes", "\x1b\x1b", {0x011B, 0x011B}},
        BytesCase{"EscapeBeforeAnArrow", "\x1b\x1b[A", {0x011B, 0x4800}},
        BytesCase{"Up", "\x1b[A", {0x4800}},
        BytesCase{"Down", "\x1b[B", {0x5000}},
        BytesCase{"Right", "\x1b[C", {0x4D00}},
        BytesCase{"Left", "\x1b[D", {0x4B00}},
        BytesCase{"ApplicationUp", "\x1bOA", {0x4800}},
        BytesCase{"ApplicationDown", "\x1bOB", {0x5000}},
        BytesCase{"Home", "\x1b[H", {0x4700}},
        BytesCase{"End", "\x1b[F", {0x4F00}},
        BytesCase{"ApplicationHome", "\x1bOH", {0x4700}},
        BytesCase{"HomeTilde", "\x1b[1~", {0x4700}},
        BytesCase{"Insert", "\x1b[2~", {0x5200}},
        BytesCase{"Delete", "\x1b[3~", {0x5300}},
        BytesCase{"EndTilde", "\x1b[4~", {0x4F00}},
        BytesCase{"PageUp", "\x1b[5~", {0x4900}},
        BytesCase{"PageDown", "\x1b[6~", {0x5100}},
        BytesCase{"F1", "\x1bOP", {0x3B00}},
        BytesCase{"F4", "\x1bOS", {0x3E00}},
        BytesCase{"F5", "\x1b[15~", {0x3F00}},
        BytesCase{"F6", "\x1b[17~", {0x4000}},
        BytesCase{"F10", "\x1b[21~", {0x4400}},
        BytesCase{"F12", "\x1b[24~", {0x8600}},
        BytesCase{"ModifiedArrowIsTheArrow", "\x1b[1;5A", {0x4800}},
        BytesCase{"UnknownSequenceGivesNothing", "\x1b[99~\x1b[5z", {}},
        BytesCase{"SequenceThenText", "\x1b[Bab", {0x5000, 0x1E61, 0x3062}},
        BytesCase{"BrokenSequenceKeepsTheText", "\x1b[1\rx", {0x1C0D, 0x2D78}},
        BytesCase{"UnfinishedSequenceAtTheEnd", "\x1b[", {}},
        BytesCase{"Delete127IsBackspace", "\x7f", {0x0E08}},
        BytesCase{"ControlHIsBackspace", "\b", {0x0E08}},
        BytesCase{"Tab", "\t", {0x0F09}},
        BytesCase{"ControlA", "\x01", {0x1E01}},
        BytesCase{"ControlZ", "\x1a", {0x2C1A}},
        BytesCase{"Letters", "aZ", {0x1E61, 0x2C5A}},
        BytesCase{"Digits", "10", {0x0231, 0x0B30}},
        BytesCase{"PathCharacters", ".:\\", {0x342E, 0x273A, 0x2B5C}},
        BytesCase{"Space", " ", {0x3920}},
        BytesCase{"Shifted", "!?~", {0x0221, 0x353F, 0x297E}},
        BytesCase{"Utf8WithACodePage437Byte", "\xc3\xa9", {0x0082}},
        BytesCase{"Utf8BoxCharacter", "\xe2\x94\x80", {0x00C4}},
        BytesCase{"Utf8WithoutOne", "\xe2\x82\xac", {}},
        BytesCase{"RawHighByte", "\x82x", {0x0082, 0x2D78}},
        BytesCase{"CutUtf8", "\xc3x", {0x00C3, 0x2D78}},
        BytesCase{"OverlongUtf8", "\xe0\x80\xaf", {0x00E0, 0x0080, 0x00AF}}),
    [](const testing::TestParamInfo<BytesCase>& p) { return std::string(p.param.name); });

// ESC may be a key or the start of a sequence, so the decoder holds it back and reports Pending.
// Here '[' keeps it waiting and 'A' settles it as one arrow, with no separate ESC key. Flush is
// how a caller says that nothing more follows; only then does the second ESC become 0x011B.
TEST(HeadlessKeyWait, AnEscapeWaitsForWhatFollowsUntilFlushed)
{
    KeyDecoder decoder(true);
    decoder.Push(0x1B);
    EXPECT_TRUE(decoder.Pending());
    EXPECT_FALSE(decoder.HasKey());
    decoder.Push('[');
    EXPECT_TRUE(decoder.Pending());
    decoder.Push('A');
    EXPECT_FALSE(decoder.Pending());
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.Pop(), 0x4800);
    decoder.Push(0x1B);
    decoder.Flush();
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.Pop(), 0x011B);
    EXPECT_FALSE(decoder.Pending());
}

struct CursesCase {
    const char* name;
    int code;
    bool known;
    // Compared only when the code is known; the zeros in the refused cases are fillers.
    Keystroke key;
};

void PrintTo(const CursesCase& c, std::ostream* os)
{
    *os << c.name;
}

class CursesKeys : public testing::TestWithParam<CursesCase> {};

TEST_P(CursesKeys, KeyCodesBecomeKeystrokes)
{
    // No case expects 0xFFFF, so a call that returns true without setting the key is caught.
    Keystroke key = 0xFFFF;
    EXPECT_EQ(KBD_FromCurses(GetParam().code, key), GetParam().known);
    if (GetParam().known) {
        EXPECT_EQ(key, GetParam().key);
    }
}

// Scan codes do not run on past F10: it has 0x44, but F11 has 0x85. Resize and mouse events arrive
// as key codes too, yet are no keystrokes, and must be refused like F13.
INSTANTIATE_TEST_SUITE_P(
    Keys, CursesKeys,
    testing::Values(CursesCase{"Up", KEY_UP, true, 0x4800},
                    CursesCase{"Down", KEY_DOWN, true, 0x5000},
                    CursesCase{"Left", KEY_LEFT, true, 0x4B00},
                    CursesCase{"Right", KEY_RIGHT, true, 0x4D00},
                    CursesCase{"Home", KEY_HOME, true, 0x4700},
                    CursesCase{"End", KEY_END, true, 0x4F00},
                    CursesCase{"PageUp", KEY_PPAGE, true, 0x4900},
                    CursesCase{"PageDown", KEY_NPAGE, true, 0x5100},
                    CursesCase{"Insert", KEY_IC, true, 0x5200},
                    CursesCase{"Delete", KEY_DC, true, 0x5300},
                    CursesCase{"F1", KEY_F(1), true, 0x3B00},
                    CursesCase{"F2", KEY_F(2), true, 0x3C00},
                    CursesCase{"F10", KEY_F(10), true, 0x4400},
                    CursesCase{"F11", KEY_F(11), true, 0x8500},
                    CursesCase{"Backspace", KEY_BACKSPACE, true, 0x0E08},
                    CursesCase{"KeypadEnter", KEY_ENTER, true, 0x1C0D},
                    CursesCase{"KeypadHome", KEY_A1, true, 0x4700},
                    CursesCase{"Resize", KEY_RESIZE, false, 0},
                    CursesCase{"Mouse", KEY_MOUSE, false, 0},
                    CursesCase{"F13", KEY_F(13), false, 0}),
    [](const testing::TestParamInfo<CursesCase>& p) { return std::string(p.param.name); });

// ncurses hands over characters already decoded; what it did not know as a
// key arrives as ESC and the rest, e.g. an arrow typed before the keypad
// mode was on.
TEST(CursesCharacters, CharactersAndLeftOverSequences)
{
    // False makes the decoder take whole characters instead of UTF-8 bytes: 0xE9 is a complete é
    // here and gives 0x0082 at once. The ten characters give seven keys, because the euro sign has
    // no code page byte and ESC, '[' and 'B' join into Down.
    KeyDecoder decoder(false);
    for (char32_t c : {char32_t{'a'}, char32_t{'\r'}, char32_t{0x7F}, char32_t{0xE9},
                       char32_t{0x20AC}, char32_t{0x2502}, char32_t{0x1B}, char32_t{'['},
                       char32_t{'B'}, char32_t{0x1B}}) {
        decoder.Push(c);
    }
    // The last ESC has nothing after it and becomes a key only through this flush.
    decoder.Flush();
    std::vector<Keystroke> keys;
    while (decoder.HasKey()) {
        keys.push_back(decoder.Pop());
    }
    EXPECT_EQ(keys, (std::vector<Keystroke>{0x1E61, 0x1C0D, 0x0E08, 0x0082, 0x00B3, 0x5000,
                                            0x011B}));
}

// A scan code of 0 is what characters outside ASCII carry, so an ASCII key with it could not be
// told from those by its high byte. From 0x80 on the lookup must refuse.
TEST(AsciiKeys, EveryByteBelow128IsAKeyWithAScanCode)
{
    for (int byte = 0; byte < 128; ++byte) {
        // Reset for each byte, so that a scan code left from the one before cannot pass the check.
        Keystroke key = 0;
        ASSERT_TRUE(KBD_FromAscii(static_cast<uint8_t>(byte), key)) << byte;
        EXPECT_NE(key >> 8, 0) << "no scan code for " << byte;
    }
    Keystroke key = 0;
    EXPECT_FALSE(KBD_FromAscii(0x80, key));
}

} // namespace
