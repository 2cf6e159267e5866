// Restore mode: an install given back byte for byte (records shrunk, kept,
// grown), two installs stacked and then given back, each refusal with
// nothing written, a backup without restore information restored by name,
// and a restore killed or failing at any file call, then run again.
#include "file/filehandler.h"
#include "journal/journalfile.h"
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

using namespace apptest;
using testsupport::FilesIn;
using testsupport::ProcessResult;

namespace {

// The state the backup's restore information says, or 0 with none.
uint32_t JournalStateOf(const std::string& path)
{
    RestoreInfo info;
    int32_t stateAt = 0;
    InfoProblem why = InfoProblem::none;
    return JRN_Read(dosFileHandler, path.c_str(), info, stateAt, why) ? static_cast<uint32_t>(info.state) : 0;
}

const std::vector<Lump> kLumps = {
    {"A", Pattern(10, 1)}, {"B", Pattern(20, 2)}, {"C", Pattern(30, 3)},
    {"D", ""},             {"E", Pattern(40, 5)}, {"F", Pattern(15, 6)},
};

struct RoundTrip {
    const char* name;
    std::vector<TableRecord> table;
    std::vector<std::string> entries;  // after the table
};

// Each a patch set for kLumps.
const std::vector<RoundTrip> kRoundTrips = {
    {"shrunk", {{"B", 2, 1}}, {Pattern(5, 11), Pattern(7, 12)}},
    {"equal", {{"E", 1, 1}}, {Pattern(40, 13)}},
    {"grown", {{"A", 3, 1}}, {Pattern(50, 14), Pattern(60, 15), Pattern(70, 16)}},
    {"mixed", {{"C", 3, 1}, {"NOPE", 1, -1}, {"F", 1, 4}}, {Pattern(10, 17), Pattern(25, 18), Pattern(40, 19), Pattern(90, 20)}},
    {"twice", {{"B", 1, 1}, {"B", 2, 2}}, {Pattern(8, 21), Pattern(33, 22), Pattern(3, 23)}},
};

std::string PatchSet(const RoundTrip& trip)
{
    std::vector<std::string> entries = {MakeFrameTable(trip.table)};
    entries.insert(entries.end(), trip.entries.begin(), trip.entries.end());
    return MakeFlex(entries);
}

class Restore : public InTempDir {
protected:
    ProcessResult Install(const std::string& patchSet)
    {
        Put("VORTALIS.FUN", patchSet);
        return RunIn(dir.Path(), {}, kInstallKeys);
    }
    ProcessResult RestoreRun(const std::vector<std::string>& env = {})
    {
        return RunIn(dir.Path(), {"R"}, kRestoreKeys, env);
    }
};

TEST_F(Restore, GivesTheFileBackByteForByteAndThenHasNothingToRestore)
{
    for (const RoundTrip& trip : kRoundTrips) {
        SCOPED_TRACE(trip.name);
        const std::string original = MakeWad(kLumps);
        Put("DOOM.WAD", original);
        ASSERT_EQ(Install(PatchSet(trip)).status, 0);
        ASSERT_NE(Get("DOOM.WAD"), original);

        const ProcessResult restored = RestoreRun();
        ASSERT_EQ(restored.status, 0) << restored.out;
        EXPECT_EQ(Get("DOOM.WAD"), original);
        EXPECT_NE(restored.out.find(" restored into DOOM.WAD from BACKUP.WAD"), std::string::npos) << restored.out;
        EXPECT_EQ(JournalStateOf(dir / "BACKUP.WAD"), static_cast<uint32_t>(JournalState::undone));
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));

        const std::string backup = Get("BACKUP.WAD");
        const ProcessResult again = RestoreRun();
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.out.find("Error...\nReason:Filename:BACKUP.WAD - Error:Nothing to restore"),
                  std::string::npos)
            << again.out;
        EXPECT_EQ(Get("DOOM.WAD"), original);
        EXPECT_EQ(Get("BACKUP.WAD"), backup);
    }
}

