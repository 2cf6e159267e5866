#include "tests/support/process.h"

#include <csignal>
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
