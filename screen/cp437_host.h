#pragma once
#include <cstdint>
#include <string>

// What each code page 437 character looks like on a Unicode terminal. Every
// entry is a printable character: byte 0 shows as a blank, the control range
// as the PC's symbols, so no cell byte can reach the terminal as a control.
extern const char32_t kCp437Glyphs[256];

// The code page 437 byte (128-255) that shows this character; false when
// there is none.
bool CP437_FromUnicode(char32_t character, uint8_t& byte);
std::string CP437_ToUtf8(uint8_t byte);

// Where no Unicode glyph can be shown, the box-drawing characters still come
// out as the terminal's line graphics: the letter that stands for the shape
// in the alternate character set (ACS), by the arms each has (up, down,
// left, right), single and double lines alike; shades and blocks too. 0 for
// any other byte.
char CP437_LineGraphic(uint8_t byte);
