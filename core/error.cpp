/*
 * Ends the process with a report: the exit functions run first, then the text goes to standard
 * output with the stored cause and note, and EXIT_Program(1) finishes. That order lets an exit
 * function set the note its own report prints. A user break takes the same road unless
 * breakEndsNormally is set.
 */
#include "core/error.h"

#include <cstdarg>
#include <cstdio>

namespace {
bool breakEndsNormally = false;
// Static: memory may be what ran out.
char note[256] = {};
char cause[256] = {};

void RunExitList()
{
    if (exitList) {
        // Each node's destructor runs its exit function; the emptied list stays until EXIT_Program
        // deletes it.
        exitList->Clear();
    }
}

[[noreturn]] void Report(const char* text)
{
    std::fputs(text, stdout);
    if (cause[0] != '\0') {
        std::fputs(cause, stdout);
        std::fputs("\n", stdout);
    }
    if (note[0] != '\0') {
        std::fputs(note, stdout);
        std::fputs("\n", stdout);
    }
    EXIT_Program(1);
}
} // namespace

void ERR_Fatal(const char* format, ...)
{
    // Formatted before the exit functions run, since they may release what
    // the arguments point into; on the stack, since memory may be what ran out.
    char message[1024];
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    RunExitList();
    std::fputs("\nError...\nReason:", stdout);
    std::fputs(message, stdout);
    Report("\n");
}

void ERR_Fail()
{
    RunExitList();
    Report("\nError...\n");
}

void ERR_Internal()
{
    RunExitList();
    Report("\nHalting: Internal Error!\n");
}

void ERR_OutOfMemory()
{
    // ~ExitList reads the flag, so the out-of-memory handler runs after the report is printed. The
    // list is null when its own allocation failed.
    if (exitList) {
        exitList->outOfMemory = 1;
    }
    ERR_Fatal("Out of Memory");
}

int16_t ERR_UserAbort()
{
    if (breakEndsNormally) {
        EXIT_Normal();
    }
    ERR_Fatal("User Abort");
}

void ERR_BreakEndsNormally()
{
    breakEndsNormally = true;
}

void ERR_Trace(const char* /*text*/) {}

void ERR_PrintableCopy(const char* text, char* out, size_t room)
{
    if (room == 0) {
        return;
    }
    size_t n = 0;
    // One byte stays free for the NUL: room 4 turns "abcdef" into "abc".
    for (; text && text[n] != '\0' && n + 1 < room; ++n) {
        const auto c = static_cast<unsigned char>(text[n]);
        out[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    out[n] = '\0';
}

void ERR_SetNote(const char* text)
{
    std::snprintf(note, sizeof note, "%s", text ? text : "");
}

void ERR_SetCause(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    std::vsnprintf(cause, sizeof cause, format, args);
    va_end(args);
}
