// The WAD file on a real IWAD, checked against a reader written here and
// against deutex, an independent WAD tool.
#include "format/wadfile.h"
#include "tests/format/formattest.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace formattest;

namespace {

// The tests expect exactly 3649 records in this file, so another release with a different count
// fails them.
const char* const kFreedoom2 = "/usr/share/games/doom/freedoom2.wad";

// Folds names for use as map keys, because FindRecord is expected to ignore case. Only ASCII
// letters change.
std::string Upper(std::string name)
{
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

// The name as a C string: the field up to its first NUL.
std::string Text(const std::string& field)
{
    // Without a NUL, find returns npos and substr keeps the whole field, so an 8-character name
    // comes through complete.
    return field.substr(0, field.find('\0'));
}

std::string DeutexPath()
{
    for (const char* path : {"/usr/games/deutex", "/usr/bin/deutex", "/usr/local/bin/deutex"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    // Wadir turns the empty result into a test failure, not a skip.
    return "";
}

// One line of deutex's listing. The defaulted comparison covers the type column as well as name
// and size.
struct Listed {
    std::string name;
    uint32_t size = 0;
    std::string type;
    bool operator==(const Listed&) const = default;
};

class RealWad : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        if (access(kFreedoom2, R_OK) != 0) {
            // Leaves SetUp at once; the test body does not run, so no test sees an empty original
            // or directory.
            GTEST_SKIP() << kFreedoom2 << " missing (Debian package freedoom)";
        }
        original = Slurp(kFreedoom2);
        directory = ParseWadDirectory(original);
    }

    std::string Data(const DirEntry& e) const
    {
        // Offset and size are taken as positions in the original IWAD, so this suits entries of
        // directory but not those parsed from a rewritten file.
        return original.substr(e.offset, e.size);
    }

    // deutex -wadir of a file here; deutex insists on an IWAD, which it is
    // given as doom2.wad in this directory.
    std::vector<Listed> Wadir(const std::string& file)
    {
        const std::string deutex = DeutexPath();
        if (deutex.empty()) {
            // A function that returns a value cannot use the ASSERT macros, so the failure is
            // recorded and an empty list returned; the callers' size checks then stop the test.
            ADD_FAILURE() << "deutex missing (Debian package deutex)";
            return {};
        }
        // The link is made on the first call of a test and reused by the next, as these tests list
        // two files.
        if (access("doom2.wad", F_OK) != 0) {
            EXPECT_EQ(symlink(kFreedoom2, "doom2.wad"), 0);
        }
        testsupport::RunOptions options;
        options.workDir = dir.Path();
        const auto result = testsupport::RunProcess({deutex, "-doom2", dir.Path(), "-wadir", file}, options);
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        std::vector<Listed> listed;
        std::istringstream lines(result.out);
        std::string line;
        bool inListing = false;
        while (std::getline(lines, line)) {
            // Nothing counts until the heading line that begins with "Entry"; after it, blank
            // lines and those beginning with "i AA99" are passed over.
            if (line.rfind("Entry", 0) == 0) {
                inListing = true;
            } else if (inListing && !line.empty() && line.rfind("i AA99", 0) != 0) {
                std::istringstream fields(line);
                Listed entry;
                fields >> entry.name >> entry.size;
                // The type is the rest of the line after leading blanks, so one of several words
                // stays whole.
                std::getline(fields >> std::ws, entry.type);
                listed.push_back(entry);
            }
        }
        return listed;
    }

    std::string original;
    std::vector<DirEntry> directory;
};

TEST_F(RealWad, EveryRecordIsFoundByNameAndReadWithItsBytes)
{
    ASSERT_EQ(directory.size(), 3649u);
    std::map<std::string, int16_t> first;
    for (size_t i = 0; i < directory.size(); ++i) {
        // emplace keeps the index already stored for a name, so each name maps to its first
        // record.
        first.emplace(Upper(Text(directory[i].name)), static_cast<int16_t>(i));
    }

    WadFile wad;
    ASSERT_EQ(wad.Open(kFreedoom2, 0, 0), 0);
    ASSERT_EQ(wad.header.recordCount, 3649u);
    std::string buffer;
    for (size_t i = 0; i < directory.size(); ++i) {
        const auto index = static_cast<int16_t>(i);
        const DirEntry& e = directory[i];
        ASSERT_NE(wad.RecordName(index), nullptr);
        EXPECT_EQ(std::string(wad.RecordName(index), 8), e.name) << i;
        EXPECT_EQ(wad.RecordSize(index), e.size) << i;
        EXPECT_EQ(wad.RecordOffset(index), static_cast<int32_t>(e.offset)) << i;
        // Duplicate names (each map's THINGS, ...) find their first one.
        const std::string name = Text(e.name);
        EXPECT_EQ(wad.FindRecord(name.c_str()), first.at(Upper(name))) << name;
        // One guard byte more than the record. It must still be 0x5a after the read, which shows
        // that the read stopped at the record's size.
        buffer.assign(e.size + 1, '\x5a');
        wad.ReadRecord(buffer.data(), index);
        ASSERT_EQ(buffer.substr(0, e.size), Data(e)) << name;
        ASSERT_EQ(buffer[e.size], '\x5a') << "read past the record " << name;
    }
}

TEST_F(RealWad, ACopyOfEveryRecordIntoANewWadIsListedAsTheOriginalByDeutex)
{
    {
        WadFile source;
        WadFile copy;
        ASSERT_EQ(source.Open(kFreedoom2, 0, 0), 0);
        // The new WAD gets as many slots as the source has records, so each record can go to the
        // same index.
        ASSERT_EQ(copy.Open("COPY.WAD", 2, static_cast<int16_t>(directory.size())), 0);
        std::vector<char> buffer;
        for (int16_t i = 0; i < static_cast<int16_t>(directory.size()); ++i) {
            buffer.resize(source.RecordSize(i));
            source.ReadRecord(buffer.data(), i);
            // Named by index, not through a lookup, so records that share a name keep their own
            // slots and order.
            copy.SetRecordName(i, source.RecordName(i));
            copy.WriteRecord(buffer.data(), source.RecordSize(i), i);
        }
    }
    const std::string written = Get("COPY.WAD");
    // Both files are closed by now. Offsets are not compared, since the copy has its own layout;
    // each record's bytes are cut out of the copy by the copy's own directory.
    const auto copied = ParseWadDirectory(written);
    ASSERT_EQ(copied.size(), directory.size());
    for (size_t i = 0; i < copied.size(); ++i) {
        ASSERT_EQ(copied[i].name, directory[i].name) << i;
        ASSERT_EQ(written.substr(copied[i].offset, copied[i].size), Data(directory[i])) << i;
    }

    const auto expected = Wadir(kFreedoom2);
    ASSERT_EQ(expected.size(), 3649u);
    EXPECT_EQ(Wadir("COPY.WAD"), expected);
}

TEST_F(RealWad, AnIwadRewrittenInPlaceAndAtItsEndIsReadByDeutex)
{
    testsupport::WriteFileBytes(dir / "DOOM.WAD", original);
    // One record rewritten with its own size, one shrunk, one grown.
    constexpr size_t same = 1;
    constexpr size_t shrunk = 2;
    constexpr size_t grown = 3;
    const std::string sameData = Pattern(directory[same].size, 1);
    const std::string shrunkData = Pattern(directory[shrunk].size / 2, 2);
    const std::string grownData = Pattern(directory[grown].size + 1000, 3);
    {
        WadFile wad;
        ASSERT_EQ(wad.Open("DOOM.WAD", 2, 0), 0);
        wad.WriteRecord(sameData.data(), static_cast<uint32_t>(sameData.size()), int16_t{same});
        wad.WriteRecord(shrunkData.data(), static_cast<uint32_t>(shrunkData.size()), int16_t{shrunk});
        wad.WriteRecord(grownData.data(), static_cast<uint32_t>(grownData.size()), int16_t{grown});
    }
    const std::string after = Get("DOOM.WAD");
    // Only the grown record adds to the length: it is written whole at the old end, while the
    // other two stay in their places and the directory takes no extra room.
    ASSERT_EQ(after.size(), original.size() + grownData.size());
    const auto rewritten = ParseWadDirectory(after);
    ASSERT_EQ(rewritten.size(), directory.size());
    EXPECT_EQ(rewritten[same].offset, directory[same].offset);
    EXPECT_EQ(rewritten[shrunk].offset, directory[shrunk].offset);
    EXPECT_EQ(rewritten[grown].offset, original.size());
    EXPECT_EQ(after.substr(rewritten[same].offset, rewritten[same].size), sameData);
    EXPECT_EQ(after.substr(rewritten[shrunk].offset, rewritten[shrunk].size), shrunkData);
    EXPECT_EQ(after.substr(rewritten[grown].offset, rewritten[grown].size), grownData);
    // Records 1 to 3 were changed; those from 4 on must have kept name, offset and size.
    for (size_t i = 4; i < rewritten.size(); ++i) {
        ASSERT_EQ(rewritten[i], directory[i]) << i;
    }

    auto expected = Wadir(kFreedoom2);
    ASSERT_EQ(expected.size(), 3649u);
    // The listing of the original, with the two changed sizes put in, is what deutex should
    // report. Just names and sizes are compared here, not types.
    expected[shrunk].size = static_cast<uint32_t>(shrunkData.size());
    expected[grown].size = static_cast<uint32_t>(grownData.size());
    const auto listed = Wadir("DOOM.WAD");
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].name, expected[i].name) << i;
        EXPECT_EQ(listed[i].size, expected[i].size) << i;
    }
}

