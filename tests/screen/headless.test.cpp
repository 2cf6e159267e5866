// The driver run without a terminal: keys from a pipe, nothing drawn, and
// standard output left to the fatal report alone.
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tmuxpane.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

using testsupport::DriverPath;
using testsupport::ReadFileBytes;
using testsupport::RunOptions;
using testsupport::RunProcess;

const char kUserAbort[] = "\nError...\nReason:User Abort\n";

struct PipeCase {
    const char* name;
    std::string mode;
    std::string input;
    int status;
    std::string out;
    std::string log;
};

void PrintTo(const PipeCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeadlessRun : public testing::TestWithParam<PipeCase> {};

TEST_P(HeadlessRun, KeysFromThePipe)
{
    const PipeCase& c = GetParam();
    testsupport::TempDir dir;
    RunOptions options;
    options.input = c.input;
    options.timeoutMs = 20000;
    const auto result = RunProcess({DriverPath("screen_show"), c.mode, dir / "keys.log"}, options);
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(ReadFileBytes(dir / "keys.log"), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    Screen, HeadlessRun,
    testing::Values(
        PipeCase{"MenuKeys", "show", "\x1b[B\x1b[A\r\nq", 0, "", "0 80\n0 72\n13\n13\n113\n"},
        PipeCase{"EscapeAndBackspaces", "show", "\x1bx\x7f\bq", 0, "", "27\n120\n8\n8\n113\n"},
        PipeCase{"Keystrokes", "keys", "a\x1bOP\x1b[3~\xc3\xa9q", 0, "",
                 "1E61\n3B00\n5300\n0082\n1071\n"},
        PipeCase{"EndOfInputIsTheBreakKey", "show", "ab", 1, kUserAbort, "97\n98\n"},
        PipeCase{"NoInputAtAll", "show", "", 1, kUserAbort, ""},
        PipeCase{"EscapeAtTheEndIsStillAKey", "show", "\x1b", 1, kUserAbort, "27\n"},
        PipeCase{"WaitKeyPassesOverScanCodeZero", "show", "w\xc3\xa9\xe2\x94\x80xq", 0, "",
                 "119\nwait 45\n113\n"},
        PipeCase{"BellWritesNothing", "show", "bq", 0, "", "98\n113\n"},
        PipeCase{"FatalReportAlone", "show", "f", 1,
                 "\nError...\nReason:Filename:DOOM.WAD - Error:Read Error\n", "102\n"},
        PipeCase{"LongOutput", "show", "lq", 0, "", "108\n113\n"}),
    [](const testing::TestParamInfo<PipeCase>& p) { return std::string(p.param.name); });

TEST(Headless, ClosedStandardInputIsTheBreakKey)
{
    RunOptions options;
    options.closedInput = true;
    const auto result = RunProcess({DriverPath("screen_show"), "show"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, kUserAbort);
}

TEST(Headless, SlowEscapeSequenceStillCounts)
{
    // ESC and the rest of the arrow's sequence in separate writes, 5 ms
    // apart: within the wait for what follows an ESC.
    testsupport::TempDir dir;
    const std::string script = "{ printf '\\033'; sleep 0.005; printf '[B'; sleep 0.2; "
                               "printf '\\033'; sleep 0.2; printf q; }";
    const auto result = RunProcess(
        {"/bin/sh", "-c", script + " | '" + DriverPath("screen_show") + "' show '" + (dir / "log") + "'"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "log"), "0 80\n27\n113\n");
}

TEST(Headless, WaitingForAKeyUsesNoCpu)
{
    testsupport::TempDir dir;
    // The pipe stays open and empty for a while: the driver waits in it.
    const std::string script = "sleep 1.2 | '" + DriverPath("screen_show") + "' show & echo $! > '" +
                               (dir / "pid") + "'; wait";
    testsupport::Child child({"/bin/sh", "-c", script}, {});
    int pid = 0;
    for (int i = 0; i < 100 && pid == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pid = std::atoi(ReadFileBytes(dir / "pid").c_str());
    }
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = screentest::CpuTicks(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long used = screentest::CpuTicks(pid) - before;
    ASSERT_GE(before, 0);
    // Polling would take the whole half second (50 ticks).
    EXPECT_LE(used, 3) << used << " ticks";
    const auto result = child.Finish(10000);
    EXPECT_FALSE(result.timedOut);
}

TEST(Headless, RealProgramStartsAndEndsWithoutATerminal)
{
    RunOptions options;
    options.closedInput = true;
    const auto result = RunProcess({testsupport::ProgramPath()}, options);
    // Nothing drawn: standard output holds a report or nothing.
    EXPECT_TRUE(result.out.empty() || result.out.rfind("\nError...\n", 0) == 0) << result.out;
    EXPECT_EQ(result.err, "");
}

} // namespace