TEST_F(Restore, TwoStackedInstallsKeepTheTrueOriginalsAndComeBackWhole)
{
    const std::string original = MakeWad(kLumps);
    // The second grows what the first shrank, shrinks what it grew, and
    // adds records the first left alone.
    const RoundTrip first = {"first", {{"B", 3, 1}}, {Pattern(5, 31), Pattern(90, 32), Pattern(2, 33)}};
    const RoundTrip second = {"second", {{"C", 3, 1}}, {Pattern(120, 34), Pattern(1, 35), Pattern(40, 36)}};

    // What the two installs make of DOOM.WAD with no backup kept between.
    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet(first)).status, 0);
    ASSERT_EQ(unlink((dir / "BACKUP.WAD").c_str()), 0);
    ASSERT_EQ(Install(PatchSet(second)).status, 0);
    const std::string both = Get("DOOM.WAD");

    Put("DOOM.WAD", original);
    ASSERT_EQ(unlink((dir / "BACKUP.WAD").c_str()), 0);
    ASSERT_EQ(Install(PatchSet(first)).status, 0);
    Put("VORTALIS.FUN", PatchSet(second));
    const std::string screen = dir / "screen.txt";
    const ProcessResult stacked = RunIn(dir.Path(), {}, kInstallKeys, {"VORTALIS_TEST_SCREEN=" + screen});
    ASSERT_EQ(stacked.status, 0) << stacked.out;
    EXPECT_EQ(Get("DOOM.WAD"), both);
    EXPECT_NE(testsupport::ReadFileBytes(screen).find("BACKUP.WAD holds this WAD file's originals: Install keeps them."),
              std::string::npos);
    unlink(screen.c_str());
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));

    // Every record either install replaced, with the bytes it had before
    // the first; deutex-readable as any backup.
    const ParsedWad before = ParseWad(original);
    const ParsedWad backup = ParseWad(Get("BACKUP.WAD"));
    ASSERT_TRUE(backup.valid) << backup.why;
    std::set<std::string> covered;
    for (const WadEntry& copy : backup.records) {
        if (copy.name == "~JOURNAL" || copy.name.empty()) {
            continue;
        }
        const int at = before.Find(copy.name);
        ASSERT_GE(at, 0) << copy.name;
        EXPECT_EQ(copy.data, before.records[static_cast<size_t>(at)].data) << copy.name;
        covered.insert(copy.name);
    }
    EXPECT_EQ(covered, (std::set<std::string>{"B", "C", "D", "E"}));
    EXPECT_EQ(backup.records.size(), covered.size() + 1) << "a record held twice, or a slot left empty";

    const ProcessResult restored = RestoreRun();
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(Get("DOOM.WAD"), original);
}

// The names of the records a backup holds (its restore information aside),
// each as often as it is held.
std::multiset<std::string> HeldNames(const std::string& backupBytes)
{
    std::multiset<std::string> names;
    for (const WadEntry& copy : ParseWad(backupBytes).records) {
        if (copy.name != "~JOURNAL" && !copy.name.empty()) {
            names.insert(copy.name);
        }
    }
    return names;
}

// The same set installed again and again: the backup stays as large as the
// first install made it (even where DOOM.WAD grows each time, a record
// written twice by the set going to its end), and the restore still gives
// the original back.
TEST_F(Restore, TheSameSetStackedFourTimesKeepsTheBackupItsFirstSize)
{
    for (const RoundTrip& trip : kRoundTrips) {
        SCOPED_TRACE(trip.name);
        const std::string original = MakeWad(kLumps);
        Put("DOOM.WAD", original);
        unlink((dir / "BACKUP.WAD").c_str());
        ASSERT_EQ(Install(PatchSet(trip)).status, 0);
        const std::string firstBackup = Get("BACKUP.WAD");
        for (int n = 2; n <= 4; ++n) {
            ASSERT_EQ(Install(PatchSet(trip)).status, 0) << "install " << n;
            EXPECT_EQ(Get("BACKUP.WAD").size(), firstBackup.size()) << "install " << n;
            EXPECT_EQ(HeldNames(Get("BACKUP.WAD")), HeldNames(firstBackup)) << "install " << n;
        }
        const ProcessResult restored = RestoreRun();
        ASSERT_EQ(restored.status, 0) << restored.out;
        EXPECT_EQ(Get("DOOM.WAD"), original);
    }
}

