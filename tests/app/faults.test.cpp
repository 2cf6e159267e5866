// An install or build that ends early loses nothing: every file call of a
// whole run failed in turn, every write cut short, a signal at every call,
// every checked allocation refused. Each outcome is checked on the files with
// the test's own readers.
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace apptest;
using testsupport::FilesIn;
using testsupport::ProcessResult;

namespace {

// The fatal report of reason, alone or (once DOOM.WAD had been written to)
// followed by the line that says it was put back.
bool IsReport(const std::string& out, const std::string& reason)
{
    const std::string report = "\nError...\nReason:" + reason + "\n";
    return out == report || out == report + "DOOM.WAD was put back as it was.\n";
}

class EarlyEnd : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scenario = &SharedScenario();
        build = &SharedBuild();
    }

    // One install in a fresh directory; "" when its outcome is sound.
    std::string Install(const std::vector<std::string>& env, ProcessResult* out = nullptr)
    {
        testsupport::TempDir dir;
        PrepareInstall(dir);
        testsupport::RunOptions options;
        options.input = kInstallKeys;
        options.workDir = dir.Path();
        options.env = env;
        const ProcessResult result = testsupport::RunProcess({testsupport::DriverPath("app_run")}, options);
        if (out) {
            *out = result;
        }
        return CheckInstall(dir, result);
    }

    static void PrepareInstall(const testsupport::TempDir& dir)
    {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario->doom);
        testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario->patchSet);
    }

    static std::string CheckInstall(const testsupport::TempDir& dir, const ProcessResult& result)
    {
        if (result.status != 0 && result.status != 1) {
            return "status " + std::to_string(result.status) + " signal " + std::to_string(result.signal);
        }
        if (result.status == 1 && result.out.find("\nError...\n") == std::string::npos) {
            return "no fatal report: " + result.out;
        }
        const std::set<std::string> files = FilesIn(dir.Path());
        for (const std::string& name : files) {
            if (name != "DOOM.WAD" && name != "VORTALIS.FUN" && name != "BACKUP.WAD") {
                return "a stray file " + name;
            }
        }
        if (testsupport::ReadFileBytes(dir / "VORTALIS.FUN") != scenario->patchSet) {
            return "the patch set was changed";
        }
        const bool backupExists = files.count("BACKUP.WAD") != 0;
        return CheckInstallOutcome(*scenario, testsupport::ReadFileBytes(dir / "DOOM.WAD"),
                                   backupExists ? testsupport::ReadFileBytes(dir / "BACKUP.WAD") : "",
                                   backupExists, result.status == 0);
    }

    // One build over an older patch set; "" when its outcome is sound.
    std::string Build(const std::vector<std::string>& env, ProcessResult* out = nullptr)
    {
        testsupport::TempDir dir;
        const std::string older = MakeFlex({MakeFrameTable({{"OLD", 1, 1}}), "older data"});
        testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario->doom);
        testsupport::WriteFileBytes(dir / "VORTALIS.FUN", older);
        testsupport::WriteFileBytes(dir / "VORTALIS.CFG", scenario->config);
        testsupport::RunOptions options;
        options.input = kBuildKeys;
        options.workDir = dir.Path();
        options.env = env;
        const ProcessResult result = testsupport::RunProcess({testsupport::DriverPath("app_run"), "M"}, options);
        if (out) {
            *out = result;
        }
        if (result.status != 0 && result.status != 1) {
            return "status " + std::to_string(result.status) + " signal " + std::to_string(result.signal);
        }
        if (result.status == 1 && result.out.find("\nError...\n") == std::string::npos) {
            return "no fatal report: " + result.out;
        }
        for (const std::string& name : FilesIn(dir.Path())) {
            if (name != "DOOM.WAD" && name != "VORTALIS.FUN" && name != "VORTALIS.CFG") {
                return "a stray file " + name;
            }
        }
        if (testsupport::ReadFileBytes(dir / "DOOM.WAD") != scenario->doom) {
            return "the Doom WAD was changed";
        }
        const std::string now = testsupport::ReadFileBytes(dir / "VORTALIS.FUN");
        if (result.status == 0) {
            return CheckBuiltPatchSet(*build, now);
        }
        if (now != older && !CheckBuiltPatchSet(*build, now).empty()) {
            return "the old patch set was changed";
        }
        return "";
    }

    static const Scenario* scenario;
    static const BuildExpectation* build;
};

const Scenario* EarlyEnd::scenario = nullptr;
const BuildExpectation* EarlyEnd::build = nullptr;

