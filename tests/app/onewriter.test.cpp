// One WAD, one journal, one writer: a second run while the first is held at
// a file call refuses and writes nothing; a run killed in one folder is
// finished from another; a restore from a backup elsewhere killed, then a
// start; two WADs in one folder; backups of the user's own; a restore by
// name that cannot place every record keeps the backup, however it ends.
#include "file/filehandler.h"
#include "journal/crc32.h"
#include "journal/journalfile.h"
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace apptest;
using testsupport::FilesIn;
using testsupport::ProcessResult;

namespace {

constexpr const char* kEsc = "\033";
// The exit status these tests expect from a driver run stopped by a "=die" fault. It tells a
// planned kill from an ordinary failure, which ends with 1.
constexpr int kDeathStatus = 99;

// Every file of the folder and its subfolders, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        // Names are relative to the folder, and subfolders get an entry as well, so comparing two
        // snapshots shows an added, removed or changed file and also a new empty folder.
        const std::string name = std::filesystem::relative(entry.path(), dir).string();
        files[name] = entry.is_regular_file() ? testsupport::ReadFileBytes(entry.path().string()) : "<folder>";
    }
    return files;
}

// Gives 0 when no journal can be read from the file, so callers can use 0 as "no journal";
// info.state is looked at only after a successful read.
uint32_t JournalStateOf(const std::string& path)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    return JRN_Read(dosFileHandler, path.c_str(), info, stateAt, why) ? static_cast<uint32_t>(info.state) : 0;
}

// Keys that type a Doom WadFile path, then choose Install (or Restore).
std::string WadThenRun(const std::string& wad)
{
    // Enter opens the first item's entry, the typed path replaces the default, and Enter stores
    // it. The menu returns with that item still chosen, so two Downs reach the last item. The
    // entry stores letters in upper case, so the folders and files these tests type must have
    // upper-case names on disk.
    return "\r" + wad + "\r\033[B\033[B\r ";
}

// Restore mode: the Doom WadFile, the Backup WadFile, then Restore.
std::string WadBackupThenRestore(const std::string& wad, const std::string& backup)
{
    // One Down leads from the WAD's item to the backup's, and after that entry one more leads to
    // Restore.
    return "\r" + wad + "\r\033[B\r" + backup + "\r\033[B\r ";
}

// Holds what the tests compare against: the scenario's untouched files, the WAD and backup of a
// clean install, and the number of file calls a clean install and a clean restore make. The tests
// pick the calls to stop at from those counts and read these members without changing them.
class OneWriter : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scenario = &SharedScenario();
        const SharedInstallRuns& runs = SharedInstall();
        // A clean run that went wrong would give meaningless reference bytes and counts, so its
        // problem is reported here before they are copied.
        ASSERT_EQ(runs.problem, "");
        installCalls = runs.installCalls;
        complete = runs.doom;
        backup = runs.backup;
        restoreCalls = runs.restoreCalls;
    }

    static const Scenario* scenario;
    static std::string complete;
    static std::string backup;
    static unsigned installCalls;
    static unsigned restoreCalls;
};

const Scenario* OneWriter::scenario = nullptr;
std::string OneWriter::complete;
std::string OneWriter::backup;
unsigned OneWriter::installCalls = 0;
unsigned OneWriter::restoreCalls = 0;

// ---- two runs at once ----

struct Race {
    const char* name;
    bool restoreFirst;  // the first run restores the installed WAD
    double at;          // its held call, as a share of its clean run's calls
};

class TwoRuns : public OneWriter, public testing::WithParamInterface<Race> {};

