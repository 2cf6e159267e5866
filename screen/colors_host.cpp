#include "screen/colors_host.h"

namespace {
int PairFor(ColorMode mode, int foreground, int background)
{
    return mode == ColorMode::kSixteen ? 1 + background * 16 + foreground
                                       : 1 + background * 8 + (foreground & 7);
}

// Without colours the highlight (black on cyan) and the entry field (white
// on red) must stand out from the menu (magenta) and the main window
// (blue): the light and warm backgrounds show reversed, as light grey did on
// the monochrome adapters; black, blue and magenta stay normal.
constexpr bool kMonoReverse[8] = {false, false, true, true, true, false, true, true};
} // namespace

int16_t CLR_CursesColor(int pcColor)
{
    return static_cast<int16_t>((pcColor & 0x0A) | ((pcColor & 1) << 2) | ((pcColor & 4) >> 2));
}

int CLR_PairsUsed(ColorMode mode)
{
    switch (mode) {
    case ColorMode::kSixteen:
        return 128;
    case ColorMode::kEight:
        return 64;
    case ColorMode::kMono:
        break;
    }
    return 0;
}

void CLR_PairColors(ColorMode mode, int pair, int16_t& foreground, int16_t& background)
{
    const int perBackground = mode == ColorMode::kSixteen ? 16 : 8;
    const int index = pair - 1;
    foreground = CLR_CursesColor(index % perBackground);
    background = CLR_CursesColor(index / perBackground);
}

CellStyle CLR_Style(uint8_t attribute, ColorMode mode, int pairs)
{
    const int foreground = attribute & 0x0F;
    const int background = (attribute >> 4) & 0x07;
    CellStyle style;
    style.blink = (attribute & 0x80) != 0;
    style.blank = foreground == background;
    switch (mode) {
    case ColorMode::kSixteen:
        style.pair = static_cast<int16_t>(PairFor(mode, foreground, background));
        break;
    case ColorMode::kEight:
        style.bold = foreground >= 8;
        style.pair = static_cast<int16_t>(PairFor(mode, foreground, background));
        if (style.pair >= pairs) {
            // Short of one pair (64 pairs, pair 0 fixed): the last one,
            // light grey on light grey, is drawn in black on light grey.
            // Its invisible text stays blank; a bright text stays readable.
            style.pair = static_cast<int16_t>(PairFor(mode, 0, background));
        }
        break;
    case ColorMode::kMono:
        style.bold = foreground >= 8;
        style.reverse = kMonoReverse[background];
        break;
    }
    return style;
}