// Sets that overlap in part: the backup holds the union, each record once
// with its true original, as large as one install of both sets together
// makes it; the first set once more changes nothing of that, and the
// restore gives the original back.
TEST_F(Restore, OverlappingStackedSetsKeepTheUnionOnce)
{
    const std::string original = MakeWad(kLumps);
    // B to D, then C to F: C and D both replace; C grows, then shrinks.
    const RoundTrip first = {"first", {{"B", 3, 1}}, {Pattern(5, 41), Pattern(90, 42), Pattern(2, 43)}};
    const RoundTrip second = {"second", {{"C", 4, 1}}, {Pattern(3, 44), Pattern(7, 45), Pattern(60, 46), Pattern(15, 47)}};
    const RoundTrip united = {"united", {{"B", 5, 1}}, {Pattern(1, 48), Pattern(1, 49), Pattern(1, 50), Pattern(1, 51), Pattern(1, 52)}};

    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet(united)).status, 0);
    const size_t unionSize = Get("BACKUP.WAD").size();
    const ProcessResult back = RestoreRun();
    ASSERT_EQ(back.status, 0) << back.out;
    ASSERT_EQ(Get("DOOM.WAD"), original);

    ASSERT_EQ(Install(PatchSet(first)).status, 0);
    ASSERT_EQ(Install(PatchSet(second)).status, 0);
    const std::string stacked = Get("BACKUP.WAD");
    EXPECT_EQ(stacked.size(), unionSize);
    EXPECT_EQ(HeldNames(stacked), (std::multiset<std::string>{"B", "C", "D", "E", "F"}));
    const ParsedWad before = ParseWad(original);
    for (const WadEntry& copy : ParseWad(stacked).records) {
        if (const int at = before.Find(copy.name); at >= 0) {
            EXPECT_EQ(copy.data, before.records[static_cast<size_t>(at)].data) << copy.name;
        }
    }

    ASSERT_EQ(Install(PatchSet(first)).status, 0);
    EXPECT_EQ(Get("BACKUP.WAD").size(), unionSize);
    EXPECT_EQ(HeldNames(Get("BACKUP.WAD")), HeldNames(stacked));
    const ProcessResult restored = RestoreRun();
    ASSERT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(Get("DOOM.WAD"), original);
}

TEST_F(Restore, AnInstallOverAChangedFileIsRefusedAndSaysSo)
{
    const std::string original = MakeWad(kLumps);
    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet(kRoundTrips[0])).status, 0);
    std::string changed = Get("DOOM.WAD");
    changed.push_back('\0');
    Put("DOOM.WAD", changed);
    const std::string backup = Get("BACKUP.WAD");
    const std::string screen = dir / "screen.txt";
    Put("VORTALIS.FUN", PatchSet(kRoundTrips[1]));
    // The menu says so, in two lines, the way out in the second.
    ASSERT_EQ(RunIn(dir.Path(), {}, "\033", {"VORTALIS_TEST_SCREEN=" + screen}).status, 0);
    const std::string shown = testsupport::ReadFileBytes(screen);
    unlink(screen.c_str());
    EXPECT_NE(shown.find("Install is refused: the old BACKUP.WAD no longer matches this WAD file."),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Its originals may still be needed: move BACKUP.WAD away first."), std::string::npos);
    const ProcessResult result = RunIn(dir.Path(), {}, kInstallKeys);
    // Its originals may still be needed: nothing is written.
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("Filename:BACKUP.WAD - Error:holds originals of "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("move BACKUP.WAD away"), std::string::npos) << result.out;
    EXPECT_EQ(Get("DOOM.WAD"), changed);
    EXPECT_EQ(Get("BACKUP.WAD"), backup);
}

struct Refusal {
    const char* name;
    // Makes the files from the original and the installed DOOM.WAD and
    // BACKUP.WAD; false when the backup is to be left out.
    void (*change)(std::string& doom, std::string& backup);
    bool backup;
    const char* reason;
};

void Nothing(std::string&, std::string&) {}
void NotAWad(std::string&, std::string& backup) { backup = "not a wad at all"; }
// What an install of no frames leaves.
void NoRecords(std::string&, std::string& backup) { backup = "IWAD" + Le32(1) + Le32(0); }
void DamagedInfo(std::string&, std::string& backup)
{
    const size_t at = backup.find("VRJ1");
    backup[at + 20] = static_cast<char>(backup[at + 20] ^ 1);
}
void Longer(std::string& doom, std::string&) { doom += "xyz"; }
void RecordData(std::string& doom, std::string&)
{
    // E is replaced in place: its first byte.
    const ParsedWad wad = ParseWad(doom);
    doom[wad.records[4].offset] = static_cast<char>(doom[wad.records[4].offset] ^ 0x55);
}
void RecordName(std::string& doom, std::string&)
{
    const ParsedWad wad = ParseWad(doom);
    doom[wad.directoryOffset + 5 * 16 + 8] = 'G';
}