// The first run is held in the middle of its work, three other runs are tried against it, and then
// it is let go. The snapshots before and after those three runs must be equal, and the first run
// must still end as if it had been alone.
TEST_P(TwoRuns, TheSecondRefusesAndWritesNothingAndTheFirstCompletes)
{
    const Race& race = GetParam();
    testsupport::TempDir dir;
    // The go file and the screen dump live here, outside the folder under test, so they do not
    // turn up in its snapshots or file lists.
    testsupport::TempDir control;
    if (race.restoreFirst) {
        // A restore needs something to undo, so it starts from the finished install and its backup
        // rather than from the original WAD.
        testsupport::WriteFileBytes(dir / "DOOM.WAD", complete);
        testsupport::WriteFileBytes(dir / "BACKUP.WAD", backup);
    } else {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario->doom);
    }
    testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario->patchSet);
    const unsigned calls = race.restoreFirst ? restoreCalls : installCalls;
    // Turns the share into a call number counted from 1. With 200 calls, 0.3 holds call 60; 0.0
    // would give call 0, which max raises to the first call.
    const auto held = std::max(1u, static_cast<unsigned>(race.at * calls));
    const std::string go = control / "go";

    testsupport::RunOptions options;
    options.input = race.restoreFirst ? kRestoreKeys : kInstallKeys;
    options.workDir = dir.Path();
    // Written as call number, colon, path: the driver stops at that call and goes on once the file
    // at the path exists.
    options.env = {"VORTALIS_TEST_PAUSE=" + std::to_string(held) + ":" + go};
    std::vector<std::string> argv = {testsupport::DriverPath("app_run")};
    if (race.restoreFirst) {
        argv.emplace_back("R");
    }
    testsupport::Child first(argv, options);
    // The folder may be looked at only after this line appears on standard error; before it the
    // first run is still writing and the snapshot would be of a moving target.
    ASSERT_TRUE(first.WaitForErr("paused at call " + std::to_string(held) + "\n"));
    const std::map<std::string, std::string> before = Snapshot(dir.Path());
    // The refusals must name the process that really holds the WAD, so the expected text is built
    // from the child's own id.
    const std::string busy = "in use by another run (process " + std::to_string(first.Pid()) + ")";

    // At the menu: a notice, nothing played back.
    const std::string screen = control / "screen.txt";
    ASSERT_EQ(RunIn(dir.Path(), {}, kEsc, {"VORTALIS_TEST_SCREEN=" + screen}).status, 0);
    const std::string shown = testsupport::ReadFileBytes(screen);
    EXPECT_NE(shown.find("DOOM.WAD: " + busy + "."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Install and Restore are refused while it runs."), std::string::npos) << shown;
    // The first run's half-written state looks like that of a killed run. Calling it unfinished
    // would mean playing back a journal that its owner is still using.
    EXPECT_EQ(shown.find("unfinished"), std::string::npos) << shown;
    // Install and Restore: a fatal report naming the file and the process.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"R"}}) {
        // The same keys serve both modes, as Install and Restore sit at the same place in the
        // menu.
        const ProcessResult second = RunIn(dir.Path(), args, kInstallKeys);
        EXPECT_EQ(second.status, 1);
        EXPECT_EQ(second.out, "\nError...\nReason:Filename:DOOM.WAD - Error:" + busy + "\n");
    }
    EXPECT_EQ(Snapshot(dir.Path()), before);

    // Releases the first run. This comes after the snapshot comparison, since from here on the
    // folder changes again.
    testsupport::WriteFileBytes(go, "");
    const ProcessResult result = first.Finish();
    ASSERT_EQ(result.status, 0) << result.out;
    if (race.restoreFirst) {
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), scenario->doom);
        // A finished restore leaves BACKUP.WAD in place with its journal marked undone, which is
        // why the file list below expects the backup in both kinds of race.
        EXPECT_EQ(JournalStateOf(dir / "BACKUP.WAD"), static_cast<uint32_t>(JournalState::undone));
    } else {
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), complete);
        EXPECT_EQ(CheckInstallOutcome(*scenario, testsupport::ReadFileBytes(dir / "DOOM.WAD"),
                                      testsupport::ReadFileBytes(dir / "BACKUP.WAD"), true, true),
                  "");
    }
    // The exact set also shows that no marker or other side file outlives the run.
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));
}

