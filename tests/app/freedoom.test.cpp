// A round trip on a real IWAD: a patch set of many sprite runs (and map
// records larger than 70000 bytes) built in make mode from a recoloured
// freedoom2.wad, then installed into a pristine copy and restored from its
// backup. Checked with the test's own reader and with deutex.
#include "tests/app/scenario.h"
#include "tests/support/process.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace apptest;

namespace {

// Both paths are fixed, so the tests depend on installed packages. A missing freedoom2.wad fails a
// test, while a missing freedm.wad only skips the one that needs it.
constexpr const char* kFreedoom2 = "/usr/share/games/doom/freedoom2.wad";
constexpr const char* kFreedm = "/usr/share/games/doom/freedm.wad";

// Remaps every palette index of a picture's posts; anything that is not a
// well-formed picture is left as it is.
std::string Recolour(std::string picture)
{
    // The width is the first field of an 8-byte header, and the column table starts right after
    // it; anything shorter cannot hold even the header.
    if (picture.size() < 8) {
        return picture;
    }
    const uint16_t width = GetLe16(picture, 0);
    // The table has four bytes per column, so a picture of width 2 needs at least 8 + 8 = 16
    // bytes. The size_t keeps the product from being computed in a narrower type.
    if (width == 0 || 8 + size_t{width} * 4 > picture.size()) {
        return picture;
    }
    // Offsets and lengths are read from the untouched input and pixels are written to this copy. A
    // malformed post found halfway can then still return the input whole, with no half-recoloured
    // result.
    std::string out = picture;
    for (uint16_t x = 0; x < width; ++x) {
        size_t at = GetLe32(picture, 8 + size_t{x} * 4);
        // A column ends at the byte 0xFF or at the end of the data. An offset past the end gives
        // an empty column and does not reject the picture.
        while (at < picture.size() && static_cast<uint8_t>(picture[at]) != 0xFF) {
            // The loop has only shown that the post's first byte exists; its length byte at + 1 is
            // read next.
            if (at + 2 > picture.size()) {
                return picture;
            }
            const size_t length = static_cast<uint8_t>(picture[at + 1]);
            // A post is four bytes longer than its pixels: start row, length and a pad byte before
            // them, and a pad byte after. With length 3 at offset 12, the pixels are bytes 15 to
            // 17 and the next post starts at 19.
            if (at + 4 + length > picture.size()) {
                return picture;
            }
            for (size_t i = 0; i < length; ++i) {
                char& pixel = out[at + 3 + i];
                // Flipping one bit changes every index it is applied to, 5 to 69 for example, and
                // keeps the size, so the recoloured record is as long as the original.
                pixel = static_cast<char>(static_cast<uint8_t>(pixel) ^ 0x40);
            }
            at += 4 + length;
        }
    }
    return out;
}

// Gives the first executable found, or an empty string when there is none; the test asserts on
// that before Listing runs the result as a command.
std::string Deutex()
{
    for (const char* path : {"/usr/games/deutex", "/usr/bin/deutex", "/usr/local/bin/deutex"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

class Freedoom : public InTempDir {
protected:
    // deutex -wadir: the names it lists, in order.
    std::vector<std::string> Listing(const std::string& file)
    {
        // The link lets deutex find its main WAD in the temporary directory. Listing runs more
        // than once in a test, and a second symlink call on the same name would fail.
        if (access((dir / "doom2.wad").c_str(), F_OK) != 0) {
            EXPECT_EQ(symlink(kFreedoom2, (dir / "doom2.wad").c_str()), 0);
        }
        testsupport::RunOptions options;
        options.workDir = dir.Path();
        const auto result = testsupport::RunProcess({Deutex(), "-doom2", dir.Path(), "-wadir", file}, options);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("Normal exit"), std::string::npos) << result.out;
        std::vector<std::string> names;
        std::istringstream lines(result.out);
        std::string line;
        bool listing = false;
        while (std::getline(lines, line)) {
            // Names are taken only after the heading line. Empty lines and the tool's own "i AA99"
            // messages are passed over, since the callers compare the number of names with the
            // number of records.
            if (line.rfind("Entry", 0) == 0) {
                listing = true;
            } else if (listing && !line.empty() && line.rfind("i AA99", 0) != 0) {
                std::istringstream fields(line);
                std::string name;
                fields >> name;
                names.push_back(name);
            }
        }
        return names;
    }
};

TEST_F(Freedoom, BuildFromARecolouredCopyAndInstallIntoAPristineOne)
{
    const std::string pristine = testsupport::ReadFileBytes(kFreedoom2);
    ASSERT_GT(pristine.size(), 20000000u) << "freedoom2.wad missing (Debian package freedoom)";
    ASSERT_FALSE(Deutex().empty()) << "deutex missing (Debian package deutex)";
    const ParsedWad original = ParseWad(pristine);
    ASSERT_TRUE(original.valid);

    // The recoloured copy: the sprites remapped, everything else the same.
    std::vector<Lump> lumps;
    const int spritesFrom = original.Find("S_START");
    const int spritesTo = original.Find("S_END");
    ASSERT_LT(spritesFrom, spritesTo);
    for (size_t i = 0; i < original.records.size(); ++i) {
        // The comparisons are strict on both sides, so the two markers themselves are copied
        // unchanged.
        const bool sprite = static_cast<int>(i) > spritesFrom && static_cast<int>(i) < spritesTo;
        lumps.push_back({original.records[i].name, sprite ? Recolour(original.records[i].data) : original.records[i].data});
    }

    // Every sprite run (the frames of one thing share their first four
    // letters), and five maps with their ten records each.
    std::string runs;
    int count = 0;
    // The step is at the end of the body: i jumps over the whole run just counted. Neighbours
    // TROOA1, TROOB1 and SARGA1 would give "TROOA1 2" and then "SARGA1 1". The bound on spritesTo
    // keeps S_END out of the last run.
    for (int i = spritesFrom + 1; i < spritesTo;) {
        int length = 1;
        while (i + length < spritesTo && lumps[static_cast<size_t>(i + length)].name.substr(0, 4) ==
                                             lumps[static_cast<size_t>(i)].name.substr(0, 4)) {
            ++length;
        }
        runs += lumps[static_cast<size_t>(i)].name + " " + std::to_string(length) + "\n";
        ++count;
        i += length;
    }
    for (const char* map : {"MAP01", "MAP02", "MAP11", "MAP12", "MAP29"}) {
        // Eleven is the map's own marker plus its ten records. Their bytes are the same in both
        // WADs, so these runs test the copying of large records, not a change of content.
        runs += std::string(map) + " 11\n";
        ++count;
    }
    // Building and installing use the same file names, so each gets a directory of its own.
    ASSERT_EQ(mkdir((dir / "make").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "game").c_str(), 0755), 0);
    testsupport::WriteFileBytes(dir / "make/DOOM.WAD", MakeWad(lumps));
    // The configuration starts with the number of runs, which has to agree with the name and
    // length pairs after it.
    testsupport::WriteFileBytes(dir / "make/VORTALIS.CFG", std::to_string(count) + "\n" + runs);

    testsupport::RunOptions options;
    options.input = kBuildKeys;
    options.workDir = dir / "make";
    auto result = testsupport::RunProcess({testsupport::ProgramPath(), "M"}, options);
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string patchSet = testsupport::ReadFileBytes(dir / "make/VORTALIS.FUN");

    testsupport::WriteFileBytes(dir / "game/DOOM.WAD", pristine);
    testsupport::WriteFileBytes(dir / "game/VORTALIS.FUN", patchSet);
    options.input = kInstallKeys;
    options.workDir = dir / "game";
    result = testsupport::RunProcess({testsupport::ProgramPath()}, options);
    ASSERT_EQ(result.status, 0) << result.out;

    // Which records the runs cover, in install order.
    std::vector<int> frames;
    std::istringstream config(runs);
    std::string name;
    int length = 0;
    // The runs text has no leading count, so it reads straight as pairs. A run found at record 6
    // with length 11 covers records 6 to 16.
    while (config >> name >> length) {
        const int found = original.Find(name);
        ASSERT_GE(found, 0) << name;
        for (int k = 0; k < length; ++k) {
            frames.push_back(found + k);
        }
    }
    ASSERT_GT(frames.size(), 1000u);
    // The vector keeps install order, which the backup follows; the set answers whether a record
    // is covered and counts each one once.
    const std::set<int> replaced(frames.begin(), frames.end());

    const ParsedWad after = ParseWad(testsupport::ReadFileBytes(dir / "game/DOOM.WAD"));
    ASSERT_TRUE(after.valid) << after.why;
    ASSERT_EQ(after.records.size(), original.records.size());
    size_t changed = 0;
    size_t large = 0;
    for (size_t i = 0; i < after.records.size(); ++i) {
        ASSERT_EQ(after.records[i].name, original.records[i].name);
        const std::string& expected = replaced.count(static_cast<int>(i)) ? lumps[i].data : original.records[i].data;
        ASSERT_EQ(after.records[i].data, expected) << original.records[i].name;
        // Without this count the test would also pass if Recolour had left every picture alone,
        // because expected and original would then be equal.
        changed += after.records[i].data != original.records[i].data ? 1 : 0;
        large += replaced.count(static_cast<int>(i)) && expected.size() > 70000 ? 1 : 0;
    }
    EXPECT_GT(changed, 1000u);
    EXPECT_GE(large, 5u);

    const ParsedWad backup = ParseWad(testsupport::ReadFileBytes(dir / "game/BACKUP.WAD"));
    ASSERT_TRUE(backup.valid) << backup.why;
    ASSERT_GE(backup.records.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        // The backup holds the old contents in the order the frames were installed, so its record
        // k belongs to frames[k], not to record k of the WAD.
        const WadEntry& copy = backup.records[k];
        const WadEntry& before = original.records[static_cast<size_t>(frames[k])];
        ASSERT_EQ(copy.name, before.name) << k;
        ASSERT_EQ(copy.data, before.data) << before.name;
    }
    // The journal sits directly behind the copies, at index frames.size(), so there must be at
    // least one record more than there are frames.
    ASSERT_GT(backup.records.size(), frames.size());
    EXPECT_EQ(backup.records[frames.size()].name, "~JOURNAL");
    // Whatever follows the journal must be unused slots, with no name and no data.
    for (size_t k = frames.size() + 1; k < backup.records.size(); ++k) {
        EXPECT_EQ(backup.records[k].name, "");
        EXPECT_EQ(backup.records[k].size, 0u);
    }

    // A second, independent reader has to agree on the directory; the full contents were compared
    // above, so a count and sample names are enough here.
    const std::vector<std::string> listed = Listing(dir / "game/DOOM.WAD");
    ASSERT_EQ(listed.size(), original.records.size());
    EXPECT_EQ(listed[static_cast<size_t>(frames[0])], original.records[static_cast<size_t>(frames[0])].name);
    const std::vector<std::string> backupListed = Listing(dir / "game/BACKUP.WAD");
    ASSERT_GE(backupListed.size(), frames.size());
    EXPECT_EQ(backupListed[0], original.records[static_cast<size_t>(frames[0])].name);
    EXPECT_EQ(backupListed[frames.size() - 1], original.records[static_cast<size_t>(frames.back())].name);
    // deutex reads the restore information as one more record.
    ASSERT_GT(backupListed.size(), frames.size());
    EXPECT_EQ(backupListed[frames.size()], "~JOURNAL");

    // Restore mode gives the pristine file back, byte for byte.
    options.input = kInstallKeys;
    // The time is only printed and no limit is checked, so a slow machine cannot fail the test.
    const auto started = std::chrono::steady_clock::now();
    result = testsupport::RunProcess({testsupport::ProgramPath(), "R"}, options);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(result.status, 0) << result.out;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole WADs.
    EXPECT_TRUE(testsupport::ReadFileBytes(dir / "game/DOOM.WAD") == pristine);
    // The report counts distinct records, hence the size of the set and not of the frame list.
    EXPECT_NE(result.out.find("vortalis: " + std::to_string(replaced.size()) +
                              " records restored into DOOM.WAD from BACKUP.WAD"),
              std::string::npos)
        << result.out;
    std::printf("freedoom2: %zu records restored in %lld ms\n", replaced.size(),
                static_cast<long long>(took.count()));
}

// A modder's set built from freedm, installed into freedoom2: most of its
// 997 frames would land on other pictures (LONGWALL would hold LOGO), so
// the install is refused with the first misfits and writes nothing.
TEST_F(Freedoom, FreedmsSetIntoFreedoom2IsRefusedWithNothingWritten)
{
    if (access(kFreedm, R_OK) != 0) {
        GTEST_SKIP() << "freedm.wad missing (Debian package freedm)";
    }
    const std::string pristine = testsupport::ReadFileBytes(kFreedoom2);
    ASSERT_GT(pristine.size(), 20000000u) << "freedoom2.wad missing (Debian package freedoom)";
    ASSERT_EQ(mkdir((dir / "make").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "game").c_str(), 0755), 0);
    ASSERT_EQ(symlink(kFreedm, (dir / "make/DOOM.WAD").c_str()), 0);
    // A single run covers all 997 records from AG128_1 on, so the frame number in the report is
    // also the distance from that record, counted from one.
    testsupport::WriteFileBytes(dir / "make/VORTALIS.CFG", "1\nAG128_1 997\n");
    testsupport::RunOptions options;
    options.input = kBuildKeys;
    options.workDir = dir / "make";
    auto result = testsupport::RunProcess({testsupport::ProgramPath(), "M"}, options);
    ASSERT_EQ(result.status, 0) << result.out;

    testsupport::WriteFileBytes(dir / "game/DOOM.WAD", pristine);
    testsupport::WriteFileBytes(dir / "game/VORTALIS.FUN", testsupport::ReadFileBytes(dir / "make/VORTALIS.FUN"));
    options.input = kInstallKeys;
    options.workDir = dir / "game";
    result = testsupport::RunProcess({testsupport::ProgramPath()}, options);
    EXPECT_EQ(result.status, 1);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the text. Frame 411 is the record 410 places after AG128_1, and it must
    // be the first misfit named.
    EXPECT_EQ(result.out.rfind("\nError...\nReason:This patch set was made from another WAD: frame 411 of run "
                               "AG128_1 is LOGO in the patch set, LONGWALL in DOOM.WAD; ",
                               0),
              0u)
        << result.out;
    // The misfits not spelled out are summed up in a count that must end the line.
    EXPECT_NE(result.out.find("; and 584 more\n"), std::string::npos) << result.out;
    EXPECT_TRUE(testsupport::ReadFileBytes(dir / "game/DOOM.WAD") == pristine);
    // The missing backup shows that the refusal came before the install had begun to save
    // anything.
    EXPECT_NE(access((dir / "game/BACKUP.WAD").c_str(), F_OK), 0);
}

} // namespace