TEST_F(RealWad, ANewWadWithEveryKindOfSlotIsReadByDeutex)
{
    // Zero-size markers, a record above the 0x8000 pieces, an 8-character name.
    const std::vector<Lump> lumps = {
        {"S_START", ""}, {"TROOA1", Pattern(1234, 1)}, {"BIGPIECE", Pattern(0x8000 * 2 + 77, 2)}, {"S_END", ""}};
    {
        WadFile wad;
        // Four empty slots for four lumps, so AddRecord must hand out 0, 1, 2 and 3 in turn.
        // BIGPIECE has 2 * 32768 + 77 = 65613 bytes: two full pieces and a rest.
        ASSERT_EQ(wad.Open("NEW.WAD", 2, static_cast<int16_t>(lumps.size())), 0);
        for (size_t i = 0; i < lumps.size(); ++i) {
            const auto index = wad.AddRecord(lumps[i].name.c_str());
            ASSERT_EQ(index, static_cast<int16_t>(i));
            // The markers are written too, with size 0, and must still be listed by deutex in
            // their places.
            wad.WriteRecord(lumps[i].data.data(), static_cast<uint32_t>(lumps[i].data.size()), index);
        }
    }
    const auto listed = Wadir("NEW.WAD");
    ASSERT_EQ(listed.size(), lumps.size());
    for (size_t i = 0; i < lumps.size(); ++i) {
        EXPECT_EQ(listed[i].name, lumps[i].name);
        EXPECT_EQ(listed[i].size, lumps[i].data.size());
    }
}

} // namespace
