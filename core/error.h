#pragma once
#include "core/exitlist.h"

#include <cstddef>
#include <cstdint>

// Fatal reports. Each runs the exit list, prints its text on standard output
// and ends the process with status 1.
[[noreturn]] void ERR_Fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void ERR_Fail();
[[noreturn]] void ERR_Internal();
[[noreturn]] void ERR_OutOfMemory();
[[noreturn]] int16_t ERR_UserAbort();
// From here on, once a run is complete and only its last key is awaited,
// the break (and the end of the keys, which also reports "User Abort") ends
// the program as that key would: the normal end, status 0.
void ERR_BreakEndsNormally();
void ERR_Trace(const char* text);
// Text that may come from a file, fit for a report: each byte outside
// printable ASCII becomes '?', so no control character reaches the terminal.
// out holds room bytes and is always terminated; nothing is allocated.
void ERR_PrintableCopy(const char* text, char* out, size_t room);
// One line printed after the text of the fatal report being made: an exit
// function tells there what it did about the files. Empty text clears it.
void ERR_SetNote(const char* text);
// One line printed right after the text of the next fatal report (before a
// note): the cause of a failure in a player's words, set by the code that
// knows it just before the report. Text from a file only as a %s argument,
// made printable first.
void ERR_SetCause(const char* format, ...) __attribute__((format(printf, 1, 2)));
