// The benchmark's floor must make the program's files byte for byte, or its
// times say nothing; and its check ("same") must tell a changed original or
// frame from a difference in the restore record alone.
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tools/datagen.h"
#include "tools/wadimage.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::ReadFileBytes;
using testsupport::RunProcess;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

const std::string program = std::string(VORTALIS_BIN_DIR) + "/vortalis";
const std::string floorTool = std::string(VORTALIS_BIN_DIR) + "/vortalis-floor";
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
// a run moves must be kept.
std::string Encode(const WadImage& image, bool padded)
{
    std::string out(12, '\0');
    std::string directory;
    for (size_t i = 0; i < image.lumps.size(); ++i) {
        const WadLump& lump = image.lumps[i];
        std::string entry(16, '\0');
        Put32(entry, 0, out.size());
        Put32(entry, 4, lump.data.size());
        entry.replace(8, lump.name.size(), lump.name);
        directory += entry;
        out.append(lump.data.begin(), lump.data.end());
        out.append(padded ? i % 4 : 0, static_cast<char>(0xA5 + i));
    }
    out.replace(0, 4, "IWAD");
    Put32(out, 4, image.lumps.size());
    Put32(out, 8, out.size());
    return out + directory;
}

struct Case {
    bool skipFsync;
    bool padded;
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
        target = Encode(set.target, padded);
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
    static bool Agree(int same) { return same == 0 || same == 3; }

    TempDir dir;
    std::string target;
    bool skipFsync = false;
    bool padded = false;
};

class FloorTest : public FloorFiles, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        skipFsync = GetParam().skipFsync;
        padded = GetParam().padded;
        FloorFiles::SetUp();
    }
};

TEST_P(FloorTest, BuildInstallAndRestoreMakeTheProgramsFiles)
{
    std::vector<std::string> programOut, floorOut;
    const std::string source = ReadFileBytes(dir / "DOOM.WAD");
    ASSERT_NO_FATAL_FAILURE(Both({program, "M"}, buildKeys, {"build", "DOOM.WAD", "VORTALIS.CFG", "VORTALIS.FUN"},
                                 {"VORTALIS.FUN"}, {""}, programOut, floorOut));
    EXPECT_TRUE(Agree(Same("patchset", programOut[0], floorOut[0])));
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
    EXPECT_TRUE(Agree(Same("backup", programOut[1], floorOut[1])));
    const std::string installed = programOut[0];
    const std::string backup = programOut[1];

    programOut.clear();
    floorOut.clear();
    ASSERT_NO_FATAL_FAILURE(Both({program, "R"}, installKeys, {"restore", "DOOM.WAD", "BACKUP.WAD"},
                                 {"DOOM.WAD", "BACKUP.WAD"}, {installed, backup}, programOut, floorOut));
    EXPECT_EQ(programOut[0], target);
    EXPECT_EQ(floorOut[0], target);
    EXPECT_TRUE(Agree(Same("backup", programOut[1], floorOut[1])));
}

INSTANTIATE_TEST_SUITE_P(Files, FloorTest,
                         ::testing::Values(Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}),
                         [](const ::testing::TestParamInfo<Case>& run) {
                             return std::string(run.param.skipFsync ? "WithoutFsync" : "WithFsync") +
                                    (run.param.padded ? "Padded" : "Packed");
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
    // The table comes last; its last record ends in the frame count and
    // the first entry.
    const size_t lastFrameCount = patchSet.size() - 3;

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
}

} // namespace

namespace {

// A restore over a DOOM.WAD changed since the install (here a byte of an
// appended replacement: same length, same directory) is refused, and
// nothing is written.
TEST_F(FloorFiles, RestoreRefusesAWadChangedSinceTheInstall)
{
    const auto built = RunIn({program, "M"}, dir.Path(), buildKeys);
    ASSERT_EQ(built.status, 0) << built.out;
    WriteFileBytes(dir / "DOOM.WAD", target);
    const auto installed = RunIn({program}, dir.Path(), installKeys, true);
    ASSERT_EQ(installed.status, 0) << installed.out;
    std::string wad = ReadFileBytes(dir / "DOOM.WAD");
    ASSERT_GT(wad.size(), target.size());
    wad.back() = static_cast<char>(wad.back() ^ 1);
    WriteFileBytes(dir / "DOOM.WAD", wad);
    const std::string backup = ReadFileBytes(dir / "BACKUP.WAD");

    const auto restored = RunIn({floorTool, "restore", "DOOM.WAD", "BACKUP.WAD"}, dir.Path());
    EXPECT_EQ(restored.status, 1);
    EXPECT_NE(restored.err.find("is not the file the install left"), std::string::npos) << restored.err;
    EXPECT_EQ(ReadFileBytes(dir / "DOOM.WAD"), wad);
    EXPECT_EQ(ReadFileBytes(dir / "BACKUP.WAD"), backup);
}

} // namespace
