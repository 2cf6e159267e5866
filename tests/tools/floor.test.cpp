// The benchmark's floor must make the program's files byte for byte, or its
// times say nothing; and its check ("same") must tell a changed original or
// frame from a difference in the restore record alone.
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tools/datagen.h"
#include "tools/wadimage.h"

#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

const std::string program = testsupport::BinDir() + "/vortalis";
const std::string floorTool = testsupport::BinDir() + "/vortalis-floor";
// The program headless: Down twice and Enter choose "Install", a key after
// "[HIT A KEY]"; make mode takes a key after its listing first.
const std::string installKeys = "\033[B\033[B\r ";
const std::string buildKeys = " \033[B\033[B\r ";
constexpr const char* kSkipFsync = "VORTALIS_BENCH_SKIP_FSYNC=1";

testsupport::ProcessResult RunIn(const std::vector<std::string>& argv, const std::string& dir,
                               const std::string& keys = "", bool skipFsync = false)
{
    testsupport::RunOptions options;
    options.workDir = dir;
    options.input = keys;
    if (skipFsync) {
        options.env.push_back(kSkipFsync);
    }
    return RunProcess(argv, options);
}

void Put32(std::string& out, size_t at, size_t value)
{
    for (size_t k = 0; k < 4; ++k) {
        out[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
    }
}

// The image as an IWAD; padded, with 0 to 3 bytes of its own between the
// records, as real IWADs have them, so that what lies between the records
// a run moves must be kept. shared: the record before each named frame
// covers bytes of that frame instead of its own (all of them, or a few
// from within), as lump-merging tools leave WADs, so that its replacement
// must be appended.
struct Alias {
    std::string frame;
    size_t skip;
    size_t size; // 0: to the frame's end
};

std::string Encode(const WadImage& image, bool padded, const std::vector<Alias>& shared = {})
{
    std::string out(12, '\0');
    std::vector<size_t> offsets;
    for (size_t i = 0; i < image.lumps.size(); ++i) {
        offsets.push_back(out.size());
        out.append(image.lumps[i].data.begin(), image.lumps[i].data.end());
        out.append(padded ? i % 4 : 0, static_cast<char>(0xA5 + i));
    }
    std::vector<std::pair<size_t, size_t>> places;
    for (size_t i = 0; i < image.lumps.size(); ++i) {
        places.emplace_back(offsets[i], image.lumps[i].data.size());
    }
    for (const Alias& alias : shared) {
        for (size_t i = 1; i < image.lumps.size(); ++i) {
            if (image.lumps[i].name == alias.frame) {
                const size_t size = alias.size != 0 ? alias.size : image.lumps[i].data.size() - alias.skip;
                places[i - 1] = {offsets[i] + alias.skip, size};
            }
        }
    }
    std::string directory;
    for (size_t i = 0; i < image.lumps.size(); ++i) {
        std::string entry(16, '\0');
        Put32(entry, 0, places[i].first);
        Put32(entry, 4, places[i].second);
        entry.replace(8, image.lumps[i].name.size(), image.lumps[i].name);
        directory += entry;
    }
    out.replace(0, 4, "IWAD");
    Put32(out, 4, image.lumps.size());
    Put32(out, 8, out.size());
    return out + directory;
}

// A frame that shrinks and one that keeps its size, each of which would
// otherwise be written in place.
const std::vector<Alias> kShared = {{"R000F000", 0, 0}, {"R002F001", 4, 8}};

struct Case {
    bool skipFsync;
    bool padded;
    bool shared;
};

// Both run in one folder, each from the same files: the restore record
// holds DOOM.WAD's absolute path.
class FloorFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Short runs among filler records; their replacements smaller,
        // equal and larger in turn, so some are appended.
        const SpreadSet set = GEN_SpreadSet(96 * 1024, 6, 5);
        WriteFileBytes(dir / "DOOM.WAD", Encode(set.source, padded));
        WriteFileBytes(dir / "VORTALIS.CFG", GEN_ConfigText(set.runs));
        target = Encode(set.target, padded, shared ? kShared : std::vector<Alias>{});
    }

    // The program's run, then the floor's from the same files; what each
    // left in names, the program's first.
    void Both(const std::vector<std::string>& programArgs, const std::string& keys,
              const std::vector<std::string>& floorArgs, const std::vector<std::string>& names,
              const std::vector<std::string>& before, std::vector<std::string>& programOut,
              std::vector<std::string>& floorOut)
    {
        for (size_t i = 0; i < names.size(); ++i) {
            WriteFileBytes(dir / names[i], before[i]);
        }
        const auto ran = RunIn(programArgs, dir.Path(), keys, skipFsync);
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
        for (const std::string& name : names) {
            programOut.push_back(ReadFileBytes(dir / name));
        }
        for (size_t i = 0; i < names.size(); ++i) {
            WriteFileBytes(dir / names[i], before[i]);
        }
        std::vector<std::string> argv{floorTool};
        argv.insert(argv.end(), floorArgs.begin(), floorArgs.end());
        const auto floorRan = RunIn(argv, dir.Path(), "", skipFsync);
        ASSERT_EQ(floorRan.status, 0) << floorRan.out << floorRan.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "DOOM.WA%")) << "the marker beside the WAD was left";
        for (const std::string& name : names) {
            floorOut.push_back(ReadFileBytes(dir / name));
        }
    }

    // The floor's check of the two files: 0 the same, 3 only the restore
    // record or the index differ, 1 else.
    int Same(const std::string& kind, const std::string& a, const std::string& b)
    {
        WriteFileBytes(dir / "A", a);
        WriteFileBytes(dir / "B", b);
        return RunIn({floorTool, "same", kind, "A", "B"}, dir.Path()).status;
    }

    // The check's answer for files the program and the floor made alike.

    TempDir dir;
    std::string target;
    bool skipFsync = false;
    bool padded = false;
    bool shared = false;
};

