// Scenarios of the exit list and the fatal reports, one per run; the tests
// read what each prints and its exit status.
#include "core/break_posix.h"
#include "core/error.h"

#include <cstdio>
#include <cstring>
#include <poll.h>

namespace {
// Where the leak checker sees the list the "no list" scenario drops: the
// report without a list is under test, not whether a stale copy of the
// pointer happens to lie on the stack.
ExitList* volatile droppedList = nullptr;

void A() { std::fputs("A", stdout); }
void B() { std::fputs("B", stdout); }
void C() { std::fputs("C", stdout); }
void D() { std::fputs("D", stdout); }
void H() { std::fputs("H", stdout); }
void SelfRemoving()
{
    EXIT_Remove(exitList, SelfRemoving);
    std::fputs("S", stdout);
}
void FatalInside()
{
    std::fputs("F", stdout);
    ERR_Fatal("inner %s", "report");
}

void AddABC()
{
    EXIT_Add(exitList, A);
    EXIT_Add(exitList, B);
    EXIT_Add(exitList, C);
}

[[noreturn]] void WaitForBreak()
{
    std::fputs("ready\n", stderr);
    for (;;) {
        pollfd fd{BRK_WakeFd(), POLLIN, 0};
        poll(&fd, 1, 1000);
        BRK_Check();
    }
}
} // namespace

int main(int argc, char** argv)
{
    const char* scenario = argc > 1 ? argv[1] : "";
    auto is = [&](const char* name) { return std::strcmp(scenario, name) == 0; };

    if (is("normal")) {
        AddABC();
        EXIT_Normal();
    }
    if (is("return")) {
        AddABC();
        return 0;
    }
    if (is("self-remove")) {
        EXIT_Add(exitList, SelfRemoving);
        EXIT_Add(exitList, B);
        EXIT_Normal();
    }
    if (is("double")) {
        EXIT_Add(exitList, A);
        EXIT_Add(exitList, A);
        EXIT_Add(exitList, B);
        EXIT_Normal();
    }
    if (is("remove")) {
        AddABC();
        EXIT_Add(exitList, A);
        EXIT_Remove(exitList, A);
        EXIT_Remove(exitList, D);
        EXIT_Normal();
    }
    if (is("fatal")) {
        AddABC();
        ERR_Fatal("WadRecord '%s' exists %d%%", "TROOA1", 7);
    }
    if (is("fatal-unregistered")) {
        ERR_Fatal("%s", "nothing registered");
    }
    if (is("fail")) {
        AddABC();
        ERR_Fail();
    }
    if (is("internal")) {
        AddABC();
        ERR_Internal();
    }
    if (is("oom")) {
        AddABC();
        SetOutOfMemoryHandler(exitList, H);
        ERR_OutOfMemory();
    }
    if (is("oom-no-list")) {
        droppedList = exitList;
        exitList = nullptr;
        ERR_OutOfMemory();
    }
    if (is("fatal-in-exit")) {
        EXIT_Add(exitList, A);
        EXIT_Add(exitList, FatalInside);
        EXIT_Add(exitList, B);
        EXIT_Normal();
    }
    if (is("fatal-in-exit-return")) {
        EXIT_Add(exitList, FatalInside);
        EXIT_Add(exitList, B);
        return 0;
    }
    if (is("user-abort")) {
        AddABC();
        ERR_UserAbort();
    }
    if (is("break")) {
        AddABC();
        WaitForBreak();
    }
    std::fputs("unknown scenario\n", stderr);
    return 2;
}
