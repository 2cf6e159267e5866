// An install is all or nothing: the process killed at any file call, every
// call failing from any call on, a real file-size limit and a real full
// disk. After each such end the program is started again (and left at the
// menu with Esc); DOOM.WAD must then be byte-identical to the original or to
// the complete install, and a complete install must have every original in
// BACKUP.WAD.
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

using namespace apptest;
using testsupport::ProcessResult;

namespace {

constexpr const char* kEsc = "\033";

class AllOrNothing : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scenario = &SharedScenario();
        testsupport::TempDir dir;
        Prepare(dir.Path());
        const ProcessResult clean = Run(dir.Path(), kInstallKeys, {});
        ASSERT_EQ(clean.status, 0) << clean.out;
        complete = testsupport::ReadFileBytes(dir / "DOOM.WAD");
        cleanCalls = CountsOf(clean.err).calls;
    }

    static void Prepare(const std::string& dir)
    {
        testsupport::WriteFileBytes(dir + "/DOOM.WAD", scenario->doom);
        testsupport::WriteFileBytes(dir + "/VORTALIS.FUN", scenario->patchSet);
    }

    static ProcessResult Run(const std::string& dir, const std::string& keys, const std::vector<std::string>& env,
                             const std::vector<std::string>& prefix = {})
    {
        std::vector<std::string> argv = prefix;
        argv.push_back(testsupport::DriverPath("app_run"));
        testsupport::RunOptions options;
        options.input = keys;
        options.workDir = dir;
        options.env = env;
        return testsupport::RunProcess(argv, options);
    }

    // "" when DOOM.WAD is the original or the complete install (then with
    // every original in BACKUP.WAD); installed says which.
    static std::string Check(const std::string& dir, bool& installed)
    {
        const std::string doom = testsupport::ReadFileBytes(dir + "/DOOM.WAD");
        installed = doom == complete;
        if (doom == scenario->doom) {
            return "";
        }
        if (!installed) {
            return "DOOM.WAD is neither the original nor the complete install";
        }
        const bool backupExists = testsupport::PathExists(dir + "/BACKUP.WAD");
        return CheckInstallOutcome(*scenario, doom,
                                   backupExists ? testsupport::ReadFileBytes(dir + "/BACKUP.WAD") : "", backupExists,
                                   true);
    }

    // One fault run, then a new start left at the menu.
    static std::string FaultThenStart(const std::string& env, bool& installed, std::string& notice)
    {
        testsupport::TempDir dir;
        Prepare(dir.Path());
        const ProcessResult faulty = Run(dir.Path(), kInstallKeys, {env});
        if (faulty.status != 0 && faulty.status != 1 && faulty.status != kDeathStatus) {
            return "the faulty run ended with status " + std::to_string(faulty.status);
        }
        const std::string screen = dir / "screen.txt";
        const ProcessResult again = Run(dir.Path(), kEsc, {"VORTALIS_TEST_SCREEN=" + screen});
        if (again.status != 0) {
            return "the new start ended with status " + std::to_string(again.status) + ": " + again.out;
        }
        const std::string shown = testsupport::ReadFileBytes(screen);
        notice = shown.find("unfinished install") != std::string::npos ? "notice" : "";
        return Check(dir.Path(), installed);
    }

    static const Scenario* scenario;
    static std::string complete;
    static unsigned cleanCalls;
    static constexpr int kDeathStatus = 99;
};

const Scenario* AllOrNothing::scenario = nullptr;
std::string AllOrNothing::complete;
unsigned AllOrNothing::cleanCalls = 0;

struct Tally {
    unsigned points = 0;
    unsigned installed = 0;
    unsigned notices = 0;
    unsigned broken = 0;
};

void Report(const char* what, const Tally& tally)
{
    std::printf("%s: %u points, %u left the complete install, %u the original, %u start-up notices, %u broken\n",
                what, tally.points, tally.installed, tally.points - tally.installed - tally.broken, tally.notices,
                tally.broken);
    testing::Test::RecordProperty(std::string(what) + "_points", static_cast<int>(tally.points));
}

