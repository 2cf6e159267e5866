#pragma once

// The console the windows print through: a text window (1-based screen
// coordinates), a text attribute, a cursor relative to the window, text
// output with control characters, and key reading with extended keys.
void ConSetWindow(int left, int top, int right, int bottom);
void ConSetBackground(int value);
void ConSetForeground(int value);
void ConMoveCursor(int x, int y);
void ConWrite(const char* text);
int ConCursorColumn();
int ConCursorRow();
// The key's character code; 0 for an extended key, whose scan code the next
// call returns.
int ConReadKey();
