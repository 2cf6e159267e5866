#pragma once
#include "screen/tvport.h"

#include <cstdint>

// The host's stand-in for the PC's text display and keyboard. The cells are
// the video memory; on a terminal they are shown through ncursesw, else
// (headless) nothing is drawn and keys come from standard input. Read or
// written only after CON_Settle (screen/console_host.h).
extern uint16_t videoMemory[kScreenColumns * kScreenRows];

// Takes the terminal when standard input and output are both terminals.
void TERM_Open();
// Gives the terminal back as it was before TERM_Open; safe to call again or
// when nothing was opened.
void TERM_Close();
bool TERM_Active();
// The console wrote cells. They are shown now when the last picture (or
// key) is a tenth of a second old, else by a later write or the next wait
// for a key: output never waits for the terminal.
void TERM_Changed();
// Shows what the console wrote now, however recent the last picture: for a
// line that must be seen before slow work begins.
void TERM_Show();
void TERM_Bell();
// Blocks (without using the CPU) until a key comes; the BIOS keystroke:
// scan code in the high byte, character code in the low byte. The end of
// the input is the break key's "User Abort".
uint16_t TERM_ReadKeystroke();
// Tests: never take the terminal, even when there is one.
void TERM_ForceHeadless(bool headless);
