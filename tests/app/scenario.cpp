/*
 * Makes up a Doom WAD and a patch set for it in memory, then judges by their bytes what an
 * install, a restore or a build leaves behind. MakeScenario gives each frame found in the WAD its
 * expected data; CheckInstallOutcome and CheckBuiltPatchSet compare results with such expectations
 * and return the first fault as text, or an empty string. RunIn and RunProgramIn start a program
 * in a given directory with keys on standard input. The Shared functions compute once, on first
 * use, and all start from SharedScenario.
 */
#include "tests/app/scenario.h"

#include "tests/support/tempdir.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace apptest {

namespace {
std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// Gives the index of the first lump of that name, or -1. Only eight characters of the name sought
// count, the length of a WAD directory name; "sarga1" finds SARGA1 at index 12 of DoomLumps.
int FindIgnoringCase(const std::vector<Lump>& lumps, const std::string& name)
{
    for (size_t i = 0; i < lumps.size(); ++i) {
        if (Upper(lumps[i].name) == Upper(name.substr(0, 8))) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// One line of the configuration and one record of the frame table. notFoundAtBuild forces first
// entry -1 in MakeScenario's table; ExpectedBuild does not read it and goes by the lookup alone.
struct Run {
    std::string name;
    int frames;
    bool notFoundAtBuild;
};

// The runs of the scenario, in table order.
const std::vector<Run>& Runs()
{
    // Special cases are a lower-case name (sarga1), absent names without and with entries
    // (MISSING1, NOTHERE), no frames (HEADA1) and 3 frames from the last record (ZLAST). The
    // counts add up to 37, or 38 entries with the table.
    static const std::vector<Run> runs = {
        {"TROOA1", 8, false}, {"MISSING1", 2, true}, {"sarga1", 6, false}, {"NOTHERE", 3, false},
        {"POSSA1", 5, false}, {"HEADA1", 0, false},  {"BOSSA1", 4, false}, {"SKULA1", 6, false},
        {"ZLAST", 3, false},
    };
    return runs;
}

// Builds 48 records. Their order matters, as a run finds its first record by name and takes the
// rest by position: TROOA1's 8 frames are records 3 to 10, and ZLAST has to stay last for its run
// to reach past the end.
std::vector<Lump> DoomLumps()
{
    std::vector<Lump> lumps;
    unsigned seed = 1;
    auto add = [&](const std::string& name, size_t size) { lumps.push_back({name, Pattern(size, seed++)}); };
    add("PLAYPAL", 768);
    add("COLORMAP", 2000);
    lumps.push_back({"S_START", ""});
    const char* letters = "ABCDEFGH";
    for (int i = 0; i < 9; ++i) {
        add(std::string("TROO") + letters[i % 8] + std::to_string(i / 8 + 1), 300 + 137 * size_t(i));
    }
    for (int i = 0; i < 6; ++i) {
        // One of these is larger than the transfer buffer, one spans pieces.
        const size_t size = i == 2 ? 75000 : i == 4 ? 40000 : 900 + 50 * size_t(i);
        add(std::string("SARG") + letters[i] + "1", size);
    }
    for (int i = 0; i < 5; ++i) {
        if (i == 3) {
            lumps.push_back({"POSSD1", ""});
            continue;
        }
        add(std::string("POSS") + letters[i] + "1", 500 + 10 * size_t(i));
    }
    add("HEADA1", 1200);
    for (int i = 0; i < 4; ++i) {
        add(std::string("BOSS") + letters[i] + "1", 2000 - 100 * size_t(i));
    }
    for (int i = 0; i < 6; ++i) {
        add(std::string("SKUL") + letters[i] + "1", 640);
    }
    lumps.push_back({"S_END", ""});
    for (int i = 0; i < 12; ++i) {
        add("MAP0" + std::to_string(i % 10) + (i < 10 ? "" : "X"), 100 + 31 * size_t(i));
    }
    add("ZLAST", 333);
    return lumps;
}

// The replacement of frame k of a run: larger, smaller or of the same size,
// by turns; one entry is empty and one larger than the transfer buffer.
std::string Replacement(const std::string& original, const std::string& run, int frame, unsigned seed)
{
    if (run == "POSSA1" && frame == 1) {
        return "";  // no data: the record stays as it was
    }
    // Frame 2 of sarga1 would keep its size in the switch below; caught here, it grows from 75000
    // to 82000 bytes.
    if (original.size() == 75000) {
        return Pattern(82000, seed);
    }
    if (original.empty()) {
        return Pattern(450, seed);
    }
    // For TROOA1, frame 0 grows from 300 to 397 bytes, frame 1 shrinks from 437 to 218, and frame
    // 2 stays at 574, where only the bytes can show the exchange.
    switch (frame % 3) {
    case 0:
        return Pattern(original.size() + 97, seed);
    case 1:
        return Pattern(original.size() / 2, seed);
    default:
        return Pattern(original.size(), seed);
    }
}
} // namespace

// Fills config, table, entries and frames in one walk over the runs. NOTHERE adds 3 entries but no
// frames, so positions in frames and entry numbers do not run in step.
Scenario MakeScenario()
{
    Scenario scenario;
    const std::vector<Lump> lumps = DoomLumps();
    scenario.doom = MakeWad(lumps);

    std::vector<TableRecord> table;
    std::vector<std::string> entries(1);  // entry 0: the table, filled in last
    int totalFrames = 0;
    unsigned seed = 1000;
    scenario.config = std::to_string(Runs().size()) + "\n";
    for (const Run& run : Runs()) {
        scenario.config += run.name + " " + std::to_string(run.frames) + "\n";
        totalFrames += run.frames;
        const int found = FindIgnoringCase(lumps, run.name);
        // An absent name gets no entries and first entry -1. NOTHERE is excepted: its table record
        // points at real entries, so only a lookup in the WAD shows that there is nothing to
        // replace.
        if (run.notFoundAtBuild || (found < 0 && run.name != "NOTHERE")) {
            table.push_back({run.name, static_cast<int16_t>(run.frames), -1});
            continue;
        }
        const auto first = static_cast<int16_t>(entries.size());
        table.push_back({run.name, static_cast<int16_t>(run.frames), first});
        if (found < 0) {
            // Named in the table with entries, but not in this Doom WAD.
            for (int k = 0; k < run.frames; ++k) {
                entries.push_back(Pattern(100, seed++));
            }
            continue;
        }
        // The run stops with the directory: ZLAST is record 47 of 48, so min(3, 1) leaves one
        // frame. The table record above still says 3.
        const int length = std::min(run.frames, static_cast<int>(lumps.size()) - found);
        for (int k = 0; k < length; ++k) {
            const std::string& original = lumps[static_cast<size_t>(found + k)].data;
            std::string data = Replacement(original, run.name, k, seed++);
            entries.push_back(data);
            // An empty entry leaves the record alone, so the data expected after the install is
            // the original. The frame is listed all the same, because CheckRecords expects a
            // backup slot for it too.
            scenario.frames.emplace_back(found + k, data.empty() ? original : data);
        }
    }
    // Makes room for every frame the runs ask for, found or not: 34 entries grow to 38, the added
    // ones empty. No run pushes more entries than its frames, so nothing is cut off.
    entries.resize(static_cast<size_t>(totalFrames) + 1);
    entries[0] = MakeFrameTable(table);
    scenario.patchSet = MakeFlex(entries);
    return scenario;
}

namespace {
// Goes through DOOM.WAD record by record, then BACKUP.WAD slot by slot, then looks for the
// original of each changed record, and stops at the first fault. Without complete, a record may
// hold either its original or its replacement.
std::string CheckRecords(const Scenario& scenario, const std::string& doomBytes, const std::string& backupBytes,
                         bool backupExists, bool complete)
{
    const ParsedWad original = ParseWad(scenario.doom);
    const ParsedWad doom = ParseWad(doomBytes);
    if (!doom.valid) {
        return "DOOM.WAD is no valid IWAD: " + doom.why;
    }
    if (doom.records.size() != original.records.size()) {
        return "DOOM.WAD has another number of records";
    }
    std::map<int, std::string> replacement;
    for (const auto& [record, data] : scenario.frames) {
        replacement[record] = data;
    }
    std::set<int> touched;
    for (size_t i = 0; i < doom.records.size(); ++i) {
        const WadEntry& now = doom.records[i];
        const WadEntry& before = original.records[i];
        if (now.name != before.name) {
            return "record " + std::to_string(i) + " has another name";
        }
        if (now.data == before.data) {
            // An unchanged record is a fault only if its replacement differs: POSSB1, whose entry
            // is empty, passes. count is asked before the brackets because a map's operator[] adds
            // a missing key.
            if (complete && replacement.count(static_cast<int>(i)) && replacement[static_cast<int>(i)] != before.data) {
                return "record " + before.name + " was not replaced";
            }
            continue;
        }
        if (!replacement.count(static_cast<int>(i)) || now.data != replacement[static_cast<int>(i)]) {
            return "record " + before.name + " holds neither its original nor its replacement";
        }
        touched.insert(static_cast<int>(i));
    }
    if (touched.empty() && !complete) {
        // Nothing of the Doom WAD was changed; a backup, if any, need hold nothing.
        if (!backupExists || backupBytes.size() < 12) {
            return "";
        }
    }
    if (!backupExists) {
        return "BACKUP.WAD is missing";
    }
    const ParsedWad backup = ParseWad(backupBytes);
    if (!backup.valid) {
        return "BACKUP.WAD is no valid IWAD: " + backup.why;
    }
    // Every filled slot is the original of a frame, in install order.
    size_t slot = 0;
    // frames is in install order, so slot n has to hold the original of frame n. A slot without a
    // name ends the filled part.
    for (const auto& [record, data] : scenario.frames) {
        if (slot >= backup.records.size() || backup.records[slot].name.empty()) {
            break;
        }
        const WadEntry& copy = backup.records[slot];
        const WadEntry& before = original.records[static_cast<size_t>(record)];
        if (copy.name != before.name || copy.data != before.data || copy.size != before.size) {
            return "BACKUP.WAD slot " + std::to_string(slot) + " is not the original of " + before.name;
        }
        ++slot;
    }
    // The restore information follows the originals, and says the install
    // is complete once it is.
    if (slot < backup.records.size() && backup.records[slot].name == "~JOURNAL") {
        const std::string& info = backup.records[slot].data;
        if (info.size() < 42 || info.compare(0, 4, "VRJ1") != 0) {
            return "BACKUP.WAD's restore information has no header";
        }
        if (complete && GetLe32(info, 4) != 2) {
            return "BACKUP.WAD's restore information does not say complete";
        }
        ++slot;
    } else if (complete) {
        return "BACKUP.WAD has no restore information behind the originals";
    }
    // After a complete install, slot has also stepped over ~JOURNAL, which is no original: 31
    // filled slots make 30 originals.
    const size_t originals = complete ? slot - 1 : slot;
    for (size_t i = slot; i < backup.records.size(); ++i) {
        if (!backup.records[i].name.empty() || backup.records[i].size != 0) {
            return "BACKUP.WAD slot " + std::to_string(i) + " holds what no frame backed up";
        }
    }
    if (complete && originals != scenario.frames.size()) {
        return "BACKUP.WAD holds " + std::to_string(originals) + " of " + std::to_string(scenario.frames.size()) +
               " originals after a complete install";
    }
    for (int record : touched) {
        bool found = false;
        for (size_t i = 0; i < originals; ++i) {
            found = found || scenario.frames[i].first == record;
        }
        if (!found) {
            return "record " + original.records[static_cast<size_t>(record)].name +
                   " was replaced without its original in BACKUP.WAD";
        }
    }
    return "";
}

} // namespace

// A failed run passes at once if DOOM.WAD equals the original, and BACKUP.WAD is then not looked
// at; otherwise the strict check must find nothing. The check without complete runs only after
// that, to add a reason to the message.
std::string CheckInstallOutcome(const Scenario& scenario, const std::string& doomBytes, const std::string& backupBytes,
                                bool backupExists, bool complete)
{
    // A run that failed puts DOOM.WAD back byte for byte, unless it ended
    // after the install was complete and durable (the break key at the
    // last key), which nothing undoes.
    if (!complete && doomBytes != scenario.doom &&
        !CheckRecords(scenario, doomBytes, backupBytes, backupExists, true).empty()) {
        const std::string why = CheckRecords(scenario, doomBytes, backupBytes, backupExists, false);
        return "DOOM.WAD is neither the original nor the complete install after a failed run" +
               (why.empty() ? "" : ": " + why);
    }
    return complete ? CheckRecords(scenario, doomBytes, backupBytes, backupExists, true) : "";
}

// Looks each run up in the WAD's own records and copies their data in table order. NOTHERE gets -1
// and no entries here, so POSSA1 starts at entry 15, not at 18 as in MakeScenario's patch set.
BuildExpectation ExpectedBuild(const Scenario& scenario)
{
    const ParsedWad doom = ParseWad(scenario.doom);
    std::vector<Lump> lumps;
    for (const WadEntry& record : doom.records) {
        lumps.push_back({record.name, record.data});
    }
    BuildExpectation expected;
    expected.entries.resize(1);
    int total = 0;
    for (const Run& run : Runs()) {
        total += run.frames;
        const int found = FindIgnoringCase(lumps, run.name);
        if (found < 0) {
            expected.table.push_back({run.name, static_cast<int16_t>(run.frames), -1});
            continue;
        }
        const int length = std::min(run.frames, static_cast<int>(lumps.size()) - found);
        // The table gives the shortened count, 1 for ZLAST, while total has already added the 3
        // asked for. The resize below therefore pads 31 entries to 38.
        expected.table.push_back({run.name, static_cast<int16_t>(run.frames > 0 ? length : run.frames),
                                  static_cast<int16_t>(expected.entries.size())});
        for (int k = 0; k < length; ++k) {
            expected.entries.push_back(lumps[static_cast<size_t>(found + k)].data);
            expected.names.push_back(lumps[static_cast<size_t>(found + k)].name);
        }
    }
    expected.entries.resize(static_cast<size_t>(total) + 1);
    expected.sourceRecords = static_cast<uint32_t>(lumps.size());
    return expected;
}

std::string CheckBuiltPatchSet(const BuildExpectation& expected, const std::string& bytes)
{
    const ParsedFlex flex = ParseFlex(bytes);
    if (!flex.valid) {
        return "the patch set is no valid Flex file: " + flex.why;
    }
    // The frame index is one entry more, behind them.
    if (flex.entries.size() != expected.entries.size() + 1) {
        return "the index has " + std::to_string(flex.entries.size()) + " entries, not " +
               std::to_string(expected.entries.size() + 1);
    }
    if (const std::string why = CheckFrameIndex(flex, expected.names, expected.sourceRecords); !why.empty()) {
        return why;
    }
    std::vector<TableRecord> table;
    if (!ParseFrameTable(flex.entries[0].data, table) || table.size() != expected.table.size()) {
        return "entry 0 holds no whole frame table of the runs";
    }
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].name != expected.table[i].name || table[i].frameCount != expected.table[i].frameCount ||
            table[i].firstEntry != expected.table[i].firstEntry) {
            return "table record " + std::to_string(i) + " (" + table[i].name + ") is not as expected";
        }
    }
    for (size_t i = 1; i < expected.entries.size(); ++i) {
        if (flex.entries[i].data != expected.entries[i]) {
            return "entry " + std::to_string(i) + " does not hold its record";
        }
    }
    return "";
}

