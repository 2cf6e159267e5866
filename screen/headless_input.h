#pragma once
#include <cstdint>

// Keys from standard input when there is no terminal to show the screen:
// the bytes a terminal would send ("\r" or "\n" Enter, ESC Esc, ESC [ A Up,
// DEL or ^H Backspace, UTF-8 characters as code page 437 with scan code 0,
// ...). An ESC starts an escape sequence only when "[" or "O" follows it at
// once: already read with it, or arriving within kSequenceWaitMs; else it is
// the Esc key. The end of the input while a key is awaited is the break
// key's "User Abort".
constexpr int kSequenceWaitMs = 30;

uint16_t HL_ReadKeystroke();
