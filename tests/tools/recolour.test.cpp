/*
 * Runs the recolouring program as a child process and compares the WAD it writes with the same
 * input recoloured in memory by PIC_RecolourSprites. ExpectRecolouredCopy does this for a
 * generated WAD and for an installed one, checking names, data and the printed counts. The last
 * test covers refusals, which must end with status 1.
 */
#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tools/datagen.h"
#include "tools/picture.h"
#include "tools/wadimage.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using testsupport::RunProcess;
using testsupport::TempDir;

const std::string recolour = testsupport::BinDir() + "/vortalis-recolour";

testsupport::RunOptions InDir(const std::string& dir)
{
    testsupport::RunOptions options;
    options.workDir = dir;
    return options;
}

// The tool works through the program's WadFile; its output, read back with
// the tools' own reader, must be the input recoloured in memory.
void ExpectRecolouredCopy(const std::string& inPath, size_t sprites)
{
    // This process and the child both open inPath, but the child runs in dir, so inPath should be
    // absolute. The relative OUT.WAD then lands in dir and goes away with it.
    TempDir dir;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(WI_ReadFile(inPath, bytes, error)) << error;
    WadImage expected;
    ASSERT_TRUE(WI_Decode(bytes, expected, error)) << error;
    // PIC_RecolourSprites changes its image in place, so the copy has to be taken first; it is
    // what the changed lumps are counted against.
    const WadImage original = expected;
    const RecolourCount count = PIC_RecolourSprites(expected, PIC_RecolourTable());
    EXPECT_EQ(count.sprites, sprites);
    EXPECT_EQ(count.recoloured, sprites);

    const auto run = RunProcess({recolour, inPath, "OUT.WAD"}, InDir(dir.Path()));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, std::to_string(sprites) + " sprites, " + std::to_string(sprites) +
                           " recoloured, 0 left as they were (not pictures)\n");
    WadImage back;
    ASSERT_TRUE(WI_ReadFile(dir / "OUT.WAD", bytes, error)) << error;
    ASSERT_TRUE(WI_Decode(bytes, back, error)) << error;
    ASSERT_EQ(back.lumps.size(), expected.lumps.size());
    size_t changed = 0;
    for (size_t i = 0; i < back.lumps.size(); ++i) {
        EXPECT_EQ(back.lumps[i].name, expected.lumps[i].name);
        EXPECT_EQ(back.lumps[i].data, expected.lumps[i].data) << expected.lumps[i].name;
        changed += back.lumps[i].data != original.lumps[i].data ? 1 : 0;
    }
    // A sprite without any pixel in the swapped ramps counts as recoloured yet keeps its bytes, so
    // fewer lumps than sprites may differ.
    EXPECT_GT(changed, 0u);
    EXPECT_LE(changed, sprites);
}

TEST(Recolour, SampleIwad)
{
    TempDir dir;
    std::string error;
    ASSERT_TRUE(WI_WriteFile(dir / "SAMPLE.WAD", WI_Encode(GEN_SampleWad()), error)) << error;
    // GEN_SampleWad puts 4 + 4 + 3 = 11 frames between its sprite markers.
    ExpectRecolouredCopy(dir / "SAMPLE.WAD", 11);
}

// Every sprite of a real IWAD is a well-formed picture and gets recoloured.
TEST(Recolour, Freedoom)
{
    const std::string path = "/usr/share/games/doom/freedoom2.wad";
    if (!testsupport::PathExists(path)) {
        GTEST_SKIP() << "freedoom2.wad is not installed";
    }
    ExpectRecolouredCopy(path, 1461);
}

TEST(Recolour, RefusesItsInputAsOutputAndRecordsOutsideTheFile)
{
    TempDir dir;
    std::string error;
    const std::vector<uint8_t> good = WI_Encode(GEN_SampleWad());
    ASSERT_TRUE(WI_WriteFile(dir / "IN.WAD", good, error)) << error;
    // The two spellings name one file, so comparing the argument strings would not be enough to
    // refuse this.
    auto run = RunProcess({recolour, "IN.WAD", "./IN.WAD"}, InDir(dir.Path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "IN.WAD"), std::string(good.begin(), good.end()));

    // The first record's size reaches past the end of the file.
    std::vector<uint8_t> bad = good;
    // Header byte 8 holds the directory's offset, and a record's size starts 4 bytes into it. The
    // size's top byte is already 0, so it becomes 0x00FFFFF0, far more than the file holds.
    const uint32_t directory = WI_Get32(&bad[8]);
    bad[directory + 4] = 0xF0;
    bad[directory + 5] = 0xFF;
    bad[directory + 6] = 0xFF;
    ASSERT_TRUE(WI_WriteFile(dir / "BAD.WAD", bad, error)) << error;
    run = RunProcess({recolour, "BAD.WAD", "OUT.WAD"}, InDir(dir.Path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("outside the file"), std::string::npos) << run.err;
}

} // namespace