TEST_F(Restore, RefusalsWriteNothing)
{
    const std::vector<Refusal> refusals = {
        {"no backup", Nothing, false, "Filename:BACKUP.WAD - Error:There is no backup, so nothing to restore"},
        {"not a wad", NotAWad, true, "Filename:BACKUP.WAD - Error:Not a valid IWAD file"},
        {"no records", NoRecords, true, "Filename:BACKUP.WAD - Error:Nothing to restore"},
        {"damaged", DamagedInfo, true, "Filename:BACKUP.WAD - Error:the restore information is damaged"},
        {"length", Longer, true,
         "Filename:DOOM.WAD - Error:changed since the install, so the backup no longer fits it: its length is "},
        {"data", RecordData, true, "the data of record E differ from what the install wrote"},
        {"directory", RecordName, true, "its directory differs from the one the install left"},
    };
    const std::string original = MakeWad(kLumps);
    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet({"", {{"E", 2, 1}}, {Pattern(40, 41), Pattern(4, 42)}})).status, 0);
    const std::string installed = Get("DOOM.WAD");
    const std::string installedBackup = Get("BACKUP.WAD");
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        std::string doom = installed;
        std::string backup = installedBackup;
        refusal.change(doom, backup);
        Put("DOOM.WAD", doom);
        unlink((dir / "BACKUP.WAD").c_str());
        if (refusal.backup) {
            Put("BACKUP.WAD", backup);
        }
        const ProcessResult result = RestoreRun();
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out.find("\nError...\nReason:"), 0u) << result.out;
        EXPECT_NE(result.out.find(refusal.reason), std::string::npos) << result.out;
        EXPECT_EQ(Get("DOOM.WAD"), doom);
        EXPECT_EQ(Exists("BACKUP.WAD"), refusal.backup);
        if (refusal.backup) {
            EXPECT_EQ(Get("BACKUP.WAD"), backup);
        }
        std::set<std::string> expected = {"DOOM.WAD", "VORTALIS.FUN"};
        if (refusal.backup) {
            expected.insert("BACKUP.WAD");
        }
        EXPECT_EQ(FilesIn(dir.Path()), expected);
    }
}

TEST_F(Restore, ABackupWithoutRestoreInformationComesBackByName)
{
    // As older versions made it: the originals in install order, empty
    // slots after them. C is shrunk, D (empty) and E grown, F not in the
    // WAD any more.
    const std::vector<Lump> installed = {
        {"A", Pattern(10, 1)}, {"B", Pattern(20, 2)}, {"C", Pattern(4, 51)},
        {"D", Pattern(25, 52)}, {"E", Pattern(70, 53)}, {"G", Pattern(15, 6)},
    };
    Put("DOOM.WAD", MakeWad(installed));
    Put("BACKUP.WAD", MakeWad({{"C", kLumps[2].data}, {"D", ""}, {"E", kLumps[4].data}, {"F", Pattern(9, 54)},
                               {"", ""}, {"", ""}}));
    const std::string screen = dir / "screen.txt";
    const ProcessResult result = RestoreRun({"VORTALIS_TEST_SCREEN=" + screen});
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string shown = testsupport::ReadFileBytes(screen);
    EXPECT_NE(shown.find("This backup restores the records but not the file's exact layout."), std::string::npos);
    EXPECT_NE(result.out.find("vortalis: 3 records restored into DOOM.WAD from BACKUP.WAD, 1 not found"),
              std::string::npos)
        << result.out;

    const ParsedWad after = ParseWad(Get("DOOM.WAD"));
    ASSERT_TRUE(after.valid) << after.why;
    ASSERT_EQ(after.records.size(), installed.size());
    const std::vector<std::string> expected = {kLumps[0].data, kLumps[1].data, kLumps[2].data,
                                               "",             kLumps[4].data, installed[5].data};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(after.records[i].name, installed[i].name);
        EXPECT_EQ(after.records[i].data, expected[i]) << installed[i].name;
    }
    // F was not put back: the backup stays for it, and the line says so.
    EXPECT_NE(result.out.find("; BACKUP.WAD kept: 1 record of it not put back"), std::string::npos) << result.out;
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "screen.txt"}));
}

TEST_F(Restore, ABackupWhoseEveryRecordComesBackByNameGoes)
{
    const std::vector<Lump> installed = {{"A", Pattern(10, 1)}, {"B", Pattern(7, 61)}, {"C", Pattern(30, 3)}};
    Put("DOOM.WAD", MakeWad(installed));
    Put("BACKUP.WAD", MakeWad({{"b", Pattern(20, 2)}, {"", ""}}));
    const ProcessResult result = RestoreRun();
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("vortalis: 1 record restored into DOOM.WAD from BACKUP.WAD\n"), std::string::npos)
        << result.out;
    const ParsedWad after = ParseWad(Get("DOOM.WAD"));
    ASSERT_TRUE(after.valid) << after.why;
    EXPECT_EQ(after.records[1].data, Pattern(20, 2));
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"DOOM.WAD"}));
}