class FloorTest : public FloorFiles, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        skipFsync = GetParam().skipFsync;
        padded = GetParam().padded;
        shared = GetParam().shared;
        FloorFiles::SetUp();
    }
};

TEST_P(FloorTest, BuildInstallAndRestoreMakeTheProgramsFiles)
{
    std::vector<std::string> programOut, floorOut;
    const std::string source = ReadFileBytes(dir / "DOOM.WAD");
    ASSERT_NO_FATAL_FAILURE(Both({program, "M"}, buildKeys, {"build", "DOOM.WAD", "VORTALIS.CFG", "VORTALIS.FUN"},
                                 {"VORTALIS.FUN"}, {""}, programOut, floorOut));
    EXPECT_EQ(Same("patchset", programOut[0], floorOut[0]), 0);
    EXPECT_EQ(ReadFileBytes(dir / "DOOM.WAD"), source);
    const std::string patchSet = programOut[0];

    // The install into the other IWAD, from the program's patch set.
    WriteFileBytes(dir / "VORTALIS.FUN", patchSet);
    std::remove((dir / "BACKUP.WAD").c_str());
    programOut.clear();
    floorOut.clear();
    ASSERT_NO_FATAL_FAILURE(Both({program}, installKeys, {"install", "DOOM.WAD", "VORTALIS.FUN", "BACKUP.WAD"},
                                 {"DOOM.WAD", "BACKUP.WAD"}, {target, ""}, programOut, floorOut));
    EXPECT_EQ(programOut[0], floorOut[0]) << "DOOM.WAD after the install";
    EXPECT_GT(programOut[0].size(), target.size()) << "no replacement was appended";
    EXPECT_EQ(Same("backup", programOut[1], floorOut[1]), 0);
    const std::string installed = programOut[0];
    const std::string backup = programOut[1];

    programOut.clear();
    floorOut.clear();
    ASSERT_NO_FATAL_FAILURE(Both({program, "R"}, installKeys, {"restore", "DOOM.WAD", "BACKUP.WAD"},
                                 {"DOOM.WAD", "BACKUP.WAD"}, {installed, backup}, programOut, floorOut));
    EXPECT_EQ(programOut[0], target);
    EXPECT_EQ(floorOut[0], target);
    EXPECT_EQ(Same("backup", programOut[1], floorOut[1]), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, FloorTest,
                         ::testing::Values(Case{false, false, false}, Case{true, false, false}, Case{false, true, false},
                                           Case{true, true, false}, Case{false, false, true}, Case{true, true, true}),
                         [](const ::testing::TestParamInfo<Case>& run) {
                             return std::string(run.param.skipFsync ? "WithoutFsync" : "WithFsync") +
                                    (run.param.padded ? "Padded" : "Packed") + (run.param.shared ? "Shared" : "");
                         });

// The check itself, on the program's own files changed in one byte.
TEST_F(FloorFiles, SameTellsAnOriginalOrAFrameFromTheRestoreRecord)
{
    const auto built = RunIn({program, "M"}, dir.Path(), buildKeys);
    ASSERT_EQ(built.status, 0) << built.out;
    const std::string patchSet = ReadFileBytes(dir / "VORTALIS.FUN");
    WriteFileBytes(dir / "DOOM.WAD", target);
    const auto installed = RunIn({program}, dir.Path(), installKeys, true);
    ASSERT_EQ(installed.status, 0) << installed.out;
    const std::string backup = ReadFileBytes(dir / "BACKUP.WAD");
    const std::string wad = ReadFileBytes(dir / "DOOM.WAD");

    auto changed = [](std::string bytes, size_t at) {
        bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x5A);
        return bytes;
    };
    // The backup: originals from byte 12, the restore record behind them
    // (its name "~JOURNAL" in the directory, the last thing in the file).
    const size_t record = backup.rfind(std::string("~JOURNAL", 8));
    ASSERT_NE(record, std::string::npos);
    const auto recordAt = static_cast<size_t>(static_cast<uint8_t>(backup[record - 8])) |
                          static_cast<size_t>(static_cast<uint8_t>(backup[record - 7])) << 8 |
                          static_cast<size_t>(static_cast<uint8_t>(backup[record - 6])) << 16;
    const size_t indexSize = static_cast<uint8_t>(patchSet.at(6)) | static_cast<size_t>(static_cast<uint8_t>(patchSet.at(7))) << 8;
    const size_t firstFrame = 64 + 8 * indexSize;
    auto get32 = [&patchSet](size_t at) {
        size_t value = 0;
        for (size_t k = 0; k < 4; ++k) {
            value |= static_cast<size_t>(static_cast<uint8_t>(patchSet.at(at + k))) << (8 * k);
        }
        return value;
    };
    // Entry 0, the table: its last record ends in the frame count and the
    // first entry. The last entry, the frame index: a frame's CRC in it.
    const size_t lastFrameCount = get32(64) + get32(68) - 3;
    const size_t frameIndexAt = get32(64 + 8 * (indexSize - 1));
    ASSERT_EQ(patchSet.compare(frameIndexAt, 4, "VFI1"), 0);
    const size_t firstFrameCrc = frameIndexAt + 20 + 12;

    EXPECT_EQ(Same("wad", wad, wad), 0);
    EXPECT_EQ(Same("wad", wad, changed(wad, wad.size() / 2)), 1);
    EXPECT_EQ(Same("backup", backup, backup), 0);
    EXPECT_EQ(Same("backup", backup, changed(backup, 12)), 1) << "the first original";
    EXPECT_EQ(Same("backup", backup, changed(backup, recordAt - 1)), 1) << "the last original";
    EXPECT_EQ(Same("backup", backup, changed(backup, recordAt + 20)), 3) << "the restore record";
    EXPECT_EQ(Same("backup", backup, changed(backup, 4)), 1) << "the header";
    EXPECT_EQ(Same("patchset", patchSet, patchSet), 0);
    EXPECT_EQ(Same("patchset", patchSet, changed(patchSet, firstFrame + 1)), 1) << "the first frame";
    EXPECT_EQ(Same("patchset", patchSet, changed(patchSet, 12)), 3) << "the header's text";
    EXPECT_EQ(Same("patchset", patchSet, changed(patchSet, lastFrameCount)), 1) << "the table's last run";
    EXPECT_EQ(Same("patchset", patchSet, changed(patchSet, firstFrameCrc)), 1) << "the frame index";
}

} // namespace