// Runs every fault point; reports each broken outcome and the figures.
template <typename RunOne>
void Sweep(const char* what, unsigned points, RunOne runOne)
{
    unsigned broken = 0;
    unsigned fatal = 0;
    for (unsigned n = 1; n <= points; ++n) {
        ProcessResult result;
        const std::string problem = runOne(n, result);
        fatal += result.status == 1 ? 1 : 0;
        if (!problem.empty()) {
            ++broken;
            ADD_FAILURE() << what << " " << n << ": " << problem << "\n" << result.out;
        }
    }
    std::printf("%s: %u fault points tried, %u ended in a fatal report, %u outcomes broken\n", what, points, fatal,
                broken);
    testing::Test::RecordProperty(std::string(what) + "_points", static_cast<int>(points));
    testing::Test::RecordProperty(std::string(what) + "_broken", static_cast<int>(broken));
}

TEST_F(EarlyEnd, CleanRunsAreComplete)
{
    ProcessResult result;
    EXPECT_EQ(Install({}, &result), "");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(Build({}, &result), "");
    EXPECT_EQ(result.status, 0) << result.out;
}

TEST_F(EarlyEnd, InstallSurvivesEveryFailedCall)
{
    ProcessResult clean;
    ASSERT_EQ(Install({}, &clean), "");
    const Counts counts = CountsOf(clean.err);
    // A run moves with a few calls.
    ASSERT_GT(counts.calls, 50u);
    Sweep("install, failed call", counts.calls, [&](unsigned n, ProcessResult& result) {
        return Install({"VORTALIS_TEST_FAULTS=any:" + std::to_string(n)}, &result);
    });
}

TEST_F(EarlyEnd, InstallSurvivesEveryShortWrite)
{
    ProcessResult clean;
    ASSERT_EQ(Install({}, &clean), "");
    const Counts counts = CountsOf(clean.err);
    ASSERT_GT(counts.writes, 10u);
    Sweep("install, short write", counts.writes, [&](unsigned n, ProcessResult& result) {
        return Install({"VORTALIS_TEST_FAULTS=write:" + std::to_string(n) + "=short:1"}, &result);
    });
}

TEST_F(EarlyEnd, BuildSurvivesEveryFailedCallAndShortWrite)
{
    ProcessResult clean;
    ASSERT_EQ(Build({}, &clean), "");
    const Counts counts = CountsOf(clean.err);
    ASSERT_GT(counts.calls, 30u);
    Sweep("build, failed call", counts.calls, [&](unsigned n, ProcessResult& result) {
        return Build({"VORTALIS_TEST_FAULTS=any:" + std::to_string(n)}, &result);
    });
    Sweep("build, short write", counts.writes, [&](unsigned n, ProcessResult& result) {
        return Build({"VORTALIS_TEST_FAULTS=write:" + std::to_string(n) + "=short:1"}, &result);
    });
}

// A break request taken at a file call ends the run as a failed call there
// does, so every third call is enough here, by turns SIGINT, SIGQUIT,
// SIGTERM, SIGHUP.
TEST_F(EarlyEnd, SignalsAtEveryThirdCall)
{
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    // A signal taken only after the run is complete (its last calls close
    // files that are already durable) ends it as the last key would.
    auto signalled = [](const std::string& problem, const ProcessResult& result) {
        const bool completed = result.status == 0 && result.out.find("vortalis: ") != std::string::npos;
        if (problem.empty() && !completed && !IsReport(result.out, "User Abort")) {
            return "no User Abort: " + result.out;
        }
        return problem;
    };
    ProcessResult clean;
    ASSERT_EQ(Install({}, &clean), "");
    const unsigned installCalls = CountsOf(clean.err).calls;
    Sweep("install, signal", (installCalls + 2) / 3, [&](unsigned n, ProcessResult& result) {
        const unsigned call = 3 * n - 2;
        const std::string env = "VORTALIS_TEST_SIGNAL=" + std::to_string(call) + ":" + std::to_string(signals[n % std::size(signals)]);
        return signalled(Install({env}, &result), result);
    });
    ASSERT_EQ(Build({}, &clean), "");
    const unsigned buildCalls = CountsOf(clean.err).calls;
    Sweep("build, signal", (buildCalls + 2) / 3, [&](unsigned n, ProcessResult& result) {
        const unsigned call = 3 * n - 2;
        const std::string env = "VORTALIS_TEST_SIGNAL=" + std::to_string(call) + ":" + std::to_string(signals[n % std::size(signals)]);
        return signalled(Build({env}, &result), result);
    });
}

