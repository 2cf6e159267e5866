#pragma once
#include "screen/geometry.h"

#include <cstdint>

// The text screen: 80 x 25 cells, each a 16-bit word (low byte the code page
// 437 character, high byte the colour attribute), found row by row through
// the row-offset table.
constexpr int16_t kScreenColumns = 80;
constexpr int16_t kScreenRows = 25;
constexpr int16_t kRowTableEntries = 50;

// The live row-offset table (entry i = 80 * i, a cell index); null while
// there is none.
extern uint16_t* rowOffsets;

class ScreenPort {
public:
    ScreenPort();
    virtual ~ScreenPort();
    ScreenPort(const ScreenPort&) = delete;
    ScreenPort& operator=(const ScreenPort&) = delete;

    void SetColor(uint8_t attribute);
    void PutChar(int16_t column, int16_t row, uint8_t character);
    void Fill(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t cell);

    uint16_t* video;
    uint16_t* rowTable;
    Rect clip;
    uint16_t color = 0;
};

// The port that windows draw through; null while there is none.
extern ScreenPort* screenPort;

void VP_Init();
void VP_Done();
void TC_Init();
void TC_Done();

void VP_BuildRowTable();
void VP_FreeRowTable();
void VP_CreatePort();
void VP_DestroyPort();
void TC_ClearScreen();
void TC_SetTextMode();

// Waits for a keystroke with a non-zero scan code and returns that code.
uint16_t WaitKey();

// How many row tables and ports exist right now (for tests).
int VP_LiveRowTables();
int VP_LivePorts();
