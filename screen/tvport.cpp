/*
 * Keeps the text screen as an array of 16-bit cells in memory and draws into it through one global
 * port, which finds the rows through a global offset table. A port copies the table's address when
 * it is constructed, so the table has to be built first, and a rebuilt table needs a new port.
 * VP_Init and TC_Init both follow that order; TC_Init also clears the cells before it sets the
 * mode and opens the terminal.
 */
#include "screen/tvport.h"

#include "core/error.h"
#include "screen/console_host.h"
#include "screen/terminal.h"

#include <new>

uint16_t videoMemory[kScreenColumns * kScreenRows];
uint16_t* rowOffsets = nullptr;
ScreenPort* screenPort = nullptr;

namespace {
int liveRowTables = 0;
int livePorts = 0;
} // namespace

// The clip bounds are inclusive cell numbers counted from 0, so this one covers the whole screen.
ScreenPort::ScreenPort() : video(videoMemory), rowTable(rowOffsets), clip(0, 0, 79, 24)
{
    ++livePorts;
}

ScreenPort::~ScreenPort()
{
    --livePorts;
}

void ScreenPort::SetColor(uint8_t attribute)
{
    color = attribute;
}

void ScreenPort::PutChar(int16_t column, int16_t row, uint8_t character)
{
    // On the PC a stray position hit other video memory; here it would hit
    // other program memory, so a cell off the screen is not written.
    if (column < 0 || column >= kScreenColumns || row < 0 || row >= kScreenRows) {
        return;
    }
    CON_Settle();
    // With color 0x70, character 218 (0xDA) at column 2, row 1 puts 0x70DA into cell 80 + 2 = 82.
    video[rowTable[row] + column] = static_cast<uint16_t>((color << 8) | character);
}

// All four edges are inclusive. Only clip bounds the writes, so it has to stay within the screen.
// Fill(1, 1, 78, 23) writes 23 rows of 78 cells, starting at cell 81.
void ScreenPort::Fill(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t cell)
{
    if (left > clip.right || right < clip.left || top > clip.bottom || bottom < clip.top) {
        return;
    }
    if (top < clip.top) {
        top = clip.top;
    }
    if (bottom > clip.bottom) {
        bottom = clip.bottom;
    }
    if (left < clip.left) {
        left = clip.left;
    }
    if (right > clip.right) {
        right = clip.right;
    }
    const int rows = bottom - top + 1;
    const int columns = right - left + 1;
    // A rectangle with its edges reversed can pass the overlap test: left 5 and right 3 give -1
    // columns.
    if (rows < 1 || columns < 1) {
        return;
    }
    CON_Settle();
    const int stride = rowTable[1] - rowTable[0];
    uint16_t* run = video + rowTable[top] + left;
    for (int r = 0; r < rows; ++r, run += stride) {
        for (int c = 0; c < columns; ++c) {
            run[c] = cell;
        }
    }
}

void VP_BuildRowTable()
{
    if (rowOffsets) {
        VP_FreeRowTable();
    }
    rowOffsets = new (std::nothrow) uint16_t[kRowTableEntries];
    if (!rowOffsets) {
        ERR_OutOfMemory();
    }
    ++liveRowTables;
    // The highest offset, 49 * 80 = 3920, fits the 16-bit entries.
    for (int i = 0; i < kRowTableEntries; ++i) {
        rowOffsets[i] = static_cast<uint16_t>(kScreenColumns * i);
    }
}

void VP_FreeRowTable()
{
    if (!rowOffsets) {
        return;
    }
    delete[] rowOffsets;
    rowOffsets = nullptr;
    --liveRowTables;
}

void VP_CreatePort()
{
    VP_DestroyPort();
    screenPort = new (std::nothrow) ScreenPort();
    if (!screenPort) {
        ERR_OutOfMemory();
    }
}

void VP_DestroyPort()
{
    delete screenPort;
    screenPort = nullptr;
}

void TC_ClearScreen()
{
    screenPort->Fill(screenPort->clip.left, screenPort->clip.top, screenPort->clip.right,
                     screenPort->clip.bottom, 0);
}

void TC_SetTextMode()
{
    CON_ModeSet();
}

void VP_Init()
{
    ERR_Trace("VP_Init");
    VP_BuildRowTable();
    VP_CreatePort();
}

void TC_Init()
{
    ERR_Trace("TC_Init");
    VP_BuildRowTable();
    VP_CreatePort();
    TC_ClearScreen();
    TC_SetTextMode();
    TERM_Open();
}

void TC_Done()
{
    VP_FreeRowTable();
    // The port still holds the freed table's address here, which is harmless because its
    // destructor doesn't read the table.
    VP_DestroyPort();
    TC_SetTextMode();
    // On this host the mode reset ends with the terminal given back.
    TERM_Close();
}

void VP_Done()
{
    VP_DestroyPort();
    VP_FreeRowTable();
}

uint16_t WaitKey()
{
    for (;;) {
        // The scan code is the high byte: 0x011B gives 0x01. A keystroke with a zero there is
        // dropped and the wait goes on.
        const uint16_t scan = static_cast<uint16_t>(TERM_ReadKeystroke() >> 8);
        if (scan != 0) {
            return scan;
        }
    }
}

int VP_LiveRowTables()
{
    return liveRowTables;
}

int VP_LivePorts()
{
    return livePorts;
}