// Every single-byte change of a small backup: none gives a DOOM.WAD other
// than the original, and none is restored by name. A change inside an
// original's copy is refused as damaged, naming the record; one in the
// header, the restore record or its directory entry (which would hide it)
// is refused; each refusal writes nothing.
TEST_F(Restore, EverySingleByteChangeOfTheBackupIsRefusedOrHarmless)
{
    const std::string original = MakeWad(kLumps);
    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet(kRoundTrips[3])).status, 0);
    const std::string installed = Get("DOOM.WAD");
    const std::string backup = Get("BACKUP.WAD");
    const ParsedWad parsed = ParseWad(backup);
    ASSERT_TRUE(parsed.valid) << parsed.why;
    enum class Place { header, copy, info, infoEntry, entry };
    std::vector<Place> places(backup.size(), Place::entry);
    std::vector<std::string> owner(backup.size());
    for (size_t at = 0; at < 12; ++at) {
        places[at] = Place::header;
    }
    for (size_t i = 0; i < parsed.records.size(); ++i) {
        const WadEntry& record = parsed.records[i];
        const bool info = record.name == "~JOURNAL";
        for (uint32_t at = record.offset; at < record.offset + record.size; ++at) {
            places[at] = info ? Place::info : Place::copy;
            owner[at] = record.name;
        }
        if (info) {
            for (size_t at = parsed.directoryOffset + i * 16; at < parsed.directoryOffset + i * 16 + 16; ++at) {
                places[at] = Place::infoEntry;
            }
        }
    }
    unsigned refused = 0;
    unsigned damaged = 0;
    for (size_t at = 0; at < backup.size(); ++at) {
        SCOPED_TRACE("byte " + std::to_string(at));
        std::string changed = backup;
        changed[at] = static_cast<char>(changed[at] ^ 0x55);
        Put("DOOM.WAD", installed);
        Put("BACKUP.WAD", changed);
        const ProcessResult result = RestoreRun();
        const std::string now = Get("DOOM.WAD");
        if (result.status == 0) {
            ASSERT_EQ(now, original) << result.out;
            ASSERT_TRUE(places[at] == Place::entry) << result.out;
            EXPECT_EQ(result.out.find("not found"), std::string::npos) << "restored by name: " << result.out;
            continue;
        }
        ++refused;
        ASSERT_EQ(result.status, 1) << result.out;
        ASSERT_EQ(result.out.find("\nError...\nReason:"), 0u) << result.out;
        ASSERT_EQ(now, installed) << result.out;
        ASSERT_EQ(Get("BACKUP.WAD"), changed);
        ASSERT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));
        if (places[at] == Place::copy) {
            ++damaged;
            ASSERT_NE(result.out.find("BACKUP.WAD is damaged: its copy of record " + owner[at] +
                                      " is not what the install saved"),
                      std::string::npos)
                << result.out;
        }
    }
    std::printf("single-byte changes of a %zu-byte backup: %u refused, %u of them inside an original\n",
                backup.size(), refused, damaged);
    EXPECT_GT(damaged, 0u);
}

// The restore record hidden (the directory's count one short, or its name
// changed) or its magic damaged: refused as damaged, never restored by name.
TEST_F(Restore, AHiddenRestoreRecordIsNeverRestoredByName)
{
    const std::string original = MakeWad(kLumps);
    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet(kRoundTrips[2])).status, 0);
    const std::string installed = Get("DOOM.WAD");
    const std::string backup = Get("BACKUP.WAD");
    const ParsedWad parsed = ParseWad(backup);
    ASSERT_TRUE(parsed.valid);
    const size_t last = parsed.records.size() - 1;
    ASSERT_EQ(parsed.records[last].name, "~JOURNAL");
    std::string fewer = backup;
    fewer.replace(4, 4, Le32(static_cast<uint32_t>(last)));
    std::string renamed = backup;
    renamed[parsed.directoryOffset + last * 16 + 8] = 'X';
    std::string magic = backup;
    magic[parsed.records[last].offset + 3] = '2';
    for (const std::string& changed : {fewer, renamed, magic}) {
        Put("DOOM.WAD", installed);
        Put("BACKUP.WAD", changed);
        const ProcessResult result = RestoreRun();
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("Filename:BACKUP.WAD - Error:the restore information is damaged"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(Get("DOOM.WAD"), installed);
        EXPECT_EQ(Get("BACKUP.WAD"), changed);
    }
}

