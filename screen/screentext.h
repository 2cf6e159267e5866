#pragma once
#include <cstdint>
#include <string>

// Reading the screen's cells back, for tests and headless runs. Characters
// come as UTF-8 (code page 437 glyphs, byte 0 as a blank).
uint8_t VP_CellChar(int column, int row);
uint8_t VP_CellAttr(int column, int row);
// One row of 80 glyphs.
std::string VP_ScreenRow(int row);
// The 25 rows, each followed by "\n".
std::string VP_ScreenText();
// One row's attributes as 80 two-digit upper-case hex numbers.
std::string VP_ScreenRowAttrs(int row);
