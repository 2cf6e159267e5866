// The installer as the program runs it, with the test seams set from the
// environment:
//   VORTALIS_TEST_FAULTS  a fault plan, as FaultPlan::Parse reads it
//   VORTALIS_TEST_ALLOC   n: the nth checked allocation fails ("n+": from there on)
//   VORTALIS_TEST_SIGNAL  "n:sig": the process sends itself sig at its nth file call
//   VORTALIS_TEST_TRACE   µs: each file call is told on stderr as "call n" and
//                         then takes that long, so a test can signal it mid-run
//   VORTALIS_TEST_SLOW_WRITES  µs: each write call takes that long, as on a slow disk
//   VORTALIS_TEST_HOLD    n: the nth file call waits (up to 60 s) for a signal,
//                         so a test's signal lands there however fast the rest is
//   VORTALIS_TEST_PAUSE   "n:path": the nth file call tells "paused at call n" on
//                         stderr and waits (up to 60 s) until path exists, so
//                         that a test can run another process against files
//                         held mid-run
//   VORTALIS_TEST_SCREEN  a path: the screen (text, then attributes) goes there
//                         at the end, before it is given back
// At the end "calls: n writes: w allocations: a copies: c reads: r" on stderr
// tells how many file calls, writes, checked allocations, copies and reads
// were made.
#include "app/app.h"
#include "app/memory.h"
#include "core/break_posix.h"
#include "core/error.h"
#include "file/faultplan.h"
#include "screen/screentext.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
FaultPlan plan;
uint32_t signalAt = 0;
int signalNumber = 0;
long traceMicros = -1;
long slowWriteMicros = 0;
uint32_t holdAt = 0;
uint32_t allocAt = 0;
bool allocFromThereOn = false;
uint32_t allocCount = 0;
const char* screenPath = nullptr;
uint32_t pauseAt = 0;
std::string pauseUntil;

void OnCall(FileCall call, uint32_t total)
{
    if (slowWriteMicros > 0 && call == FileCall::Write) {
        usleep(static_cast<useconds_t>(slowWriteMicros));
    }
    if (traceMicros >= 0) {
        std::fprintf(stderr, "call %u\n", total);
        if (traceMicros > 0) {
            usleep(static_cast<useconds_t>(traceMicros));
        }
    }
    if (holdAt != 0 && total == holdAt) {
        // The signal may already have come during the trace's pause above:
        // then there is nothing left to wait for.
        for (int i = 0; i < 6000 && !BRK_Pending(); ++i) {
            if (usleep(10000) != 0 && errno == EINTR) {
                break;
            }
        }
    }
    if (pauseAt != 0 && total == pauseAt) {
        std::fprintf(stderr, "paused at call %u\n", total);
        for (int i = 0; i < 6000 && access(pauseUntil.c_str(), F_OK) != 0; ++i) {
            usleep(10000);
        }
    }
    if (signalAt != 0 && total == signalAt) {
        kill(getpid(), signalNumber);
    }
}

bool AllowAllocation(size_t /*bytes*/)
{
    ++allocCount;
    if (allocAt == 0) {
        return true;
    }
    return allocFromThereOn ? allocCount < allocAt : allocCount != allocAt;
}

void AtEnd()
{
    if (screenPath) {
        if (std::FILE* file = std::fopen(screenPath, "w")) {
            std::fputs(VP_ScreenText().c_str(), file);
            for (int row = 0; row < 25; ++row) {
                std::fprintf(file, "%s\n", VP_ScreenRowAttrs(row).c_str());
            }
            std::fclose(file);
        }
    }
    std::fprintf(stderr, "calls: %u writes: %u allocations: %u copies: %u reads: %u\n", plan.Total(),
                 plan.Count(FileCall::Write), allocCount, plan.Count(FileCall::Copy), plan.Count(FileCall::Read));
}
} // namespace

int main(int argc, char** argv)
{
    if (const char* faults = std::getenv("VORTALIS_TEST_FAULTS"); faults && !plan.Parse(faults)) {
        std::fprintf(stderr, "bad VORTALIS_TEST_FAULTS\n");
        return 2;
    }
    if (const char* alloc = std::getenv("VORTALIS_TEST_ALLOC")) {
        allocAt = static_cast<uint32_t>(std::strtoul(alloc, nullptr, 10));
        allocFromThereOn = std::strchr(alloc, '+') != nullptr;
    }
    // Counted always, so a clean run tells how many there are.
    appAllocationGate = AllowAllocation;
    if (const char* sig = std::getenv("VORTALIS_TEST_SIGNAL")) {
        char* rest = nullptr;
        signalAt = static_cast<uint32_t>(std::strtoul(sig, &rest, 10));
        signalNumber = rest && *rest == ':' ? std::atoi(rest + 1) : SIGINT;
    }
    if (const char* trace = std::getenv("VORTALIS_TEST_TRACE")) {
        traceMicros = std::atol(trace);
    }
    if (const char* slow = std::getenv("VORTALIS_TEST_SLOW_WRITES")) {
        slowWriteMicros = std::atol(slow);
    }
    if (const char* hold = std::getenv("VORTALIS_TEST_HOLD")) {
        holdAt = static_cast<uint32_t>(std::strtoul(hold, nullptr, 10));
    }
    if (const char* pause = std::getenv("VORTALIS_TEST_PAUSE")) {
        char* rest = nullptr;
        pauseAt = static_cast<uint32_t>(std::strtoul(pause, &rest, 10));
        pauseUntil = rest && *rest == ':' ? rest + 1 : "";
    }
    screenPath = std::getenv("VORTALIS_TEST_SCREEN");
    plan.SetObserver(OnCall);
    plan.Install();
    EXIT_Add(exitList, AtEnd);

    APP_Run(argc, argv);
}