// SIGTERM (as the break key, or a closed terminal) at each call of a
// restore: before the mark it ends the run with nothing written; after it
// the restore is finished first, and the run ends as a completed one with
// a line saying the break came late.
TEST_F(Restore, ABreakAfterTheMarkFinishesTheRestoreFirst)
{
    const std::string original = MakeWad(kLumps);
    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet(kRoundTrips[3])).status, 0);
    const std::string installed = Get("DOOM.WAD");
    const std::string backup = Get("BACKUP.WAD");
    const ProcessResult clean = RestoreRun();
    ASSERT_EQ(clean.status, 0);
    const unsigned calls = CountsOf(clean.err).calls;
    unsigned finished = 0;
    unsigned late = 0;
    for (unsigned n = 1; n <= calls; ++n) {
        SCOPED_TRACE("SIGTERM at call " + std::to_string(n));
        Put("DOOM.WAD", installed);
        Put("BACKUP.WAD", backup);
        const ProcessResult result =
            RestoreRun({"VORTALIS_TEST_SIGNAL=" + std::to_string(n) + ":" + std::to_string(SIGTERM)});
        if (result.status == 0) {
            ++finished;
            EXPECT_EQ(Get("DOOM.WAD"), original);
            EXPECT_NE(result.out.find(" restored into DOOM.WAD from BACKUP.WAD"), std::string::npos) << result.out;
            // Unless it came once the restore was whole, as a key would.
            late += result.out.find("\nvortalis: the break came after the restore had begun") != std::string::npos;
        } else {
            EXPECT_EQ(result.status, 1) << result.out;
            EXPECT_NE(result.out.find("User Abort"), std::string::npos) << result.out;
            EXPECT_EQ(Get("DOOM.WAD"), installed);
            EXPECT_EQ(Get("BACKUP.WAD"), backup);
        }
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));
    }
    std::printf("restore, SIGTERM: %u points, %u finished the restore, %u of them saying so\n", calls, finished,
                late);
    EXPECT_GT(late, 0u);
    EXPECT_GE(finished, late);
    EXPECT_LT(finished, calls);
}

// What would fail is refused before anything is written: a read-only
// DOOM.WAD or BACKUP.WAD, a folder where the marker cannot be made. The
// report names the file and the cause, and nothing is left for the next
// start.
class ReadOnly : public InTempDir {
protected:
    void TearDown() override
    {
        if (mounted) {
            umount2(mounted->c_str(), MNT_DETACH);
        }
    }
    // The folder made read-only with its files: a file system of its own
    // mounted read-only where that may be done, else its modes (which
    // do not hold for root). False when neither holds.
    bool MakeReadOnly(const std::string& folder, const std::map<std::string, std::string>& files)
    {
        mkdir(folder.c_str(), 0755);
        if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") == 0) {
            mounted = folder;
            for (const auto& [name, bytes] : files) {
                testsupport::WriteFileBytes(folder + "/" + name, bytes);
            }
            cause = "Read-only file system";
            return mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        }
        if (geteuid() == 0) {
            return false;
        }
        for (const auto& [name, bytes] : files) {
            testsupport::WriteFileBytes(folder + "/" + name, bytes);
            chmod((folder + "/" + name).c_str(), 0444);
        }
        chmod(folder.c_str(), 0555);
        cause = "Access denied";
        return true;
    }
    std::optional<std::string> mounted;
    std::string cause;
};

TEST_F(ReadOnly, ABackupOrWadThatCannotBeWrittenIsRefusedBeforeAnything)
{
    const std::string original = MakeWad(kLumps);
    Put("DOOM.WAD", original);
    Put("VORTALIS.FUN", PatchSet(kRoundTrips[3]));
    ASSERT_EQ(RunIn(dir.Path(), {}, kInstallKeys).status, 0);
    const std::string installed = Get("DOOM.WAD");
    const std::string backup = Get("BACKUP.WAD");
    unlink((dir / "BACKUP.WAD").c_str());
    unlink((dir / "VORTALIS.FUN").c_str());
    if (!MakeReadOnly(dir / "RO", {{"BACKUP.WAD", backup}, {"DOOM.WAD", installed}})) {
        GTEST_SKIP() << "no way to make a folder read-only here";
    }
    struct Case {
        const char* wad;
        const char* backup;
        const char* named;
    };
    for (const Case& c : {Case{"DOOM.WAD", "RO/BACKUP.WAD", "RO/BACKUP.WAD"},
                          Case{"RO/DOOM.WAD", "BACKUP.WAD", "RO/DOOM.WAD"}}) {
        SCOPED_TRACE(c.named);
        Put("DOOM.WAD", installed);
        Put("BACKUP.WAD", backup);
        const ProcessResult result =
            RunIn(dir.Path(), {"R"}, "\r" + std::string(c.wad) + "\r\033[B\r" + c.backup + "\r\033[B\r ");
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find("Filename:" + std::string(c.named) + " - Error:" + cause), std::string::npos)
            << result.out;
        EXPECT_EQ(Get("DOOM.WAD"), installed);
        EXPECT_EQ(Get("RO/DOOM.WAD"), installed);
        EXPECT_EQ(JournalStateOf(dir / "RO/BACKUP.WAD"), static_cast<uint32_t>(JournalState::complete));
        EXPECT_EQ(JournalStateOf(dir / "BACKUP.WAD"), static_cast<uint32_t>(JournalState::complete));
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "RO"}));
        // Nothing for the next start: it finds nothing to finish.
        const std::string screen = dir / "screen.txt";
        EXPECT_EQ(RunIn(dir.Path(), {}, "\033", {"VORTALIS_TEST_SCREEN=" + screen}).status, 0);
        EXPECT_EQ(testsupport::ReadFileBytes(screen).find("unfinished"), std::string::npos);
        unlink(screen.c_str());
    }
}