TEST_F(AllOrNothing, KilledAtEveryCallThenStartedAgain)
{
    // A run moves with a few calls, so the small install makes few.
    ASSERT_GT(cleanCalls, 50u);
    Tally tally;
    // One past the last call: the run that is not killed at all.
    for (unsigned n = 1; n <= cleanCalls + 1; ++n) {
        bool installed = false;
        std::string notice;
        const std::string problem = FaultThenStart("VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "=die",
                                                   installed, notice);
        ++tally.points;
        tally.installed += installed ? 1 : 0;
        tally.notices += notice.empty() ? 0 : 1;
        if (!problem.empty()) {
            ++tally.broken;
            ADD_FAILURE() << "killed at call " << n << ": " << problem;
        }
    }
    Report("install, killed", tally);
    EXPECT_GT(tally.installed, 0u);
    EXPECT_GT(tally.notices, 0u) << "no kill left anything for the next start to finish";
}

TEST_F(AllOrNothing, EveryCallFailingFromCallNOnThenStartedAgain)
{
    Tally tally;
    for (unsigned n = 1; n <= cleanCalls; ++n) {
        bool installed = false;
        std::string notice;
        const std::string problem =
            FaultThenStart("VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "+", installed, notice);
        ++tally.points;
        tally.installed += installed ? 1 : 0;
        tally.notices += notice.empty() ? 0 : 1;
        if (!problem.empty()) {
            ++tally.broken;
            ADD_FAILURE() << "failing from call " << n << " on: " << problem;
        }
    }
    Report("install, failing from call n on", tally);
}

// The failed run itself leaves DOOM.WAD as it was and reports the error;
// an install with room afterwards matches a normal one.
std::string CheckFailedThenRetried(const std::string& dir, const ProcessResult& result, const std::string& complete,
                                   const std::string& original, bool& failed)
{
    failed = result.status == 1;
    const std::string doom = testsupport::ReadFileBytes(dir + "/DOOM.WAD");
    if (result.status == 0) {
        return doom == complete ? "" : "a run that reported success left no complete install";
    }
    if (result.status != 1 || result.out.find("\nError...\n") == std::string::npos) {
        return "no fatal report: status " + std::to_string(result.status) + " " + result.out;
    }
    if (doom != original) {
        return "the failed run left DOOM.WAD changed: " + result.out;
    }
    return "";
}

TEST_F(AllOrNothing, UnderEveryFileSizeLimit)
{
    const size_t originalSize = scenario->doom.size();
    const size_t top = complete.size() + 4096;
    Tally tally;
    unsigned failed = 0;
    // Limits below the WAD's own size too: its in-place writes still fit.
    for (size_t limit = 1024; limit <= top; limit += (top - 1024) / 40) {
        testsupport::TempDir dir;
        Prepare(dir.Path());
        // The limit's signal at its default, as a shell leaves it: the
        // program itself must turn it into a failed write.
        const ProcessResult result = Run(dir.Path(), kInstallKeys, {},
                                         {"/bin/sh", "-c", "exec prlimit --fsize=" + std::to_string(limit) + " \"$@\"",
                                          "sh"});
        bool wasFailed = false;
        std::string problem = CheckFailedThenRetried(dir.Path(), result, complete, scenario->doom, wasFailed);
        failed += wasFailed ? 1 : 0;
        if (problem.empty()) {
            const ProcessResult retry = Run(dir.Path(), kInstallKeys, {});
            if (retry.status != 0 || testsupport::ReadFileBytes(dir / "DOOM.WAD") != complete) {
                problem = "the install with room afterwards does not match a normal one: " + retry.out;
            }
        }
        ++tally.points;
        if (!problem.empty()) {
            ++tally.broken;
            ADD_FAILURE() << "limit " << limit << " (DOOM.WAD " << originalSize << " bytes): " << problem;
        }
    }
    std::printf("install, file-size limit: %u limits, %u ended in a fatal report, %u broken\n", tally.points, failed,
                tally.broken);
    EXPECT_GT(failed, 0u);
}

// A shell's `ulimit -f` between the size of DOOM.WAD and that of the
// complete install, with the limit's signal at its default even where this
// process ignores it: the real program's first write past the limit fails,
// and the run ends with the write error's report, DOOM.WAD put back byte
// for byte, status 1. A program that leaves the signal alone dies of it
// under the same shell, so the default is the one the program met.
TEST_F(AllOrNothing, UnderAShellsFileSizeLimitTheWriteFailsAndDoomWadIsPutBack)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &saved), 0);
    struct Restore {
        struct sigaction& saved;
        ~Restore() { sigaction(SIGXFSZ, &saved, nullptr); }
    } restore{saved};

    // POSIX counts the shell's limit in blocks of 512 bytes.
    const size_t blocks = (scenario->doom.size() + 511) / 512;
    const size_t limit = blocks * 512;
    ASSERT_LT(limit, complete.size()) << "the install must cross the limit";
    const std::string underLimit = "ulimit -f " + std::to_string(blocks) + "; exec \"$@\"";

    testsupport::TempDir control;
    testsupport::RunOptions inControl;
    inControl.workDir = control.Path();
    const ProcessResult killed = testsupport::RunProcess(
        {"/bin/sh", "-c", underLimit, "sh", "/bin/sh", "-c",
         "exec head -c " + std::to_string(limit + 4096) + " /dev/zero > big"},
        inControl);
    ASSERT_EQ(killed.signal, SIGXFSZ) << "status " << killed.status << ": the shell's child met no default";

    testsupport::TempDir dir;
    Prepare(dir.Path());
    testsupport::RunOptions options;
    options.input = kInstallKeys;
    options.workDir = dir.Path();
    const ProcessResult result =
        testsupport::RunProcess({"/bin/sh", "-c", underLimit, "sh", testsupport::ProgramPath()}, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\nError...\nReason:Filename:DOOM.WAD - Error:Write Error\n"
                              "DOOM.WAD was put back as it was.\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(testsupport::ReadFileBytes(dir / "DOOM.WAD") == scenario->doom) << "DOOM.WAD is not the original";
    EXPECT_TRUE(testsupport::ReadFileBytes(dir / "VORTALIS.FUN") == scenario->patchSet);
}

