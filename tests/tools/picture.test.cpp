#include "tools/datagen.h"
#include "tools/picture.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// Two columns, height 4. Column 0 at 16: one post (top 0) of the pixels 176
// and 5. Column 1 at 23: a post (top 1) of 112 and a post (top 3) of 200.
std::vector<uint8_t> HandMadePicture()
{
    return {
        2,   0, 4, 0, 1, 0, 3, 0,   // width, height, left and top offsets
        16,  0, 0, 0, 23, 0, 0, 0,  // column offsets
        0,   2, 0, 176, 5, 0, 0xFF, // column 0
        1,   1, 0, 112, 0,          // column 1, first post
        3,   1, 0, 200, 0, 0xFF,    // column 1, second post
    };
}

struct RemapCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    bool valid;
    std::map<size_t, uint8_t> remapped; // bytes that differ after the remap
};

void SetColumn(std::vector<uint8_t>& p, size_t column, uint32_t offset)
{
    for (size_t k = 0; k < 4; ++k) {
        p[8 + 4 * column + k] = static_cast<uint8_t>(offset >> (8 * k));
    }
}

const RemapCase remapCases[] = {
    {"Whole", [](auto&) {}, true, {{19, 112}, {26, 176}, {31, 40}}},
    // Column 1 reuses column 0's post: its pixels are remapped once, and the
    // bytes nothing points to any more stay as they are.
    {"SharedColumn", [](auto& p) { SetColumn(p, 1, 16); }, true, {{19, 112}}},
    {"SharedTail", [](auto& p) { SetColumn(p, 1, 22); }, true, {{19, 112}}},
    {"ZeroWidth", [](auto& p) { p[0] = 0; }, false, {}},
    {"NegativeHeight", [](auto& p) { p[3] = 0x80; }, false, {}},
    {"HeaderCut", [](auto& p) { p.resize(6); }, false, {}},
    {"ColumnTablePastEnd", [](auto& p) { p[0] = 7; }, false, {}},
    {"ColumnPastEnd", [](auto& p) { SetColumn(p, 1, 34); }, false, {}},
    {"ColumnFarPastEnd", [](auto& p) { SetColumn(p, 1, 0xFFFFFFF0u); }, false, {}},
    {"ColumnIntoHeader", [](auto& p) { SetColumn(p, 1, 4); }, false, {}},
    {"PostPastEnd", [](auto& p) { p[29] = 200; }, false, {}},
    {"NoEndMarker", [](auto& p) { p.back() = 0; }, false, {}},
    {"CutInsidePost", [](auto& p) { p.resize(30); }, false, {}},
    // Column 1 starts on column 0's first pixel: a byte cannot be both.
    {"PostOverPixels", [](auto& p) { SetColumn(p, 1, 19); }, false, {}},
};

class RemapTest : public testing::TestWithParam<RemapCase> {};

TEST_P(RemapTest, RemapsExactlyThePixelsOrNothing)
{
    const RemapCase& c = GetParam();
    std::vector<uint8_t> picture = HandMadePicture();
    c.change(picture);
    std::vector<uint8_t> expected = picture;
    for (const auto& [at, value] : c.remapped) {
        expected[at] = value;
    }
    EXPECT_EQ(PIC_Remap(picture.data(), picture.size(), PIC_RecolourTable()), c.valid);
    EXPECT_EQ(picture, expected);
}

INSTANTIATE_TEST_SUITE_P(Pictures, RemapTest, testing::ValuesIn(remapCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(RecolourTable, SwapsRampsBothWays)
{
    const RemapTable table = PIC_RecolourTable();
    size_t moved = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[table[i]], i) << "index " << i;
        moved += table[i] != i ? 1 : 0;
    }
    EXPECT_EQ(moved, 64u);
    EXPECT_EQ(table[176], 112);
    EXPECT_EQ(table[207], 47);
}

TEST(RecolourSprites, OnlyBetweenEitherPairOfMarkers)
{
    const std::vector<uint8_t> picture = GEN_Picture(8, 8, 176, 16);
    WadImage image;
    image.lumps = {{"OUTSIDE", picture}, {"S_START", {}},   {"INSIDE", picture},
                   {"EMPTY", {}},        {"BADPIC", {1, 2}}, {"S_END", {}},
                   {"BETWEEN", picture}, {"ss_start", {}},  {"INSIDE2", picture},
                   {"ss_end", {}},       {"AFTER", picture}};
    const RecolourCount count = PIC_RecolourSprites(image, PIC_RecolourTable());
    EXPECT_EQ(count.sprites, 4u);
    EXPECT_EQ(count.recoloured, 2u);
    for (const char* kept : {"OUTSIDE", "BETWEEN", "AFTER"}) {
        for (const WadLump& lump : image.lumps) {
            if (lump.name == kept) {
                EXPECT_EQ(lump.data, picture) << kept;
            }
        }
    }
    EXPECT_NE(image.lumps[2].data, picture);
    EXPECT_NE(image.lumps[8].data, picture);
    EXPECT_EQ(image.lumps[4].data, (std::vector<uint8_t>{1, 2}));
    // The table is its own inverse: a second pass gives the originals back.
    PIC_RecolourSprites(image, PIC_RecolourTable());
    EXPECT_EQ(image.lumps[2].data, picture);
}

} // namespace
