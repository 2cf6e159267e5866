// Views of one handle share its mapping of the file: what they show must
// still be the file's bytes as they are when each view is made, whatever
// was written, grown or closed since the mapping was made.
#include "tests/file/filetest.h"

#include <gtest/gtest.h>
#include <string>

namespace {
// The length is passed along, so zero bytes inside the view do not cut the string short.
std::string Shown(const FileView& view)
{
    return std::string(reinterpret_cast<const char*>(view.Bytes()), view.Size());
}

class ViewWindow : public InTempDir {
protected:
    FileHandler& dos = dosFileHandler;
};
} // namespace

// The first view comes before both writes, so a mapping already exists when the file is changed
// inside and then grown. Each later view must still show the new bytes.
TEST_F(ViewWindow, AViewShowsWhatWasWrittenAfterTheViewBeforeIt)
{
    Put("A.BIN", Pattern(100000));
    const int16_t handle = dos.Open("A.BIN", kOpenReadWrite);
    ASSERT_NE(handle, 0);
    FileView first;
    ASSERT_EQ(dos.View(handle, 1000, 100, first), 1);
    EXPECT_EQ(Shown(first), Pattern(100000).substr(1000, 100));
    ASSERT_EQ(dos.WriteAt(handle, 5000, "written", 7), 7u);
    FileView second;
    ASSERT_EQ(dos.View(handle, 4990, 30, second), 1);
    std::string expected = Pattern(100000).substr(4990, 30);
    // The write began at 5000 and the view begins at 4990, so the seven bytes lie at offset 10.
    expected.replace(10, 7, "written");
    EXPECT_EQ(Shown(second), expected);
    // Past the old end, once a write has put bytes there.
    const std::string tail = Pattern(3000, 7);
    ASSERT_EQ(dos.WriteAt(handle, 100000, tail.data(), static_cast<uint32_t>(tail.size())), tail.size());
    FileView grown;
    // Bytes 99000 to 102999: the last 1000 of the old file and the 3000 just added.
    ASSERT_EQ(dos.View(handle, 99000, 4000, grown), 1);
    EXPECT_EQ(Shown(grown), Pattern(100000).substr(99000) + tail);
    EXPECT_EQ(dos.Close(handle), 1);
    EXPECT_EQ(Shown(first), Pattern(100000).substr(1000, 100)) << "good after the handle closed";
    lastError = 0;
}

// A mapping still kept under the handle's number after Close would show A's bytes for B. The two
// patterns have different seeds, so that would be seen.
TEST_F(ViewWindow, AHandleNumberUsedAgainViewsItsNewFile)
{
    Put("A.BIN", Pattern(50000, 1));
    Put("B.BIN", Pattern(50000, 2));
    const int16_t a = dos.Open("A.BIN", kOpenRead);
    ASSERT_NE(a, 0);
    FileView ofA;
    ASSERT_EQ(dos.View(a, 100, 200, ofA), 1);
    ASSERT_EQ(dos.Close(a), 1);
    const int16_t b = dos.Open("B.BIN", kOpenRead);
    ASSERT_EQ(b, a) << "the host gives the lowest free number again";
    FileView ofB;
    ASSERT_EQ(dos.View(b, 100, 200, ofB), 1);
    EXPECT_EQ(Shown(ofB), Pattern(50000, 2).substr(100, 200));
    EXPECT_EQ(Shown(ofA), Pattern(50000, 1).substr(100, 200));
    EXPECT_EQ(dos.Close(b), 1);
    lastError = 0;
}

// The small view comes first and must stay good after the one of over 5 MiB is made.
TEST_F(ViewWindow, AViewLargerThanAnyWindowIsWhole)
{
    const std::string bytes = Pattern(5 * 1024 * 1024 + 123);
    Put("BIG.BIN", bytes);
    const int16_t handle = dos.Open("BIG.BIN", kOpenRead);
    ASSERT_NE(handle, 0);
    FileView small;
    ASSERT_EQ(dos.View(handle, 10, 10, small), 1);
    FileView all;
    ASSERT_EQ(dos.View(handle, 5, static_cast<uint32_t>(bytes.size() - 5), all), 1);
    // A plain comparison, so that a failure does not print two strings of 5 MiB.
    EXPECT_TRUE(Shown(all) == bytes.substr(5));
    EXPECT_EQ(Shown(small), bytes.substr(10, 10));
    EXPECT_EQ(dos.Close(handle), 1);
    lastError = 0;
}