// The shares spread the held call from the first to nearly the last, so the refusal is tried in
// different phases of an install and in the middle of a restore.
INSTANTIATE_TEST_SUITE_P(OneWriter, TwoRuns,
                         testing::Values(Race{"InstallAtItsFirstCall", false, 0.0},
                                         Race{"InstallCopyingOriginals", false, 0.3},
                                         Race{"InstallWritingTheWad", false, 0.6},
                                         Race{"InstallCommitting", false, 0.95},
                                         Race{"RestorePuttingBack", true, 0.6}),
                         [](const testing::TestParamInfo<Race>& p) { return std::string(p.param.name); });

// The second of two runs started at once: whichever wins, the other
// refuses, and the files are one complete install.
TEST_F(OneWriter, TwoInstallsStartedTogetherMakeOneInstall)
{
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario->doom);
    testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario->patchSet);
    testsupport::RunOptions options;
    options.input = kInstallKeys;
    options.workDir = dir.Path();
    testsupport::Child first({testsupport::DriverPath("app_run")}, options);
    testsupport::Child second({testsupport::DriverPath("app_run")}, options);
    const ProcessResult a = first.Finish();
    const ProcessResult b = second.Finish();
    // Either run may win, and both may succeed, so no particular pair of statuses is demanded. A
    // status other than 0 or 1 would mean a crash or a kill.
    ASSERT_TRUE((a.status == 0 || a.status == 1) && (b.status == 0 || b.status == 1)) << a.out << b.out;
    for (const ProcessResult* run : {&a, &b}) {
        if (run->status == 1) {
            EXPECT_NE(run->out.find("in use by another run"), std::string::npos) << run->out;
        }
    }
    // Both complete only when one ended before the other began: the second
    // then stacked onto the first.
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), complete);
    // One restore must bring back the original bytes even if both installs completed, so a stacked
    // install may not replace the first one's originals with already patched data.
    const ProcessResult restored = RunIn(dir.Path(), {"R"}, kRestoreKeys);
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), scenario->doom);
}

// ---- the journal found from the WAD ----

// Folders W (the WAD), X (the patch set, where the install runs and its
// backup goes) and Z (neither).
struct Folders {
    // Declared first because the three paths below are built from it, and members are initialised
    // in the order of their declaration.
    testsupport::TempDir root;
    std::string w = root / "W";
    std::string x = root / "X";
    std::string z = root / "Z";
    Folders(const std::string& doom, const std::string& patchSet)
    {
        for (const std::string& folder : {w, x, z}) {
            mkdir(folder.c_str(), 0755);
        }
        testsupport::WriteFileBytes(w + "/DOOM.WAD", doom);
        testsupport::WriteFileBytes(x + "/VORTALIS.FUN", patchSet);
    }
};

