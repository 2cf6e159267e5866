// The power goes at every file call of a whole run (or just after it ends):
// what was not made durable is lost, all of it or, with a seed, any part of
// it, names as well as data. Then a new start (Esc at the menu) and, where
// one applies, a restore. DOOM.WAD is always the file before the run or the
// one the whole run makes; a run that had finished left all it promised; a
// backup the program finds gives the original back; a build leaves the old
// patch set or the whole new one.
#include "file/filehandler.h"
#include "journal/journal.h"
#include "journal/journalfile.h"
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace apptest;
using testsupport::FilesIn;
using testsupport::ProcessResult;
using testsupport::TempDir;

namespace {

enum class Work : uint8_t { install, stacked, restore, build, overRestored, byName };

struct Files {
    std::string original;  // DOOM.WAD before any install
    std::string before;    // DOOM.WAD before the run
    std::string after;     // DOOM.WAD the whole run leaves
    std::string backup;    // BACKUP.WAD before the run, if any
    std::string patchSet;  // VORTALIS.FUN before the run
    std::string config;
};

const std::vector<Lump> kLumps = {
    {"A", Pattern(10, 1)}, {"B", Pattern(20, 2)}, {"C", Pattern(30, 3)},
    {"D", ""},             {"E", Pattern(40, 5)}, {"F", Pattern(15, 6)},
};

std::string PatchSetOf(const std::vector<TableRecord>& table, const std::vector<std::string>& entries)
{
    std::vector<std::string> all = {MakeFrameTable(table)};
    all.insert(all.end(), entries.begin(), entries.end());
    return MakeFlex(all);
}

class PowerCuts : public testing::TestWithParam<std::pair<Work, bool>> {
protected:
    static void SetUpTestSuite()
    {
        scenario = &SharedScenario();
        build = &SharedBuild();
    }

    static std::vector<std::string> Args(Work work)
    {
        switch (work) {
        case Work::restore:
        case Work::byName:
            return {"R"};
        case Work::build:
            return {"M"};
        default:
            return {};
        }
    }
    static const char* Keys(Work work) { return work == Work::build ? kBuildKeys : kInstallKeys; }

    static void Lay(const TempDir& dir, const Files& files)
    {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", files.before);
        testsupport::WriteFileBytes(dir / "VORTALIS.FUN", files.patchSet);
        if (!files.backup.empty()) {
            testsupport::WriteFileBytes(dir / "BACKUP.WAD", files.backup);
        }
        if (!files.config.empty()) {
            testsupport::WriteFileBytes(dir / "VORTALIS.CFG", files.config);
        }
    }

    // The files of the run, and the count of its calls, from clean runs.
    static Files Prepare(Work work, unsigned& calls)
    {
        Files files;
        TempDir dir;
        switch (work) {
        case Work::install:
            files.original = files.before = scenario->doom;
            files.patchSet = scenario->patchSet;
            break;
        case Work::restore: {
            files.original = scenario->doom;
            files.patchSet = scenario->patchSet;
            Files first = files;
            first.before = files.original;
            Lay(dir, first);
            EXPECT_EQ(RunIn(dir.Path(), {}, kInstallKeys).status, 0);
            files.before = testsupport::ReadFileBytes(dir / "DOOM.WAD");
            files.backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
            break;
        }
        case Work::stacked: {
            files.original = MakeWad(kLumps);
            Files first;
            first.before = files.original;
            first.patchSet = PatchSetOf({{"B", 3, 1}}, {Pattern(5, 31), Pattern(90, 32), Pattern(2, 33)});
            Lay(dir, first);
            EXPECT_EQ(RunIn(dir.Path(), {}, kInstallKeys).status, 0);
            files.before = testsupport::ReadFileBytes(dir / "DOOM.WAD");
            files.backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
            files.patchSet = PatchSetOf({{"C", 3, 1}}, {Pattern(120, 34), Pattern(1, 35), Pattern(40, 36)});
            break;
        }
        case Work::overRestored: {
            // An install, restored: the backup says so; then the install again.
            files.original = files.before = scenario->doom;
            files.patchSet = scenario->patchSet;
            Lay(dir, files);
            EXPECT_EQ(RunIn(dir.Path(), {}, kInstallKeys).status, 0);
            EXPECT_EQ(RunIn(dir.Path(), {"R"}, kRestoreKeys).status, 0);
            files.backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
            break;
        }
        case Work::byName: {
            // The install's originals in a backup without restore information.
            files.patchSet = scenario->patchSet;
            Files first = files;
            first.before = scenario->doom;
            Lay(dir, first);
            EXPECT_EQ(RunIn(dir.Path(), {}, kInstallKeys).status, 0);
            files.before = testsupport::ReadFileBytes(dir / "DOOM.WAD");
            std::vector<Lump> originals;
            for (const WadEntry& record : ParseWad(testsupport::ReadFileBytes(dir / "BACKUP.WAD")).records) {
                if (record.name != "~JOURNAL") {
                    originals.push_back({record.name, record.data});
                }
            }
            files.backup = MakeWad(originals);
            break;
        }
        case Work::build:
            files.original = files.before = files.after = scenario->doom;
            files.patchSet = MakeFlex({MakeFrameTable({{"OLD", 1, 1}}), "older data"});
            files.config = scenario->config;
            break;
        }
        TempDir clean;
        Lay(clean, files);
        const ProcessResult run = RunIn(clean.Path(), Args(work), Keys(work));
        EXPECT_EQ(run.status, 0) << run.out;
        if (work != Work::build) {
            files.after = testsupport::ReadFileBytes(clean / "DOOM.WAD");
        }
        if (work == Work::byName) {
            // What a restore gives back: the records, not the layout.
            files.original = files.after;
        }
        calls = CountsOf(run.err).calls;
        return files;
    }

