// The buffer a store fills whole: every byte it gives is there to write and
// read back, from the heap or mapped on its own, and it moves as an owner.
#include "journal/pagebuffer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

namespace {

// Each byte written with its place's pattern, then all read back.
bool Holds(const PageBuffer& buffer)
{
    for (size_t i = 0; i < buffer.Size(); ++i) {
        buffer.Data()[i] = static_cast<uint8_t>(i * 7 + i / 4096);
    }
    for (size_t i = 0; i < buffer.Size(); ++i) {
        if (buffer.Data()[i] != static_cast<uint8_t>(i * 7 + i / 4096)) {
            return false;
        }
    }
    return true;
}

class PageBuffers : public testing::TestWithParam<size_t> {};

TEST_P(PageBuffers, GiveEveryByteAndMoveAsOwners)
{
    PageBuffer buffer(GetParam());
    ASSERT_NE(buffer.Data(), nullptr);
    ASSERT_EQ(buffer.Size(), GetParam());
    EXPECT_TRUE(Holds(buffer));
    const uint8_t* bytes = buffer.Data();
    PageBuffer moved(std::move(buffer));
    EXPECT_EQ(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(moved.Data(), bytes);
    PageBuffer other(100);
    other = std::move(moved);
    EXPECT_EQ(other.Data(), bytes);
    EXPECT_EQ(other.Size(), GetParam());
    EXPECT_TRUE(Holds(other));
}

// Empty, small, just under and at the size that is mapped on its own, and
// past one large page.
INSTANTIATE_TEST_SUITE_P(Sizes, PageBuffers,
                         testing::Values(size_t{0}, size_t{1}, size_t{4097}, (size_t{1} << 20) - 1, size_t{1} << 20,
                                         (size_t{2} << 20) + 1));

} // namespace
