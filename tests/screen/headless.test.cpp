// The driver run without a terminal: keys from a pipe, nothing drawn, and
// standard output left to the fatal report alone.
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/wait.h"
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
using testsupport::WaitUntil;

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
    // apart: within the wait for what follows an ESC. The test writes them
    // itself, so that no process start lies between them.
    testsupport::TempDir dir;
    RunOptions options;
    options.keepInputOpen = true;
    testsupport::Child child({DriverPath("screen_show"), "show", dir / "log"}, options);
    child.Write("\033");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    child.Write("[B");
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(dir / "log") == "0 80\n"; })) << ReadFileBytes(dir / "log");
    // An ESC that nothing follows is a key of its own once the wait is over.
    child.Write("\033");
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(dir / "log") == "0 80\n27\n"; })) << ReadFileBytes(dir / "log");
    child.Write("q");
    const auto result = child.Finish(30000);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFileBytes(dir / "log"), "0 80\n27\n113\n");
}

TEST(Headless, WaitingForAKeyUsesNoCpu)
{
    testsupport::TempDir dir;
    // The pipe stays open and empty for a while: the driver waits in it.
    RunOptions options;
    options.keepInputOpen = true;
    testsupport::Child child({DriverPath("screen_show"), "show", dir / "log"}, options);
    // A key answered: the driver is past its start and in its key loop.
    child.Write("a");
    ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(dir / "log") == "97\n"; }));
    const long before = screentest::CpuTicks(child.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long used = screentest::CpuTicks(child.Pid()) - before;
    ASSERT_GE(before, 0);
    // Polling would take the whole half second (50 ticks).
    EXPECT_LE(used, 3) << used << " ticks";
    child.Write("q");
    const auto result = child.Finish(30000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 0);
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
