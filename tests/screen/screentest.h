#pragma once
#include "screen/console_host.h"
#include "screen/terminal.h"
#include "screen/tvport.h"

#include <gtest/gtest.h>

// The screen brought up as start-up does, without ever taking a terminal
// (the test may run in one).
class ScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        TERM_ForceHeadless(true);
        VP_Init();
        TC_Init();
    }
    void TearDown() override
    {
        TC_Done();
        VP_Done();
    }

    static uint16_t CellWord(int column, int row)
    {
        CON_Settle();
        return videoMemory[row * kScreenColumns + column];
    }
    static void FillScreen(uint16_t cell)
    {
        CON_Settle();
        for (uint16_t& c : videoMemory) {
            c = cell;
        }
    }
};
