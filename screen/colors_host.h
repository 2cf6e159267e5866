#pragma once
#include <cstdint>

// How a PC colour attribute is shown on a terminal with the colours it has.
enum class ColorMode {
    kSixteen, // 16 foregrounds as colours of their own
    kEight,   // 8 colours: a bright foreground is the dark one in bold
    kMono,    // no colours: attributes only
};

struct CellStyle {
    int16_t pair = 0; // the curses colour pair (0 in kMono)
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    // The foreground equals the background: the character is invisible and
    // shows as a blank, which needs no pair of its own.
    bool blank = false;
};

// The curses colour number of a PC colour (0-15): the PC counts blue as 1
// and red as 4, the terminal the other way round.
int16_t CLR_CursesColor(int pcColor);
// The pairs that mode uses are 1 to this number.
int CLR_PairsUsed(ColorMode mode);
// The curses colours of pair number pair (1 to CLR_PairsUsed).
void CLR_PairColors(ColorMode mode, int pair, int16_t& foreground, int16_t& background);
// pairs: how many pairs the terminal has (COLOR_PAIRS).
CellStyle CLR_Style(uint8_t attribute, ColorMode mode, int pairs);
