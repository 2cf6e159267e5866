#pragma once

// The console's side of the BIOS mode set: every cell blank in attribute 7,
// the whole screen the text window, the cursor home. No break check: it runs
// while the screen is being given back.
void CON_ModeSet();
// Where the cursor stands, in 0-based screen cells.
void CON_CursorCell(int& column, int& row);
// Puts the console window's rows where its scrolling left them turned (see
// console.cpp). Whatever reads or writes videoMemory other than the console
// calls this first; it costs nothing when there was no scrolling.
void CON_Settle();