// Counts the file calls of a clean install, then kills a fresh install at every second call and
// lets one of three kinds of later run put things right. Whatever the kill left, DOOM.WAD must end
// as the original or the complete install, with no side file beside it.
TEST_F(OneWriter, AnInstallKilledInOneFolderIsFinishedByAStartInAnother)
{
    unsigned calls = 0;
    {
        Folders clean(scenario->doom, scenario->patchSet);
        // The install runs in X and reaches the WAD by a relative path, so the journal has to
        // identify the WAD in a way that still works from W or Z.
        const ProcessResult run = RunIn(clean.x, {}, WadThenRun("../W/DOOM.WAD"));
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_EQ(testsupport::ReadFileBytes(clean.w + "/DOOM.WAD"), complete);
        EXPECT_EQ(FilesIn(clean.w), (std::set<std::string>{"DOOM.WAD"}));
        calls = CountsOf(run.err).calls;
    }
    unsigned mixed = 0;
    unsigned notices = 0;
    // Steps through the odd calls, and the remainders below share them out: 3 and 9 start in X, 1
    // and 5 in W, 7 and 11 restore from Z, and the pattern repeats every 12 calls.
    for (unsigned n = 1; n <= calls; n += 2) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        Folders f(scenario->doom, scenario->patchSet);
        const ProcessResult killed = RunIn(f.x, {}, WadThenRun("../W/DOOM.WAD"),
                                           {"VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "=die"});
        ASSERT_EQ(killed.status, kDeathStatus) << killed.out;
        const std::string left = testsupport::ReadFileBytes(f.w + "/DOOM.WAD");
        // Counts a WAD that is neither the original nor the finished install, the state that
        // recovery exists for.
        mixed += left != scenario->doom && left != complete ? 1 : 0;
        if (n % 6 == 3) {
            // A start where the backup is: its journal names the WAD, which
            // it finishes. A marker it cannot tell from the backup (killed
            // before the journal was whole) goes with the WAD's next start.
            ASSERT_EQ(RunIn(f.x, {}, kEsc).status, 0);
            const std::string now = testsupport::ReadFileBytes(f.w + "/DOOM.WAD");
            // Both results are right: a kill before the install's point of no return is undone, a
            // later one is finished. A mixture is not accepted.
            ASSERT_TRUE(now == scenario->doom || now == complete);
            // Without a readable journal the start in X cannot link the backup to the WAD, so a
            // marker may still lie in W; that is checked after the next start instead.
            if (JournalStateOf(f.x + "/BACKUP.WAD") != 0) {
                EXPECT_EQ(FilesIn(f.w), (std::set<std::string>{"DOOM.WAD"}));
            }
            // The second start, in the WAD's folder, may tidy up but must not change the WAD that
            // the first one settled.
            ASSERT_EQ(RunIn(f.w, {}, kEsc).status, 0);
            EXPECT_EQ(testsupport::ReadFileBytes(f.w + "/DOOM.WAD"), now);
        } else if (n % 4 == 1) {
            // A start in the WAD's own folder: the start-up check.
            const std::string screen = f.root / "screen.txt";
            ASSERT_EQ(RunIn(f.w, {}, kEsc, {"VORTALIS_TEST_SCREEN=" + screen}).status, 0);
            // The notice is counted, not demanded, because some kills leave nothing unfinished to
            // report.
            notices += testsupport::ReadFileBytes(screen).find("An unfinished install") != std::string::npos ? 1 : 0;
            const std::string now = testsupport::ReadFileBytes(f.w + "/DOOM.WAD");
            ASSERT_TRUE(now == scenario->doom || now == complete);
            if (now == complete) {
                EXPECT_EQ(CheckInstallOutcome(*scenario, now, testsupport::ReadFileBytes(f.x + "/BACKUP.WAD"), true,
                                              true),
                          "");
            }
        } else {
            // A restore from a third folder, the backup's path typed: the
            // restore's own check finishes the install first.
            const ProcessResult restore =
                RunIn(f.z, {"R"}, WadBackupThenRestore("../W/DOOM.WAD", "../X/BACKUP.WAD"));
            // Either status passes; the test is in the bytes, which must be the original's whether
            // the killed install had been finished first or had never touched the WAD.
            ASSERT_TRUE(restore.status == 0 || restore.status == 1) << restore.out;
            EXPECT_EQ(testsupport::ReadFileBytes(f.w + "/DOOM.WAD"), scenario->doom) << restore.out;
        }
        EXPECT_EQ(FilesIn(f.w), (std::set<std::string>{"DOOM.WAD"}));
    }
    // The loop visits (calls + 1) / 2 points: 7 calls give 1, 3, 5 and 7, which is four, and 8
    // calls give the same four.
    std::printf("killed in X, started elsewhere: %u points, %u left DOOM.WAD mixed, %u start-up notices\n",
                (calls + 1) / 2, mixed, notices);
    // Guards against a test that passes without testing: if no kill hit the writing of the WAD,
    // the checks above would all hold trivially.
    EXPECT_GT(mixed, 0u) << "no kill left anything for the other folder to finish";
    EXPECT_GT(notices, 0u);
}

// The backup lies in a subfolder under another name, so a plain start cannot come upon it by
// looking for BACKUP.WAD. It has to learn the path from what the killed restore left beside
// DOOM.WAD.
TEST_F(OneWriter, ARestoreFromABackupElsewhereKilledIsFinishedByTheNextStart)
{
    // Rebuilds the same starting state for the clean run and for each kill, so no point inherits
    // files from the one before.
    const auto prepare = [&](const testsupport::TempDir& dir) {
        mkdir((dir / "SUB").c_str(), 0755);
        testsupport::WriteFileBytes(dir / "DOOM.WAD", complete);
        testsupport::WriteFileBytes(dir / "SUB/OLD.WAD", backup);
        testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario->patchSet);
    };
    const std::string keys = WadBackupThenRestore("DOOM.WAD", "SUB/OLD.WAD");
    unsigned calls = 0;
    {
        testsupport::TempDir clean;
        prepare(clean);
        const ProcessResult run = RunIn(clean.Path(), {"R"}, keys);
        ASSERT_EQ(run.status, 0) << run.out;
        ASSERT_EQ(testsupport::ReadFileBytes(clean / "DOOM.WAD"), scenario->doom);
        calls = CountsOf(run.err).calls;
    }
    unsigned mixed = 0;
    unsigned undone = 0;
    for (unsigned n = 1; n <= calls; n += 2) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        testsupport::TempDir dir;
        prepare(dir);
        ASSERT_EQ(RunIn(dir.Path(), {"R"}, keys, {"VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "=die"}).status,
                  kDeathStatus);
        const std::string left = testsupport::ReadFileBytes(dir / "DOOM.WAD");
        mixed += left != scenario->doom && left != complete ? 1 : 0;
        // A plain start, BACKUP.WAD not there and not typed.
        ASSERT_EQ(RunIn(dir.Path(), {}, kEsc).status, 0);
        const std::string now = testsupport::ReadFileBytes(dir / "DOOM.WAD");
        ASSERT_TRUE(now == scenario->doom || now == complete);
        // The exact lists show that the start removed its traces from both folders and did not
        // create or delete a backup.
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"DOOM.WAD", "SUB", "VORTALIS.FUN"}));
        EXPECT_EQ(FilesIn(dir / "SUB"), (std::set<std::string>{"OLD.WAD"}));
        if (now == complete) {
            // The restore was undone: it can be run again, and gives the
            // original back.
            ++undone;
            const ProcessResult again = RunIn(dir.Path(), {"R"}, keys);
            ASSERT_EQ(again.status, 0) << again.out;
            EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), scenario->doom);
        }
        // Holds on both paths: the start finished the restore, or the repeated restore just above
        // did.
        EXPECT_EQ(JournalStateOf(dir / "SUB/OLD.WAD"), static_cast<uint32_t>(JournalState::undone));
    }
    std::printf("restore from SUB/OLD.WAD killed: %u points, %u left DOOM.WAD mixed, %u undone at the start\n",
                (calls + 1) / 2, mixed, undone);
    EXPECT_GT(mixed, 0u);
}