Counts CountsOf(const std::string& err)
{
    Counts counts;
    // The last match counts, so the same words earlier in the output do not matter. Without a
    // match the figures stay 0. copies is read only to reach the figure behind it.
    const size_t at = err.rfind("calls: ");
    if (at != std::string::npos) {
        unsigned copies = 0;
        std::sscanf(err.c_str() + at, "calls: %u writes: %u allocations: %u copies: %u reads: %u", &counts.calls,
                    &counts.writes, &counts.allocations, &copies, &counts.reads);
    }
    return counts;
}

namespace {
testsupport::ProcessResult RunAt(const std::string& program, const std::string& dir,
                                 const std::vector<std::string>& args, const std::string& keys,
                                 const std::vector<std::string>& env)
{
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.input = keys;
    options.workDir = dir;
    options.env = env;
    return testsupport::RunProcess(argv, options);
}
} // namespace

testsupport::ProcessResult RunIn(const std::string& dir, const std::vector<std::string>& args,
                                 const std::string& keys, const std::vector<std::string>& env)
{
    return RunAt(testsupport::DriverPath("app_run"), dir, args, keys, env);
}

testsupport::ProcessResult RunProgramIn(const std::string& dir, const std::vector<std::string>& args,
                                        const std::string& keys)
{
    return RunAt(testsupport::ProgramPath(), dir, args, keys, {});
}

