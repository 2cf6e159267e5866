#include "tests/support/process.h"

#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <gtest/gtest.h>

using testsupport::DriverPath;
using testsupport::RunProcess;

namespace {

struct ExitCase {
    const char* scenario;
    int status;
    const char* out;
};

class ExitScenario : public testing::TestWithParam<ExitCase> {};

TEST_P(ExitScenario, PrintsExactlyAndEndsWithItsStatus)
{
    const ExitCase& c = GetParam();
    auto result = RunProcess({DriverPath("core_exit"), c.scenario});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    ExitList, ExitScenario,
    testing::Values(
        // First registered, first run, before the process ends.
        ExitCase{"normal", 0, "ABC"},
        ExitCase{"return", 0, "ABC"},
        ExitCase{"self-remove", 0, "SB"},
        ExitCase{"double", 0, "AAB"},
        ExitCase{"remove", 0, "BC"},
        // The exit functions run before the report is printed; file and line never show.
        ExitCase{"fatal", 1, "ABC\nError...\nReason:WadRecord 'TROOA1' exists 7%\n"},
        ExitCase{"fatal-unregistered", 1, "\nError...\nReason:nothing registered\n"},
        ExitCase{"fail", 1, "ABC\nError...\n"},
        ExitCase{"internal", 1, "ABC\nHalting: Internal Error!\n"},
        // The handler runs when the list is destroyed, after the report.
        ExitCase{"oom", 1, "ABC\nError...\nReason:Out of Memory\nH"},
        ExitCase{"oom-no-list", 1, "\nError...\nReason:Out of Memory\n"},
        // A report inside an exit function runs only those still registered.
        ExitCase{"fatal-in-exit", 1, "AFB\nError...\nReason:inner report\n"},
        ExitCase{"fatal-in-exit-return", 1, "FB\nError...\nReason:inner report\n"},
        ExitCase{"user-abort", 1, "ABC\nError...\nReason:User Abort\n"}),
    [](const testing::TestParamInfo<ExitCase>& p) {
        std::string name = p.param.scenario;
        for (char& ch : name) {
            if (ch == '-') {
                ch = '_';
            }
        }
        return name;
    });

class BreakSignal : public testing::TestWithParam<int> {};

TEST_P(BreakSignal, EndsInUserAbortAfterTheExitFunctionsRanOnce)
{
    testsupport::Child child({DriverPath("core_exit"), "break"}, {});
    ASSERT_TRUE(child.WaitForErr("ready\n"));
    child.Signal(GetParam());
    auto result = child.Finish();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "ABC\nError...\nReason:User Abort\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakSignal, testing::Values(SIGINT, SIGQUIT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                             return std::string(sigabbrev_np(p.param));
                         });

std::string SignalName(int signal)
{
    if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
        return "RT" + std::to_string(signal - SIGRTMIN);
    }
    return sigabbrev_np(signal);
}

// Every other signal whose default would end the program takes the same road.
INSTANTIATE_TEST_SUITE_P(EndingSignals, BreakSignal,
                         testing::Values(SIGALRM, SIGVTALRM, SIGPROF, SIGUSR1, SIGUSR2, SIGXCPU, SIGIO, SIGPWR,
                                         SIGSTKFLT, SIGRTMIN, SIGRTMAX),
                         [](const testing::TestParamInfo<int>& p) { return SignalName(p.param); });

// SIGPIPE and SIGXFSZ end nothing: the write they stand for fails instead.
// Sent while the program waits, neither ends it; the break that follows
// still reports once.
TEST(BreakSignal, PipeAndFileSizeSignalsAreIgnored)
{
    testsupport::Child child({DriverPath("core_exit"), "break"}, {});
    ASSERT_TRUE(child.WaitForErr("ready\n"));
    child.Signal(SIGPIPE);
    child.Signal(SIGXFSZ);
    child.Signal(SIGTERM);
    auto result = child.Finish();
    EXPECT_EQ(result.signal, 0) << SignalName(result.signal);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "ABC\nError...\nReason:User Abort\n");
}

// The signal masks /proc tells for a process: ignored and caught.
struct Dispositions {
    uint64_t ignored = 0;
    uint64_t caught = 0;
    bool Ignores(int signal) const { return (ignored >> (signal - 1)) & 1; }
    bool Catches(int signal) const { return (caught >> (signal - 1)) & 1; }
};

Dispositions DispositionsOf(pid_t pid)
{
    Dispositions found;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigIgn:", 0) == 0) {
            found.ignored = std::stoull(line.substr(7), nullptr, 16);
        } else if (line.rfind("SigCgt:", 0) == 0) {
            found.caught = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return found;
}

// Started with every signal at its default, the program takes the ending
// ones and ignores SIGPIPE and SIGXFSZ. One it was started with ignored
// stays ignored (whoever started it asked for that); the break key's own
// signals are taken all the same.
TEST(BreakSignal, EachSignalGetsItsRoadAndOneIgnoredAtTheStartStaysIgnored)
{
    for (const bool trapped : {false, true}) {
        SCOPED_TRACE(trapped ? "started with USR1 and TERM ignored" : "started with the defaults");
        testsupport::Child child({"/bin/sh", "-c", trapped ? "trap '' USR1 TERM; exec \"$0\" break" : "exec \"$0\" break",
                                  DriverPath("core_exit")},
                                 {});
        ASSERT_TRUE(child.WaitForErr("ready\n"));
        const Dispositions now = DispositionsOf(child.Pid());
        for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGALRM, SIGUSR2, SIGXCPU, SIGPWR}) {
            EXPECT_TRUE(now.Catches(signal)) << SignalName(signal);
        }
        EXPECT_EQ(now.Catches(SIGUSR1), !trapped);
        EXPECT_EQ(now.Ignores(SIGUSR1), trapped);
        EXPECT_TRUE(now.Ignores(SIGPIPE));
        EXPECT_TRUE(now.Ignores(SIGXFSZ));
        child.Signal(SIGTERM);
        auto result = child.Finish();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "ABC\nError...\nReason:User Abort\n");
    }
}

TEST(BreakSignal, TwoQuickSignalsStillReportOnce)
{
    testsupport::Child child({DriverPath("core_exit"), "break"}, {});
    ASSERT_TRUE(child.WaitForErr("ready\n"));
    child.Signal(SIGINT);
    child.Signal(SIGTERM);
    auto result = child.Finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "ABC\nError...\nReason:User Abort\n");
}

} // namespace