    // What is wrong after the cut at call n (past the last: at the end).
    static std::string CutAt(Work work, const Files& files, unsigned n, bool atEnd, uint32_t seed)
    {
        TempDir dir;
        Lay(dir, files);
        const std::string cut = "VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "=cut" +
                                (seed != 0 ? ":" + std::to_string(seed) : std::string());
        const ProcessResult run = RunIn(dir.Path(), Args(work), Keys(work), {cut});
        if (run.status != kFaultDeath) {
            return "the run ended with status " + std::to_string(run.status) + ": " + run.out;
        }
        const std::string doom = testsupport::ReadFileBytes(dir / "DOOM.WAD");
        const std::set<std::string> names = FilesIn(dir.Path());
        if (work == Work::build) {
            return CheckBuild(dir, names, atEnd);
        }
        if (atEnd) {
            // What the finished run showed is on the disk.
            // A restore keeps the backup, marked as restored; one by name
            // deletes it.
            const std::set<std::string> whole =
                work == Work::byName ? std::set<std::string>{"DOOM.WAD", "VORTALIS.FUN"}
                                     : std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"};
            if (names != whole) {
                return "a finished run left " + std::to_string(names.size()) + " files: " + Listed(names);
            }
            if (doom != files.after) {
                return "a finished run's DOOM.WAD is not on the disk";
            }
        }
        TempDir screenDir;
        const std::string screen = screenDir / "screen.txt";
        const ProcessResult start = RunIn(dir.Path(), {}, "\033", {"VORTALIS_TEST_SCREEN=" + screen});
        if (start.status != 0) {
            return "the new start ended with status " + std::to_string(start.status) + ": " + start.out;
        }
        const std::string shown = testsupport::ReadFileBytes(screen);
        if (shown.find("could not be undone") != std::string::npos || shown.find("damaged") != std::string::npos) {
            const size_t at = shown.find("damaged") != std::string::npos ? shown.find("damaged") : shown.find("could not be undone");
            const size_t from = shown.rfind('\n', at) + 1;
            return "the new start found an unfinished run it cannot end: " + shown.substr(from, shown.find('\n', at) - from);
        }
        if (atEnd && shown.find("unfinished") != std::string::npos) {
            return "the new start found a finished run unfinished";
        }
        const std::string started = testsupport::ReadFileBytes(dir / "DOOM.WAD");
        if (started != files.before && started != files.after) {
            return "after the new start DOOM.WAD is neither the file before the run nor after it";
        }
        if (atEnd && started != files.after) {
            return "the new start undid a finished run";
        }
        const ProcessResult restore = RunIn(dir.Path(), {"R"}, kRestoreKeys);
        const bool nothing = restore.status == 1 && (restore.out.find("Nothing to restore") != std::string::npos ||
                                                     restore.out.find("There is no backup") != std::string::npos ||
                                                     restore.out.find("no backup to restore from") != std::string::npos);
        const bool restoresSomething = started != files.original;
        if (restoresSomething ? restore.status != 0 : restore.status != 0 && !nothing) {
            return "the restore after it ended with status " + std::to_string(restore.status) + ": " + restore.out.substr(restore.out.rfind("Error..."));
        }
        if (testsupport::ReadFileBytes(dir / "DOOM.WAD") != files.original) {
            return "the restore after it did not give the original back: " + restore.out;
        }
        return "";
    }