// ---- backups that may still be needed ----

TEST_F(OneWriter, TwoWadsInOneFolderKeepEachOthersOriginals)
{
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario->doom);
    // Both WADs begin with the same bytes, so the refusal cannot come from DOOM.WAD failing to
    // match the originals in the backup; the backup has to say whose they are.
    testsupport::WriteFileBytes(dir / "DOOM2.WAD", scenario->doom);
    testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario->patchSet);
    ASSERT_EQ(RunIn(dir.Path(), {}, WadThenRun("DOOM2.WAD")).status, 0);
    ASSERT_EQ(testsupport::ReadFileBytes(dir / "DOOM2.WAD"), complete);
    const std::map<std::string, std::string> before = Snapshot(dir.Path());

    const std::string screen = dir / "screen.txt";
    ASSERT_EQ(RunIn(dir.Path(), {}, kEsc, {"VORTALIS_TEST_SCREEN=" + screen}).status, 0);
    const std::string shown = testsupport::ReadFileBytes(screen);
    // The dump was written into the folder under test after the snapshot was taken, so it must go
    // before the two are compared.
    unlink(screen.c_str());
    EXPECT_NE(shown.find("Install is refused: BACKUP.WAD holds the originals of another WAD file,"),
              std::string::npos)
        << shown;
    // Compares the end of the path, which does not depend on where the temporary folder is.
    EXPECT_NE(shown.find("/DOOM2.WAD, not restored."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Restore it first with vortalis R, or move BACKUP.WAD away."), std::string::npos);

    const ProcessResult refused = RunIn(dir.Path(), {}, kInstallKeys);
    EXPECT_EQ(refused.status, 1);
    // The report gives the resolved path, so symbolic links in the temporary folder's own path
    // must be resolved here too.
    const std::string doom2 = std::filesystem::canonical(dir / "DOOM2.WAD").string();
    EXPECT_EQ(refused.out, "\nError...\nReason:Filename:BACKUP.WAD - Error:holds the originals of " + doom2 +
                               ", not restored: restore it first with vortalis R, or move BACKUP.WAD away\n");
    EXPECT_EQ(Snapshot(dir.Path()), before);

    // The way out: DOOM2.WAD restored, then DOOM.WAD installs.
    ASSERT_EQ(RunIn(dir.Path(), {"R"}, WadThenRun("DOOM2.WAD")).status, 0);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM2.WAD"), scenario->doom);
    ASSERT_EQ(RunIn(dir.Path(), {}, kInstallKeys).status, 0);
    EXPECT_EQ(CheckInstallOutcome(*scenario, testsupport::ReadFileBytes(dir / "DOOM.WAD"),
                                  testsupport::ReadFileBytes(dir / "BACKUP.WAD"), true, true),
              "");
}

// One kind of file that a user may have under the name BACKUP.WAD, with the texts that refuse it.
// The maker is a function because the scenario and the installed backup exist only once the suite
// has been set up.
struct OwnBackup {
    const char* name;
    std::string (*make)(const Scenario& scenario, const std::string& installedBackup);
    const char* reason;  // the report after "Filename:BACKUP.WAD - Error:"
    const char* line;    // the menu's first line
};

std::string CopyOfTheWad(const Scenario& scenario, const std::string&)
{
    return scenario.doom;
}
std::string ATextFile(const Scenario&, const std::string&)
{
    return "my notes\n";
}
// Changes one bit 20 bytes after the start of "VRJ1" and leaves the mark and the file's length
// alone, so the information is still found but no longer checks out. The exclusive or changes the
// byte whatever its value was. The backup passed in must contain the mark.
std::string DamagedInfo(const Scenario&, const std::string& installed)
{
    std::string bytes = installed;
    const size_t at = bytes.find("VRJ1");
    bytes[at + 20] = static_cast<char>(bytes[at + 20] ^ 1);
    return bytes;
}

class OwnBackups : public OneWriter, public testing::WithParamInterface<OwnBackup> {};

// Tries the file twice, at the menu and with Install chosen. The snapshot is compared after both,
// so neither the notice nor the refusal may touch the user's file.
TEST_P(OwnBackups, AreRefusedBeforeAnythingIsWritten)
{
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario->doom);
    testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario->patchSet);
    testsupport::WriteFileBytes(dir / "BACKUP.WAD", GetParam().make(*scenario, backup));
    const std::map<std::string, std::string> before = Snapshot(dir.Path());
    testsupport::TempDir control;
    const std::string screen = control / "screen.txt";
    ASSERT_EQ(RunIn(dir.Path(), {}, kEsc, {"VORTALIS_TEST_SCREEN=" + screen}).status, 0);
    EXPECT_NE(testsupport::ReadFileBytes(screen).find(GetParam().line), std::string::npos)
        << testsupport::ReadFileBytes(screen);
    const ProcessResult result = RunIn(dir.Path(), {}, kInstallKeys);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, std::string("\nError...\nReason:Filename:BACKUP.WAD - Error:") + GetParam().reason + "\n");
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// A readable WAD without restore information can still be restored by name, so its report offers
// that. For the other two, moving the file away is the one way out named.
INSTANTIATE_TEST_SUITE_P(
    OneWriter, OwnBackups,
    testing::Values(OwnBackup{"ACopyOfTheWad", CopyOfTheWad,
                              "has records but no restore information (an older backup, or a file of your own): "
                              "restore it first with vortalis R, or move BACKUP.WAD away",
                              "Install is refused: BACKUP.WAD has records but no restore information."},
                    OwnBackup{"ATextFile", ATextFile,
                              "is damaged or not a WAD file, and may hold originals: move BACKUP.WAD away",
                              "Install is refused: BACKUP.WAD is damaged or not a WAD file."},
                    OwnBackup{"DamagedRestoreInformation", DamagedInfo,
                              "is damaged or not a WAD file, and may hold originals: move BACKUP.WAD away",
                              "Install is refused: BACKUP.WAD is damaged or not a WAD file."}),
    [](const testing::TestParamInfo<OwnBackup>& p) { return std::string(p.param.name); });