TEST_F(AllOrNothing, OnASmallFullFilesystem)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root; the full-disk sweep is skipped";
    }
    testsupport::TempDir mountPoint;
    const size_t need = 2 * complete.size() + scenario->patchSet.size() + 8 * 4096;
    Tally tally;
    unsigned failed = 0;
    // tmpfs counts whole pages.
    for (size_t size = 4 * 4096; size <= need; size += 4096 * 2) {
        const std::string options = "size=" + std::to_string(size);
        if (mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
            GTEST_SKIP() << "tmpfs cannot be mounted here; the full-disk sweep is skipped";
        }
        std::string problem;
        const std::string dir = mountPoint.Path();
        // The patch set and the WAD must fit for the run to mean anything.
        testsupport::WriteFileBytes(dir + "/DOOM.WAD", scenario->doom);
        testsupport::WriteFileBytes(dir + "/VORTALIS.FUN", scenario->patchSet);
        if (testsupport::ReadFileBytes(dir + "/DOOM.WAD") == scenario->doom &&
            testsupport::ReadFileBytes(dir + "/VORTALIS.FUN") == scenario->patchSet) {
            const ProcessResult result = Run(dir, kInstallKeys, {});
            bool wasFailed = false;
            problem = CheckFailedThenRetried(dir, result, complete, scenario->doom, wasFailed);
            failed += wasFailed ? 1 : 0;
            ++tally.points;
        }
        umount(mountPoint.Path().c_str());
        if (!problem.empty()) {
            ++tally.broken;
            ADD_FAILURE() << "tmpfs of " << size << " bytes: " << problem;
        }
    }
    // With room: the same install completes, on the same kind of file system.
    ASSERT_EQ(mount("tmpfs", mountPoint.Path().c_str(), "tmpfs", 0, ("size=" + std::to_string(need)).c_str()), 0);
    Prepare(mountPoint.Path());
    const ProcessResult result = Run(mountPoint.Path(), kInstallKeys, {});
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(testsupport::ReadFileBytes(mountPoint / "DOOM.WAD"), complete);
    umount(mountPoint.Path().c_str());
    std::printf("install, full tmpfs: %u sizes, %u ended in a fatal report, %u broken\n", tally.points, failed,
                tally.broken);
    EXPECT_GT(failed, 0u);
}

} // namespace
