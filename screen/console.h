#pragma once
#include <cstddef>
#include <cstdint>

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

// Where one print goes: the text window, its attribute (background in the
// high nibble), and the cursor in it.
struct ConPlace {
    int left, top, right, bottom;
    uint8_t attribute;
    int x, y;
};
// ConSetWindow, ConSetBackground, ConSetForeground and ConMoveCursor with
// the place's values, then ConWrite of the size bytes of text up to its
// NUL; column and row take ConCursorColumn and ConCursorRow after it. One
// call for what a window's print does.
void ConWriteIn(const ConPlace& place, const char* text, size_t size, int& column, int& row);
// The key's character code; 0 for an extended key, whose scan code the next
// call returns.
int ConReadKey();