    static std::string CheckBuild(const TempDir& dir, const std::set<std::string>& names, bool atEnd)
    {
        if (testsupport::ReadFileBytes(dir / "DOOM.WAD") != scenario->doom) {
            return "the Doom WAD was changed";
        }
        for (const std::string& name : names) {
            // A new patch set begun and never finished stays beside the old one.
            const bool temporary = name.size() == 12 && name.compare(0, 11, "VORTALIS.FU") == 0;
            if (name != "DOOM.WAD" && name != "VORTALIS.CFG" && name != "VORTALIS.FUN" && (atEnd || !temporary)) {
                return "a stray file " + name;
            }
        }
        const std::string now = testsupport::ReadFileBytes(dir / "VORTALIS.FUN");
        const std::string whole = CheckBuiltPatchSet(*build, now);
        if (atEnd && !whole.empty()) {
            return "a finished build's patch set is not on the disk: " + whole;
        }
        if (!whole.empty() && now != MakeFlex({MakeFrameTable({{"OLD", 1, 1}}), "older data"})) {
            return "the old patch set was changed";
        }
        return "";
    }

    static std::string Listed(const std::set<std::string>& names)
    {
        std::string text;
        for (const std::string& name : names) {
            text += name + " ";
        }
        return text;
    }

    static constexpr int kFaultDeath = 99;
    static const Scenario* scenario;
    static const BuildExpectation* build;
};

const Scenario* PowerCuts::scenario = nullptr;
const BuildExpectation* PowerCuts::build = nullptr;

const char* NameOf(Work work)
{
    switch (work) {
    case Work::install:
        return "install";
    case Work::stacked:
        return "stacked install";
    case Work::restore:
        return "restore";
    case Work::build:
        return "build";
    case Work::overRestored:
        return "install over a restored backup";
    case Work::byName:
        return "restore by name";
    }
    return "";
}

// Seeds tried at each point of a seeded sweep. One keeps the sweeps cheap;
// the journals' making is cut at every call with many seeds in process
// (tests/journal/journal.test.cpp).
constexpr uint32_t kSeedsPerPoint = 1;

// Under the sanitizers every start costs several times as much, and these
// sweeps alone would take most of a 2-core machine's ten minutes. Every point
// of every variant is cut in the plain build; the sanitizers look at the
// recovery of torn files through the two variants that reach the most of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_P(PowerCuts, AtEveryCallNothingIsLost)
{
    const auto [work, seeded] = GetParam();
    if (kSanitized && !(seeded && (work == Work::install || work == Work::restore))) {
        GTEST_SKIP() << "cut at every point in the plain build; here only the seeded install and restore";
    }
    unsigned calls = 0;
    const Files files = Prepare(work, calls);
    ASSERT_GT(calls, 10u);
    unsigned broken = 0;
    unsigned tried = 0;
    // The last point is the end of the run, after its last call.
    for (unsigned n = 1; n <= calls + 1; ++n) {
        for (uint32_t k = 1; k <= (seeded ? kSeedsPerPoint : 1); ++k) {
            // Seeds of their own for each point: each keeps another part.
            const uint32_t seed = seeded ? 2654435761u * n + 40503u * k : 0;
            const std::string problem = CutAt(work, files, n, n == calls + 1, seed);
            ++tried;
            if (!problem.empty()) {
                ++broken;
                ADD_FAILURE() << NameOf(work) << ", cut at call " << n << " seed " << seed << ": " << problem;
            }
        }
    }
    std::printf("%s, power cut%s: %u points, %u cuts, %u broken\n", NameOf(work),
                seeded ? " keeping a seeded part" : "", calls + 1, tried, broken);
}

// The one name change of a stacked install left to the next folder sync:
// the delete of BACKUP.WA$ before BACKUP.WA~ is renamed over BACKUP.WAD. If
// the disk keeps the rename and loses the delete, the next start finds the
// new backup and a complete BACKUP.WA$, composes them again, and the
// restore still gives the very original back.
TEST_F(PowerCuts, AStackedRenameKeptWithTheDeleteBeforeItLostIsFinishedAgain)
{
    unsigned calls = 0;
    const Files files = Prepare(Work::stacked, calls);
    // The last kill that leaves both side files whole: just before the delete.
    for (unsigned n = calls; n > 0; --n) {
        TempDir dir;
        Lay(dir, files);
        RunIn(dir.Path(), {}, kInstallKeys, {"VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "=die"});
        const std::set<std::string> names = FilesIn(dir.Path());
        if (names.count("BACKUP.WA$") == 0 || names.count("BACKUP.WA~") == 0) {
            continue;
        }
        ASSERT_EQ(std::rename((dir / "BACKUP.WA~").c_str(), (dir / "BACKUP.WAD").c_str()), 0);
        ASSERT_EQ(RunIn(dir.Path(), {}, "\033").status, 0);
        EXPECT_TRUE(testsupport::ReadFileBytes(dir / "DOOM.WAD") == files.after);
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));
        const ProcessResult restore = RunIn(dir.Path(), {"R"}, kRestoreKeys);
        EXPECT_EQ(restore.status, 0) << restore.out;
        EXPECT_TRUE(testsupport::ReadFileBytes(dir / "DOOM.WAD") == files.original);
        return;
    }
    FAIL() << "no kill left both side files";
}

// A journal whose copies are not the originals any more (a damaged disk)
// is never played back: the start says so, DOOM.WAD is left as it is, and
// Install is refused.
TEST(DamagedJournal, IsReportedAndNothingIsWritten)
{
    const Scenario scenario = MakeScenario();
    TempDir clean;
    testsupport::WriteFileBytes(clean / "DOOM.WAD", scenario.doom);
    testsupport::WriteFileBytes(clean / "VORTALIS.FUN", scenario.patchSet);
    const unsigned calls = CountsOf(RunIn(clean.Path(), {}, kInstallKeys).err).calls;
    // The first kill that leaves DOOM.WAD written to, the journal begun (and
    // so the install not whole: it is to be undone).
    for (unsigned n = 1; n <= calls; ++n) {
        TempDir dir;
        testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario.doom);
        testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario.patchSet);
        RunIn(dir.Path(), {}, kInstallKeys, {"VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "=die"});
        const std::string backupPath = dir / "BACKUP.WAD";
        RestoreInfo info;
        int32_t stateAt = 0;
        InfoProblem why = InfoProblem::none;
        const std::string partial = testsupport::ReadFileBytes(dir / "DOOM.WAD");
        if (!JRN_Read(dosFileHandler, backupPath.c_str(), info, stateAt, why) || info.state != JournalState::begun ||
            partial == scenario.doom) {
            continue;
        }
        std::string backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
        for (const JournalFrame& frame : info.frames) {
            if (frame.size > 0) {
                backup[static_cast<size_t>(frame.backupOffset)] ^= 0x40;
                break;
            }
        }
        testsupport::WriteFileBytes(dir / "BACKUP.WAD", backup);
        TempDir screenDir;
        const std::string screen = screenDir / "screen.txt";
        ASSERT_EQ(RunIn(dir.Path(), {}, "\033", {"VORTALIS_TEST_SCREEN=" + screen}).status, 0);
        EXPECT_NE(testsupport::ReadFileBytes(screen).find(
                      "An unfinished install's backup is damaged: its WAD file is left as it is."),
                  std::string::npos);
        EXPECT_TRUE(testsupport::ReadFileBytes(dir / "DOOM.WAD") == partial);
        const ProcessResult install = RunIn(dir.Path(), {}, kInstallKeys);
        EXPECT_EQ(install.status, 1);
        EXPECT_NE(install.out.find("holds an install that cannot be undone"), std::string::npos) << install.out;
        EXPECT_TRUE(testsupport::ReadFileBytes(dir / "DOOM.WAD") == partial);
        EXPECT_TRUE(testsupport::ReadFileBytes(dir / "BACKUP.WAD") == backup);
        return;
    }
    FAIL() << "no kill left a begun journal";
}

std::string CaseName(const testing::TestParamInfo<std::pair<Work, bool>>& param)
{
    const char* names[] = {"Install", "Stacked", "Restore", "Build", "OverRestored", "ByName"};
    return std::string(names[static_cast<int>(param.param.first)]) + (param.param.second ? "Seeded" : "AllLost");
}

const std::pair<Work, bool> kCases[] = {{Work::install, false}, {Work::install, true}, {Work::stacked, false},
                                        {Work::stacked, true},  {Work::restore, false}, {Work::restore, true},
                                        {Work::build, false},   {Work::build, true},
                                        // These two share their journals' code with the ones
                                        // above: every unsynced change lost is enough.
                                        {Work::overRestored, false}, {Work::byName, false}};

INSTANTIATE_TEST_SUITE_P(Runs, PowerCuts, testing::ValuesIn(kCases), CaseName);

} // namespace