namespace {

// A restore over a DOOM.WAD changed since the install (here a byte of an
// appended replacement: same length, same directory), or from a backup
// whose copy of an original is not what the install saved, is refused,
// and nothing is written: no byte, no marker.
struct RestoreRefusal {
    const char* name;
    bool changeWad; // else the first byte of the backup's first original
    const char* why;
};

class FloorRestoreRefusal : public FloorFiles, public ::testing::WithParamInterface<RestoreRefusal> {};

TEST_P(FloorRestoreRefusal, WritesNothing)
{
    const auto built = RunIn({program, "M"}, dir.Path(), buildKeys);
    ASSERT_EQ(built.status, 0) << built.out;
    WriteFileBytes(dir / "DOOM.WAD", target);
    const auto installed = RunIn({program}, dir.Path(), installKeys, true);
    ASSERT_EQ(installed.status, 0) << installed.out;
    std::string wad = ReadFileBytes(dir / "DOOM.WAD");
    std::string backup = ReadFileBytes(dir / "BACKUP.WAD");
    ASSERT_GT(wad.size(), target.size());
    ASSERT_GT(backup.size(), 12U);
    if (GetParam().changeWad) {
        wad.back() = static_cast<char>(wad.back() ^ 1);
        WriteFileBytes(dir / "DOOM.WAD", wad);
    } else {
        backup[12] = static_cast<char>(backup[12] ^ 1);
        WriteFileBytes(dir / "BACKUP.WAD", backup);
    }

    const auto restored = RunIn({floorTool, "restore", "DOOM.WAD", "BACKUP.WAD"}, dir.Path());
    EXPECT_EQ(restored.status, 1);
    EXPECT_NE(restored.err.find(GetParam().why), std::string::npos) << restored.err;
    EXPECT_EQ(ReadFileBytes(dir / "DOOM.WAD"), wad);
    EXPECT_EQ(ReadFileBytes(dir / "BACKUP.WAD"), backup);
    EXPECT_FALSE(std::filesystem::exists(dir / "DOOM.WA%"));
}

INSTANTIATE_TEST_SUITE_P(Changed, FloorRestoreRefusal,
                         ::testing::Values(RestoreRefusal{"Wad", true, "is not the file the install left"},
                                           RestoreRefusal{"Original", false, "is damaged"}),
                         [](const ::testing::TestParamInfo<RestoreRefusal>& run) { return std::string(run.param.name); });

} // namespace

