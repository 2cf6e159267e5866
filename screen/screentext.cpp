/*
 * Reads the picture back from video memory. Cell fetches one 16-bit cell, character in the low
 * byte and attribute in the high one; the string functions walk the columns through it.
 */
#include "screen/screentext.h"

#include "screen/console_host.h"
#include "screen/cp437_host.h"
#include "screen/terminal.h"

#include <cstdio>

namespace {
uint16_t Cell(int column, int row)
{
    // Positions off the screen read as 0, so a row out of range gives blanks or "00" pairs.
    if (column < 0 || column >= kScreenColumns || row < 0 || row >= kScreenRows) {
        return 0;
    }
    // Pending scrolls must settle first, or the cell could be stale.
    CON_Settle();
    return videoMemory[row * kScreenColumns + column];
}
} // namespace

uint8_t VP_CellChar(int column, int row)
{
    return static_cast<uint8_t>(Cell(column, row) & 0xFF);
}

uint8_t VP_CellAttr(int column, int row)
{
    return static_cast<uint8_t>(Cell(column, row) >> 8);
}

std::string VP_ScreenRow(int row)
{
    std::string text;
    for (int column = 0; column < kScreenColumns; ++column) {
        text += CP437_ToUtf8(VP_CellChar(column, row));
    }
    return text;
}

std::string VP_ScreenText()
{
    std::string text;
    for (int row = 0; row < kScreenRows; ++row) {
        text += VP_ScreenRow(row);
        text += '\n';
    }
    return text;
}

std::string VP_ScreenRowAttrs(int row)
{
    std::string text;
    for (int column = 0; column < kScreenColumns; ++column) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", VP_CellAttr(column, row));
        text += hex;
    }
    return text;
}