TEST_F(Restore, AMarkerThatCannotBeMadeIsRefusedBeforeAnything)
{
    const std::string original = MakeWad(kLumps);
    Put("DOOM.WAD", original);
    ASSERT_EQ(Install(PatchSet(kRoundTrips[3])).status, 0);
    const std::string installed = Get("DOOM.WAD");
    const std::string backup = Get("BACKUP.WAD");
    // The marker is the restore's one new file.
    const ProcessResult result = RestoreRun({"VORTALIS_TEST_FAULTS=create:1=13"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("DOOM.WA% - Error:Access denied"), std::string::npos) << result.out;
    EXPECT_EQ(Get("DOOM.WAD"), installed);
    EXPECT_EQ(Get("BACKUP.WAD"), backup);
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));
}

// A restore killed at any call, or with every call failing from any call
// on, then a new start and the restore run again: DOOM.WAD is the installed
// file or the original after the start, never anything else, the original
// wherever the faulty run had marked the backup restoring, and the original
// after the second restore.
class RestoreFaults : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scenario = &SharedScenario();
        const SharedInstallRuns& runs = SharedInstall();
        ASSERT_EQ(runs.problem, "");
        installed = runs.doom;
        backup = runs.backup;
        cleanCalls = runs.restoreCalls;
    }

    // "" when sound; restored says whether the faulty run left the original.
    static std::string FaultThenAgain(const std::string& faults, bool& restored)
    {
        testsupport::TempDir dir;
        testsupport::WriteFileBytes(dir / "DOOM.WAD", installed);
        testsupport::WriteFileBytes(dir / "BACKUP.WAD", backup);
        const ProcessResult faulty = RunIn(dir.Path(), {"R"}, kRestoreKeys, {"VORTALIS_TEST_FAULTS=" + faults});
        if (faulty.status != 0 && faulty.status != 1 && faulty.status != 99) {
            return "the faulty run ended with status " + std::to_string(faulty.status);
        }
        if (faulty.out.find("DOOM.WAD was put back as it was.") != std::string::npos &&
            testsupport::ReadFileBytes(dir / "DOOM.WAD") != installed) {
            return "the report says DOOM.WAD was put back, but it was not";
        }
        if (faulty.out.find("The restore was finished all the same") != std::string::npos &&
            testsupport::ReadFileBytes(dir / "DOOM.WAD") != scenario->doom) {
            return "the report says the restore was finished, but it was not";
        }
        // Past the mark the restore is finished, by the run or the next start.
        const bool begun = JournalStateOf(dir / "BACKUP.WAD") != static_cast<uint32_t>(JournalState::complete);
        if (!begun && testsupport::ReadFileBytes(dir / "DOOM.WAD") != installed) {
            return "DOOM.WAD was written before the backup was marked restoring";
        }
        // A killed run, or one whose own repair failed too, leaves the rest
        // to the next start (left at the menu).
        if (RunIn(dir.Path(), {}, "\033").status != 0) {
            return "the start after the faulty run failed";
        }
        const std::string left = testsupport::ReadFileBytes(dir / "DOOM.WAD");
        restored = left == scenario->doom;
        if (!restored && left != installed) {
            return "the start after the faulty run left DOOM.WAD neither installed nor restored: " + faulty.out;
        }
        if (begun && !restored) {
            return "the first start after the mark did not finish the restore: " + faulty.out;
        }
        const ProcessResult again = RunIn(dir.Path(), {"R"}, kRestoreKeys);
        const bool nothingLeft = again.status == 1 && again.out.find("Nothing to restore") != std::string::npos;
        if (again.status != 0 && !nothingLeft) {
            return "the run after it ended with status " + std::to_string(again.status) + ": " + again.out;
        }
        if (testsupport::ReadFileBytes(dir / "DOOM.WAD") != scenario->doom) {
            return "the run after it did not give the original back";
        }
        const std::set<std::string> files = FilesIn(dir.Path());
        if (files != std::set<std::string>{"BACKUP.WAD", "DOOM.WAD"}) {
            return "files left: " + std::to_string(files.size());
        }
        return "";
    }

    static void Sweep(const char* what, const std::string& suffix, unsigned last)
    {
        unsigned points = 0;
        unsigned restored = 0;
        unsigned broken = 0;
        for (unsigned n = 1; n <= last; ++n) {
            bool wasRestored = false;
            const std::string problem = FaultThenAgain("any:" + std::to_string(n) + suffix, wasRestored);
            ++points;
            restored += wasRestored ? 1 : 0;
            if (!problem.empty()) {
                ++broken;
                ADD_FAILURE() << what << " at call " << n << ": " << problem;
            }
        }
        std::printf("restore, %s: %u points, %u left it restored, %u broken\n", what, points, restored, broken);
        EXPECT_GT(restored, 0u);
        EXPECT_LT(restored, points);
    }

    static const Scenario* scenario;
    static std::string installed;
    static std::string backup;
    static unsigned cleanCalls;
};

