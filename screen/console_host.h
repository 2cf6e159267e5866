#pragma once

// The console's side of the BIOS mode set: every cell blank in attribute 7,
// the whole screen the text window, the cursor home. No break check: it runs
// while the screen is being given back.
void CON_ModeSet();
// Where the cursor stands, in 0-based screen cells.
void CON_CursorCell(int& column, int& row);