const Scenario& SharedScenario()
{
    static const Scenario scenario = MakeScenario();
    return scenario;
}

const BuildExpectation& SharedBuild()
{
    static const BuildExpectation build = ExpectedBuild(SharedScenario());
    return build;
}

namespace {
// Runs both in one directory, since the restore works from what the install left there. If the
// install fails it returns at once, with problem set and the files and counts at their defaults.
SharedInstallRuns InstallAndRestore()
{
    SharedInstallRuns runs;
    const Scenario& scenario = SharedScenario();
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir / "DOOM.WAD", scenario.doom);
    testsupport::WriteFileBytes(dir / "VORTALIS.FUN", scenario.patchSet);
    const testsupport::ProcessResult install = RunIn(dir.Path(), {}, kInstallKeys);
    if (install.status != 0) {
        runs.problem = "the clean install ended with status " + std::to_string(install.status) + ":\n" + install.out;
        return runs;
    }
    runs.installCalls = CountsOf(install.err).calls;
    // Both files are read before the restore puts the original DOOM.WAD back.
    runs.doom = testsupport::ReadFileBytes(dir / "DOOM.WAD");
    runs.backup = testsupport::ReadFileBytes(dir / "BACKUP.WAD");
    const testsupport::ProcessResult restore = RunIn(dir.Path(), {"R"}, kRestoreKeys);
    if (restore.status != 0) {
        runs.problem = "the clean restore ended with status " + std::to_string(restore.status) + ":\n" + restore.out;
    } else if (testsupport::ReadFileBytes(dir / "DOOM.WAD") != scenario.doom) {
        runs.problem = "the clean restore did not give the original back";
    }
    runs.restoreCalls = CountsOf(restore.err).calls;
    return runs;
}
} // namespace

const SharedInstallRuns& SharedInstall()
{
    static const SharedInstallRuns runs = InstallAndRestore();
    return runs;
}

} // namespace apptest