// A restore by name that finds some records and not others, killed at any
// call or run whole: the backup is never deleted.
TEST_F(OneWriter, ARestoreByNameThatCannotPlaceEveryRecordKeepsTheBackup)
{
    // B holds 4 bytes here and 20 in the backup, so putting it back makes the record grow, and the
    // two lengths tell an old B from a restored one.
    const std::vector<Lump> installed = {{"A", Pattern(10, 1)}, {"B", Pattern(4, 71)}, {"C", Pattern(30, 3)}};
    const std::string doom = MakeWad(installed);
    // B can be placed, GONE has no record in DOOM.WAD, and the record without name or data counts
    // neither as restored nor as not found. That gives the 1 and 1 of the report below.
    const std::string plain = MakeWad({{"B", Pattern(20, 2)}, {"GONE", Pattern(9, 72)}, {"", ""}});
    const auto prepare = [&](const testsupport::TempDir& dir) {
        testsupport::WriteFileBytes(dir / "DOOM.WAD", doom);
        testsupport::WriteFileBytes(dir / "BACKUP.WAD", plain);
    };
    unsigned calls = 0;
    {
        testsupport::TempDir clean;
        prepare(clean);
        const ProcessResult run = RunIn(clean.Path(), {"R"}, kRestoreKeys);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("vortalis: 1 record restored into DOOM.WAD from BACKUP.WAD, 1 not found; "
                               "BACKUP.WAD kept: 1 record of it not put back\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(testsupport::ReadFileBytes(clean / "BACKUP.WAD"), plain);
        calls = CountsOf(run.err).calls;
    }
    // The wrong WAD typed: nothing found, nothing deleted.
    {
        // OTHER.WAD has neither B nor GONE, so both named records are reported as not found and
        // kept, and the nameless one is again left out of the count.
        testsupport::TempDir other;
        prepare(other);
        testsupport::WriteFileBytes(other / "OTHER.WAD", MakeWad({{"X", "x"}}));
        const ProcessResult run = RunIn(other.Path(), {"R"}, WadThenRun("OTHER.WAD"));
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_NE(run.out.find("vortalis: 0 records restored into OTHER.WAD from BACKUP.WAD, 2 not found; "
                               "BACKUP.WAD kept: 2 records of it not put back\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(testsupport::ReadFileBytes(other / "BACKUP.WAD"), plain);
    }
    // Goes through every call, not every second one: deleting the backup would take a single call,
    // and a skipped number could hide it.
    for (unsigned n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed at call " + std::to_string(n));
        testsupport::TempDir dir;
        prepare(dir);
        // The status is not checked, as the state of the files after the next start is what
        // matters.
        RunIn(dir.Path(), {"R"}, kRestoreKeys, {"VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + "=die"});
        ASSERT_EQ(RunIn(dir.Path(), {}, kEsc).status, 0);
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "BACKUP.WAD"), plain);
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD"}));
        const ParsedWad now = ParseWad(testsupport::ReadFileBytes(dir / "DOOM.WAD"));
        // Stops the test for a WAD that cannot be parsed, since the next line indexes its records.
        ASSERT_TRUE(now.valid) << now.why;
        // Record 1 is B. It may hold its old 4 bytes or the restored 20, but not a part of either.
        EXPECT_TRUE(now.records[1].data == Pattern(4, 71) || now.records[1].data == Pattern(20, 2));
    }
}

} // namespace

namespace {

// A marker beside DOOM.WAD as a run leaves it: its magic, the CRC-32 of the
// rest, the backup's path.
std::string MarkerNaming(const char* magic, const std::string& backupPath)
{
    std::string rest;
    // The path's length goes first as two bytes, low byte first: a path of 300 characters gives
    // 0x2C, 0x01.
    rest += static_cast<char>(backupPath.size() & 0xFF);
    rest += static_cast<char>(backupPath.size() >> 8);
    rest += backupPath;
    // The checksum covers the length and the path but not the magic, so markers of both kinds
    // naming one backup differ in their first four bytes alone.
    const uint32_t crc = JRN_Crc32(0, rest.data(), rest.size());
    std::string bytes(magic, 4);
    // Stores the checksum low byte first, whatever the byte order of the machine running the test.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((crc >> shift) & 0xFF);
    }
    return bytes + rest;
}

// The cases differ in the marker's magic and in what may happen to the backup; the files around
// them are the same.
struct HalfMadeCase {
    const char* name;
    const char* magic;
    bool backupGoes;
};

class HalfMadeBackup : public testing::TestWithParam<HalfMadeCase> {};

// A power cut while an install still makes BACKUP.WAD leaves a file with no
// journal in it and DOOM.WAD untouched: the next start clears it, so Install
// is not refused over it. Under a restore's marker the same bytes may be the
// only copy of the originals: they stay.
TEST_P(HalfMadeBackup, GoesOnlyUnderAnInstallsMarker)
{
    const HalfMadeCase& c = GetParam();
    const Scenario scenario = MakeScenario();
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario.doom);
    testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario.patchSet);
    // 63 bytes that begin like a WAD, with zeros where the count and directory offset belong and
    // no journal mark anywhere. Nothing in the file itself says whether it is needed.
    const std::string halfMade = "IWAD" + std::string(40, '\0') + "part of an original";
    testsupport::WriteFileBytes(dir / "BACKUP.WAD", halfMade);
    // The marker has to name the backup by its full path and carry a valid checksum, or the start
    // would have no reason to connect it with this BACKUP.WAD.
    testsupport::WriteFileBytes(dir / "DOOM.WA%", MarkerNaming(c.magic, dir / "BACKUP.WAD"));
    const ProcessResult start = RunIn(dir.Path(), {}, kEsc);
    EXPECT_EQ(start.status, 0) << start.out;
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), scenario.doom);
    if (c.backupGoes) {
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"DOOM.WAD", "VORTALIS.FUN"}));
        // The proof that the clean-up was complete: an install over leftovers would be refused
        // with status 1.
        const ProcessResult install = RunIn(dir.Path(), {}, kInstallKeys);
        EXPECT_EQ(install.status, 0) << install.out;
    } else {
        // The bytes must be untouched, not merely present, as they might be all that is left of
        // the originals.
        EXPECT_EQ(testsupport::ReadFileBytes(dir / "BACKUP.WAD"), halfMade);
    }
}

INSTANTIATE_TEST_SUITE_P(Markers, HalfMadeBackup,
                         testing::Values(HalfMadeCase{"OfAnInstall", "VRMI", true},
                                         HalfMadeCase{"OfARestore", "VRM1", false}),
                         [](const testing::TestParamInfo<HalfMadeCase>& p) { return std::string(p.param.name); });

} // namespace
