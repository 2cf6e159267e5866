#pragma once
// A realistic small install: a Doom WAD of some sixty records and a patch
// set of dozens of frames, some larger than their records, some smaller,
// some equal, some not found, a size-0 record and entry, a record larger
// than the 70000-byte transfer buffer and a run that reaches past the end of
// the directory. The expected outcome is worked out here from the bytes,
// without the program's own code, and every file left behind is checked
// against it.
#include "tests/app/appfixture.h"
#include "tests/support/process.h"

#include <map>
#include <string>
#include <vector>

namespace apptest {

struct Scenario {
    std::string doom;      // the pristine Doom WAD
    std::string patchSet;  // the patch set
    std::string config;    // VORTALIS.CFG naming the same runs (for builds)
    // Frames in the order of the install: Doom WAD record index -> its
    // replacement's data (the original data where the entry has none).
    std::vector<std::pair<int, std::string>> frames;
};

Scenario MakeScenario();

// What is wrong with the files an install left (empty when nothing is).
// complete: the install ran to its end, so every frame must be in, and
// BACKUP.WAD holds every original, then the restore information marked
// complete. Else DOOM.WAD must be the original, byte for byte, whatever
// BACKUP.WAD holds, or the complete install with its backup.
std::string CheckInstallOutcome(const Scenario& scenario, const std::string& doom, const std::string& backup,
                                bool backupExists, bool complete);

// The frames a build of scenario.config takes from scenario.doom, as
// entries: index -> data ("" for an empty entry), and the table.
struct BuildExpectation {
    std::vector<std::string> entries;
    std::vector<TableRecord> table;
    // The frame index's: each frame entry's record name, the source's size.
    std::vector<std::string> names;
    uint32_t sourceRecords = 0;
};
BuildExpectation ExpectedBuild(const Scenario& scenario);

// The scenario and its build's expectation, made once in a test program
// for the sweeps that all start from them.
const Scenario& SharedScenario();
const BuildExpectation& SharedBuild();

// What a clean install of the shared scenario leaves, and the calls of it
// and of the restore after it, made once in a test program; problem says
// what went wrong where a run did ("" when all were sound).
struct SharedInstallRuns {
    std::string doom;    // DOOM.WAD installed
    std::string backup;  // BACKUP.WAD the install left
    unsigned installCalls = 0;
    unsigned restoreCalls = 0;
    std::string problem;
};
const SharedInstallRuns& SharedInstall();
std::string CheckBuiltPatchSet(const BuildExpectation& expected, const std::string& bytes);

// Keys that choose Install from the menu, then one for "[HIT A KEY]".
constexpr const char* kInstallKeys = "\033[B\033[B\r ";
// Restore mode's Restore sits where Install does.
constexpr const char* kRestoreKeys = kInstallKeys;
// Make mode: a key after the listing, the menu, keys for the not-found
// waits and the end.
constexpr const char* kBuildKeys = " \033[B\033[B\r    ";

// The figures the test driver writes last on standard error.
struct Counts {
    unsigned calls = 0;
    unsigned writes = 0;
    unsigned allocations = 0;
    unsigned reads = 0;
};
Counts CountsOf(const std::string& err);

// The test driver (the program with its seams) started in dir with the
// arguments, the keys on standard input and the variables added.
testsupport::ProcessResult RunIn(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& keys, const std::vector<std::string>& env = {});
// The same with the program itself, as a player starts it.
testsupport::ProcessResult RunProgramIn(const std::string& dir, const std::vector<std::string>& args,
                                        const std::string& keys);

} // namespace apptest