const Scenario* RestoreFaults::scenario = nullptr;
std::string RestoreFaults::installed;
std::string RestoreFaults::backup;
unsigned RestoreFaults::cleanCalls = 0;

TEST_F(RestoreFaults, KilledAtEveryCallThenRunAgain)
{
    ASSERT_GT(cleanCalls, 20u);
    Sweep("killed", "=die", cleanCalls + 1);
}

TEST_F(RestoreFaults, EveryCallFailingFromCallNOnThenRunAgain)
{
    Sweep("failing from call n on", "+", cleanCalls);
}

} // namespace

namespace {

// A second install over a first one, killed or failing at every call, then
// a new start: DOOM.WAD is the first install or both, and a restore then
// gives the file back as it was before the first, byte for byte.
TEST(StackedFaults, ASecondInstallCutShortAtEveryCallStillRestoresTheOriginal)
{
    const std::string original = MakeWad(kLumps);
    const std::string firstSet = PatchSet({"", {{"B", 3, 1}}, {Pattern(5, 31), Pattern(90, 32), Pattern(2, 33)}});
    const std::string secondSet = PatchSet({"", {{"C", 3, 1}}, {Pattern(120, 34), Pattern(1, 35), Pattern(40, 36)}});
    testsupport::TempDir clean;
    testsupport::WriteFileBytes(clean / "DOOM.WAD", original);
    testsupport::WriteFileBytes(clean / "VORTALIS.FUN", firstSet);
    ASSERT_EQ(RunIn(clean.Path(), {}, kInstallKeys).status, 0);
    const std::string first = testsupport::ReadFileBytes(clean / "DOOM.WAD");
    const std::string firstBackup = testsupport::ReadFileBytes(clean / "BACKUP.WAD");
    testsupport::WriteFileBytes(clean / "VORTALIS.FUN", secondSet);
    const ProcessResult second = RunIn(clean.Path(), {}, kInstallKeys);
    ASSERT_EQ(second.status, 0);
    const std::string both = testsupport::ReadFileBytes(clean / "DOOM.WAD");
    const unsigned calls = CountsOf(second.err).calls;
    ASSERT_GT(calls, 20u);

    for (const char* suffix : {"=die", "+"}) {
        unsigned kept = 0;
        for (unsigned n = 1; n <= calls + 1; ++n) {
            SCOPED_TRACE(std::to_string(n) + suffix);
            testsupport::TempDir dir;
            testsupport::WriteFileBytes(dir / "DOOM.WAD", first);
            testsupport::WriteFileBytes(dir / "BACKUP.WAD", firstBackup);
            testsupport::WriteFileBytes(dir / "VORTALIS.FUN", secondSet);
            RunIn(dir.Path(), {}, kInstallKeys, {"VORTALIS_TEST_FAULTS=any:" + std::to_string(n) + suffix});
            ASSERT_EQ(RunIn(dir.Path(), {}, "\033").status, 0);
            const std::string left = testsupport::ReadFileBytes(dir / "DOOM.WAD");
            ASSERT_TRUE(left == first || left == both);
            kept += left == both ? 1 : 0;
            ASSERT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"BACKUP.WAD", "DOOM.WAD", "VORTALIS.FUN"}));
            const ProcessResult restored = RunIn(dir.Path(), {"R"}, kRestoreKeys);
            ASSERT_EQ(restored.status, 0) << restored.out;
            ASSERT_EQ(testsupport::ReadFileBytes(dir / "DOOM.WAD"), original);
        }
        std::printf("second install, %s: %u points, %u left both installs\n", suffix, calls + 1, kept);
        EXPECT_GT(kept, 0u);
    }
}

} // namespace
