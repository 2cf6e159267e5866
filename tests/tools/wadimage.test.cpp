/*
 * Checks WAD encoding and decoding against a byte layout worked out by hand, then damages those
 * bytes in one way per case and expects a refusal. The remaining tests cover the generators that
 * work on decoded images: grouping sprites into runs, picking spread lumps and cutting a subset to
 * size.
 */
#include "tools/datagen.h"
#include "tools/wadimage.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The lumps cover an ordinary one, an empty one and a name that fills all 8 characters. Their data
// come to 3 + 0 + 300 = 303 bytes; the offsets in the tests below depend on that.
WadImage ThreeLumps()
{
    WadImage image;
    image.lumps = {{"FIRST", {1, 2, 3}}, {"MARKER", {}}, {"EIGHTCHR", std::vector<uint8_t>(300, 7)}};
    return image;
}

void Put32At(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (size_t k = 0; k < 4; ++k) {
        bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
    }
}

TEST(WadImage, EncodesLittleEndianAndDecodesBack)
{
    const std::vector<uint8_t> bytes = WI_Encode(ThreeLumps());
    // A 12-byte header, the data, then three 16-byte records, so the directory starts at 12 + 303
    // = 315. Within a record the offset is at 0, the size at 4 and the name at 8.
    ASSERT_EQ(bytes.size(), 12u + 303u + 48u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "IWAD");
    EXPECT_EQ(WI_Get32(&bytes[4]), 3u);
    EXPECT_EQ(WI_Get32(&bytes[8]), 315u);
    EXPECT_EQ(WI_Get32(&bytes[315]), 12u);         // FIRST's offset
    EXPECT_EQ(WI_Get32(&bytes[315 + 32 + 4]), 300u); // EIGHTCHR's size
    EXPECT_EQ(bytes[315 + 32 + 8 + 7], 'R');        // no terminator at 8 characters
    WadImage back;
    std::string error;
    ASSERT_TRUE(WI_Decode(bytes, back, error)) << error;
    ASSERT_EQ(back.lumps.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.lumps[i].name, ThreeLumps().lumps[i].name);
        EXPECT_EQ(back.lumps[i].data, ThreeLumps().lumps[i].data);
    }
}

// The name becomes part of the test's name, so it must be unique and use only letters and digits.
struct HostileCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
};

// The directory of ThreeLumps() lies at 315.
const HostileCase hostileCases[] = {
    {"WrongMagic", [](auto& b) { b[0] = 'P'; }},
    {"ShorterThanHeader", [](auto& b) { b.resize(11); }},
    {"DirectoryPastEnd", [](auto& b) { Put32At(b, 8, 316); }},
    {"DirectoryFarPastEnd", [](auto& b) { Put32At(b, 8, 0xFFFFFFF0u); }},
    {"CountTooLarge", [](auto& b) { Put32At(b, 4, 4); }},
    {"CountWrapsIn32Bits", [](auto& b) { Put32At(b, 4, 0x10000000u); }},
    {"RecordPastEnd", [](auto& b) { Put32At(b, 315 + 4, 352); }},
    {"RecordOffsetWraps", [](auto& b) { Put32At(b, 315, 0xFFFFFFFFu); }},
};

class HostileWad : public testing::TestWithParam<HostileCase> {};

// The intact file is 363 bytes long, and several cases miss by one: a directory at 316 ends at 316
// + 48 = 364, and a first record of 352 bytes at offset 12 also ends at 364. The count 0x10000000
// times 16 is 0 in 32 bits, so the size check must be done in a wider type.
TEST_P(HostileWad, IsRefused)
{
    std::vector<uint8_t> bytes = WI_Encode(ThreeLumps());
    GetParam().change(bytes);
    WadImage image;
    std::string error;
    EXPECT_FALSE(WI_Decode(bytes, image, error));
    // A refusal has to give a reason and leave no half-read lumps behind.
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(image.lumps.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, HostileWad, testing::ValuesIn(hostileCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SpriteRuns, GroupByPrefixInsideTheMarkers)
{
    WadImage image;
    for (const char* name : {"PLAYPAL", "S_START", "POSSA1", "POSSB1", "TROOA1", "POSSC1", "S_END",
                             "POSSZ9", "SS_START", "SARGA1", "SS_END"}) {
        image.lumps.push_back({name, {}});
    }
    // TROOA1 splits the POSS frames into two runs, and POSSZ9 is left out because it lies between
    // the two pairs of markers.
    EXPECT_EQ(GEN_ConfigText(GEN_SpriteRuns(image, {})),
              "4\nPOSSA1 2\nTROOA1 1\nPOSSC1 1\nSARGA1 1\n");
    EXPECT_EQ(GEN_ConfigText(GEN_SpriteRuns(image, {"poss"})), "2\nPOSSA1 2\nPOSSC1 1\n");
    // With 11 lumps and 3 stretches the indices are 11/3 - 1 = 2, 22/3 - 1 = 6 and 33/3 - 1 = 10;
    // markers may be picked too.
    EXPECT_EQ(GEN_ConfigText(GEN_SpreadRuns(image, 3)), "3\nPOSSA1 1\nS_END 1\nSS_END 1\n");
}

TEST(Subset, KeepsTheRunFirstAndStaysWithinTheSize)
{
    // At 100 bytes a lump, 2000 bytes hold 20: the run of five, then the first 15 of the source.
    const WadImage source = GEN_NumberedWad(100, 100);
    WadImage subset;
    std::string error;
    ASSERT_TRUE(GEN_Subset(source, {"R0000090", 5}, 2000, subset, error)) << error;
    ASSERT_EQ(subset.lumps.size(), 20u);
    EXPECT_EQ(subset.lumps[0].name, "R0000090");
    EXPECT_EQ(subset.lumps[4].name, "R0000094");
    EXPECT_EQ(subset.lumps[5].name, "R0000000");
    EXPECT_EQ(subset.lumps[4].data, source.lumps[94].data);
    // Only two records are left from R0000098 on, so a run of five is not whole.
    EXPECT_FALSE(GEN_Subset(source, {"R0000098", 5}, 2000, subset, error));
    EXPECT_FALSE(GEN_Subset(source, {"NOSUCH", 1}, 2000, subset, error));
}

} // namespace