namespace {

// A patch set that does not fit the WAD, told by its frame index: the
// floor refuses it as the program does, before DOOM.WAD is written, and
// leaves neither a backup nor the marker.
struct Refusal {
    const char* name;
    bool renamedTarget; // else a byte of the first frame changed in the set
    const char* why;
};

class FloorRefusal : public FloorFiles, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FloorRefusal, LeavesTheWadAsItWas)
{
    const auto built = RunIn({program, "M"}, dir.Path(), buildKeys);
    ASSERT_EQ(built.status, 0) << built.out;
    std::string patchSet = ReadFileBytes(dir / "VORTALIS.FUN");
    if (GetParam().renamedTarget) {
        // The run's second frame under another name: the run is still found.
        const size_t at = target.rfind(std::string("R000F001", 8));
        ASSERT_NE(at, std::string::npos);
        target[at + 4] = 'G';
    } else {
        const size_t indexSize = static_cast<uint8_t>(patchSet.at(6)) | static_cast<size_t>(static_cast<uint8_t>(patchSet.at(7))) << 8;
        patchSet.at(64 + 8 * indexSize) ^= 1;
        WriteFileBytes(dir / "VORTALIS.FUN", patchSet);
    }
    for (const bool floor : {false, true}) {
        WriteFileBytes(dir / "DOOM.WAD", target);
        std::filesystem::remove(dir / "BACKUP.WAD");
        const auto ran = floor ? RunIn({floorTool, "install", "DOOM.WAD", "VORTALIS.FUN", "BACKUP.WAD"}, dir.Path())
                               : RunIn({program}, dir.Path(), installKeys, true);
        EXPECT_NE(ran.status, 0) << (floor ? "the floor" : "the program");
        EXPECT_EQ(ReadFileBytes(dir / "DOOM.WAD"), target) << (floor ? "the floor" : "the program");
        if (floor) {
            EXPECT_EQ(ran.status, 1);
            EXPECT_NE(ran.err.find(GetParam().why), std::string::npos) << ran.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "BACKUP.WAD"));
            EXPECT_FALSE(std::filesystem::exists(dir / "DOOM.WA%"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Index, FloorRefusal,
                         ::testing::Values(Refusal{"RenamedTarget", true, "was made from another WAD"},
                                           Refusal{"ChangedFrame", false, "differ from its frame index"}),
                         [](const ::testing::TestParamInfo<Refusal>& run) { return std::string(run.param.name); });

} // namespace