TEST_F(EarlyEnd, SignalsFromOutsideAtManyPointsOfALongInstall)
{
    // Each file call told on standard error; the chosen one waits for the
    // signal, which comes from this process once it is told, so that load
    // cannot let the install run past it.
    const int signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    unsigned points = 0;
    unsigned broken = 0;
    ProcessResult clean;
    ASSERT_EQ(Install({}, &clean), "");
    const unsigned calls = CountsOf(clean.err).calls;
    ASSERT_GT(calls, 16u);
    // Eight points spread from the start-up to the end.
    for (unsigned call = 8; call < calls; call += (calls - 8 + 7) / 8) {
        testsupport::TempDir dir;
        PrepareInstall(dir);
        testsupport::RunOptions options;
        options.input = kInstallKeys;
        options.workDir = dir.Path();
        options.env = {"VORTALIS_TEST_TRACE=0", "VORTALIS_TEST_HOLD=" + std::to_string(call)};
        testsupport::Child child({testsupport::DriverPath("app_run")}, options);
        ASSERT_TRUE(child.WaitForErr("call " + std::to_string(call) + "\n")) << call;
        child.Signal(signals[points % std::size(signals)]);
        const ProcessResult result = child.Finish();
        ++points;
        std::string problem = CheckInstall(dir, result);
        if (problem.empty() && !IsReport(result.out, "User Abort")) {
            problem = "no User Abort: " + result.out;
        }
        if (!problem.empty()) {
            ++broken;
            ADD_FAILURE() << "signal at call " << call << ": " << problem;
        }
    }
    std::printf("install, signal from outside: %u points tried, %u outcomes broken\n", points, broken);
}

TEST_F(EarlyEnd, EveryRefusedAllocationEndsInOutOfMemory)
{
    ProcessResult clean;
    ASSERT_EQ(Install({}, &clean), "");
    const Counts counts = CountsOf(clean.err);
    // The transfer buffer and the frame table (a run's bytes are viewed in
    // the files, not copied into memory).
    ASSERT_GE(counts.allocations, 2u);
    Sweep("install, allocation", counts.allocations, [&](unsigned n, ProcessResult& result) {
        std::string problem = Install({"VORTALIS_TEST_ALLOC=" + std::to_string(n)}, &result);
        if (problem.empty() && !IsReport(result.out, "Out of Memory")) {
            problem = "no Out of Memory report";
        }
        return problem;
    });
    ASSERT_EQ(Build({}, &clean), "");
    const Counts buildCounts = CountsOf(clean.err);
    Sweep("build, allocation", buildCounts.allocations, [&](unsigned n, ProcessResult& result) {
        std::string problem = Build({"VORTALIS_TEST_ALLOC=" + std::to_string(n)}, &result);
        if (problem.empty() && !IsReport(result.out, "Out of Memory")) {
            problem = "no Out of Memory report";
        }
        return problem;
    });
}

// The other signals whose default would end the program, and the two it
// ignores, each sent at a call while DOOM.WAD is being written: an ending
// one takes the break key's road (DOOM.WAD put back, "User Abort"), an
// ignored one leaves the install to complete.
struct SignalRoad {
    const char* name;
    int signal;
    bool ends;
};

void PrintTo(const SignalRoad& road, std::ostream* out)
{
    *out << road.name;
}

class SignalRoads : public EarlyEnd, public testing::WithParamInterface<SignalRoad> {
protected:
    // The last call at which SIGTERM still finds DOOM.WAD written to, found
    // once from the end of a clean install.
    unsigned WritingCall()
    {
        static unsigned found = 0;
        if (found != 0) {
            return found;
        }
        ProcessResult result;
        EXPECT_EQ(Install({}, &result), "");
        for (unsigned n = CountsOf(result.err).calls; n > 0; --n) {
            Install({"VORTALIS_TEST_SIGNAL=" + std::to_string(n) + ":" + std::to_string(SIGTERM)}, &result);
            if (result.out.find("DOOM.WAD was put back as it was.") != std::string::npos) {
                found = n;
                break;
            }
        }
        return found;
    }
};

TEST_P(SignalRoads, WhileDoomWadIsWritten)
{
    const SignalRoad& road = GetParam();
    const unsigned call = WritingCall();
    ASSERT_GT(call, 0u) << "no call at which SIGTERM finds DOOM.WAD written to";
    ProcessResult result;
    const std::string problem =
        Install({"VORTALIS_TEST_SIGNAL=" + std::to_string(call) + ":" + std::to_string(road.signal)}, &result);
    EXPECT_EQ(problem, "") << result.out;
    EXPECT_EQ(result.signal, 0);
    if (road.ends) {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "\nError...\nReason:User Abort\nDOOM.WAD was put back as it was.\n");
    } else {
        EXPECT_EQ(result.status, 0) << result.out;
        EXPECT_NE(result.out.find("vortalis: "), std::string::npos) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Install, SignalRoads,
                         testing::Values(SignalRoad{"Alarm", SIGALRM, true}, SignalRoad{"VirtualAlarm", SIGVTALRM, true},
                                         SignalRoad{"Profile", SIGPROF, true}, SignalRoad{"User1", SIGUSR1, true},
                                         SignalRoad{"User2", SIGUSR2, true}, SignalRoad{"CpuLimit", SIGXCPU, true},
                                         SignalRoad{"Io", SIGIO, true}, SignalRoad{"Power", SIGPWR, true},
                                         SignalRoad{"Realtime", SIGRTMIN, true},
                                         SignalRoad{"Pipe", SIGPIPE, false},
                                         SignalRoad{"FileSize", SIGXFSZ, false}),
                         [](const testing::TestParamInfo<SignalRoad>& p) { return std::string(p.param.name); });

} // namespace
