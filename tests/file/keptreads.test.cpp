// What read-only handles read of a file is kept past their close and given
// to a later handle on the same file while it is unchanged: the start's
// notice and the install read the patch set's header and index twice, the
// menu waiting between. Whatever changes the file meanwhile, another
// program or this one, is seen.
#include "file/dospath_posix.h"
#include "file/faultplan.h"
#include "file/filehandler.h"
#include "tests/file/filetest.h"
#include "tests/support/wait.h"

#include <cstdio>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSize = 3000;

// The read calls this process has made so far, less those the asking costs.
class ReadCalls {
public:
    ReadCalls()
    {
        const long long first = Asked();
        asking_ = Asked() - first;
        from_ = Asked();
    }
    long long Since() const { return Asked() - from_ - asking_; }

private:
    static long long Asked() { return testsupport::ProcessIo(getpid(), "syscr"); }
    long long asking_ = 0;
    long long from_ = 0;
};

// The file's last change lies before the clock that stamps files has
// moved on: only then is what is read of it kept.
bool StampedBeforeNow(const std::string& path)
{
    struct stat info {};
    timespec now {};
    return stat(path.c_str(), &info) == 0 && clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 &&
           (info.st_ctim.tv_nsec == 0 ? info.st_ctim.tv_sec + 2 <= now.tv_sec
                                      : (info.st_ctim.tv_sec < now.tv_sec ||
                                         (info.st_ctim.tv_sec == now.tv_sec && info.st_ctim.tv_nsec < now.tv_nsec)));
}

// The bytes the first handle read, as the notice reads them: a header in
// order, then stretches by offset.
std::string ReadAsTheNoticeDoes(int16_t handle)
{
    DosFileHandler& dos = dosFileHandler;
    std::string got(64 + 200 + 100, '\0');
    EXPECT_EQ(dos.Read(got.data(), 64, handle), 64);
    EXPECT_EQ(dos.ReadAt(handle, 1000, got.data() + 64, 200), 200u);
    EXPECT_EQ(dos.ReadAt(handle, 2900, got.data() + 264, 100), 100u);
    return got;
}

struct ChangeCase {
    const char* name;
    // What happens to the file between the two handles.
    void (*change)(const std::string& path);
    bool kept;
};

void NoChange(const std::string&) {}

// Another program writes the same number of bytes in place.
void RewrittenInPlace(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string bytes = Pattern(kSize, 7);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// Another program puts a new file of the same size in its place.
void ReplacedByRename(const std::string& path)
{
    const std::string side = path + ".new";
    testsupport::WriteFileBytes(side, Pattern(kSize, 9));
    ASSERT_EQ(rename(side.c_str(), path.c_str()), 0);
}

// This process writes it, at once: no tick of the clock need pass.
void WrittenThroughTheDosServices(const std::string&)
{
    DosFileHandler& dos = dosFileHandler;
    const int16_t handle = dos.Open("P.FUN", kOpenReadWrite);
    ASSERT_NE(handle, 0);
    const std::string bytes = Pattern(kSize, 11);
    ASSERT_EQ(dos.WriteAt(handle, 0, bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    ASSERT_EQ(dos.Close(handle), 1);
    ASSERT_EQ(dos.GetError(), 0);
}

class KeptReads : public InTempDir, public testing::WithParamInterface<ChangeCase> {};

TEST_P(KeptReads, ServeALaterHandleOnlyWhileTheFileIsUnchanged)
{
    const ChangeCase& c = GetParam();
    DosFileHandler& dos = dosFileHandler;
    Put("P.FUN", Pattern(kSize));
    const std::string path = dir / "P.FUN";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return StampedBeforeNow(path); }));

    int16_t handle = dos.Open("P.FUN", kOpenRead);
    ASSERT_NE(handle, 0);
    const std::string first = ReadAsTheNoticeDoes(handle);
    ASSERT_EQ(dos.Close(handle), 1);
    c.change(path);
    const std::string now = testsupport::ReadFileBytes(path);
    const std::string expected = now.substr(0, 64) + now.substr(1000, 200) + now.substr(2900, 100);
    ASSERT_EQ(first == expected, c.kept) << "each change here changes the bytes";

    FaultPlan plan;
    plan.Install();
    ReadCalls calls;
    handle = dos.Open("P.FUN", kOpenRead);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(ReadAsTheNoticeDoes(handle), expected);
    const long long made = calls.Since();
    EXPECT_EQ(plan.Count(FileCall::Read), 3u) << "the fault seam sees every read";
    if (c.kept) {
        EXPECT_EQ(made, 0) << "answered from what the first handle read";
    } else {
        EXPECT_EQ(made, 3) << "read from the file";
    }
    // A stretch not read before comes from the file, where the handle
    // stands as the reads put it.
    char more[10] = {};
    ASSERT_EQ(dos.Read(more, sizeof more, handle), sizeof more);
    EXPECT_EQ(std::string(more, sizeof more), now.substr(64, sizeof more));
    EXPECT_EQ(dos.Seek(handle, 0, kSeekCurrent), 74);
    ASSERT_EQ(dos.Close(handle), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptReads,
                         testing::Values(ChangeCase{"NoChange", NoChange, true},
                                         ChangeCase{"RewrittenInPlace", RewrittenInPlace, false},
                                         ChangeCase{"ReplacedByRename", ReplacedByRename, false},
                                         ChangeCase{"WrittenThroughTheDosServices", WrittenThroughTheDosServices,
                                                    false}),
                         [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

// Its permissions set again as they are: its inode changes, not its bytes.
void ModeSetAgain(const std::string& path)
{
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
}

// A handle a run closes, its host standing at the start, stays open for a
// later run's open of that very file while the lookup finds it unchanged;
// a change of any kind in between, by another program or this one, gets
// the later run a descriptor of the file as it is.
class KeptDescriptor : public InTempDir, public testing::WithParamInterface<ChangeCase> {};

TEST_P(KeptDescriptor, ServesALaterRunOnlyWhileTheFileIsUnchanged)
{
    const ChangeCase& c = GetParam();
    DosFileHandler& dos = dosFileHandler;
    Put("P.FUN", Pattern(kSize));
    const std::string path = dir / "P.FUN";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return StampedBeforeNow(path); }));
    int16_t first = 0;
    {
        DosLookupScope run;
        ASSERT_EQ(dos.PathError("P.FUN"), 0);
        first = dos.Open("P.FUN", kOpenRead);
        ASSERT_NE(first, 0);
        char header[64] = {};
        ASSERT_EQ(dos.ReadAt(first, 0, header, sizeof header), sizeof header);
        ASSERT_EQ(dos.Close(first), 1);
        EXPECT_EQ(DescriptorsOf(path), 1) << "kept past its close";
        EXPECT_EQ(dos.Close(first), 0) << "a kept descriptor is no handle";
        EXPECT_EQ(dos.GetError(), kDosInvalidHandle);
    }
    // A twin of the kept descriptor shares its place in the file: moved,
    // it tells whether a later handle is that descriptor.
    const int twin = dup(first);
    ASSERT_GE(twin, 0);
    ASSERT_EQ(lseek(twin, 7, SEEK_SET), 7);
    c.change(path);
    const std::string now = testsupport::ReadFileBytes(path);
    {
        DosLookupScope run;
        ASSERT_EQ(dos.PathError("P.FUN"), 0);
        const int16_t handle = dos.Open("P.FUN", kOpenRead);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(lseek(handle, 0, SEEK_CUR) == 7, c.kept) << "the kept descriptor serves";
        ASSERT_EQ(lseek(twin, 0, SEEK_SET), 0);
        close(twin);
        EXPECT_EQ(DescriptorsOf(path), 1) << "no other left open";
        // The handle stands at the file's start, and reads the file as it is.
        char head[10] = {};
        ASSERT_EQ(dos.Read(head, sizeof head, handle), sizeof head);
        EXPECT_EQ(std::string(head, sizeof head), now.substr(0, sizeof head));
        EXPECT_EQ(dos.Seek(handle, 0, kSeekCurrent), 10);
        // A positioned call puts the host where the seek from the start did.
        EXPECT_EQ(dos.Seek(handle, 5, kSeekStart), 5);
        std::string tail(100, '\0');
        ASSERT_EQ(dos.ReadAt(handle, 2900, tail.data(), 100), 100u);
        EXPECT_EQ(tail, now.substr(2900));
        ASSERT_EQ(dos.Close(handle), 1);
    }
    EXPECT_EQ(DescriptorsOf(path), 0) << "a handle whose host stands off the start is closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptDescriptor,
                         testing::Values(ChangeCase{"NoChange", NoChange, true},
                                         ChangeCase{"RewrittenInPlace", RewrittenInPlace, false},
                                         ChangeCase{"ReplacedByRename", ReplacedByRename, false},
                                         ChangeCase{"ModeSetAgain", ModeSetAgain, false},
                                         ChangeCase{"WrittenThroughTheDosServices", WrittenThroughTheDosServices,
                                                    false}),
                         [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

// Outside a run nothing is kept open.
TEST_F(InTempDir, OutsideARunAClosedHandleIsClosed)
{
    DosFileHandler& dos = dosFileHandler;
    Put("R.FUN", Pattern(kSize));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return StampedBeforeNow(dir / "R.FUN"); }));
    const int16_t handle = dos.Open("R.FUN", kOpenRead);
    ASSERT_NE(handle, 0);
    ASSERT_EQ(dos.Close(handle), 1);
    EXPECT_EQ(DescriptorsOf(dir / "R.FUN"), 0);
}

// A planned fault or a short read fails a read that was kept as it fails
// any other.
TEST_F(InTempDir, AKeptReadFailsAsThePlanSays)
{
    DosFileHandler& dos = dosFileHandler;
    Put("Q.FUN", Pattern(kSize));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return StampedBeforeNow(dir / "Q.FUN"); }));
    int16_t handle = dos.Open("Q.FUN", kOpenRead);
    ReadAsTheNoticeDoes(handle);
    dos.Close(handle);
    for (const auto& [text, got, error] : {std::tuple{"read:2", 0u, kDosGeneralFailure},
                                           std::tuple{"read:2=short:50", 50u, kDosHandleEof}}) {
        FaultPlan plan;
        ASSERT_TRUE(plan.Parse(text));
        plan.Install();
        handle = dos.Open("Q.FUN", kOpenRead);
        ASSERT_NE(handle, 0);
        char header[64] = {};
        ASSERT_EQ(dos.Read(header, sizeof header, handle), sizeof header);
        std::vector<char> bytes(200, '#');
        EXPECT_EQ(dos.ReadAt(handle, 1000, bytes.data(), 200), got) << text;
        EXPECT_EQ(dos.GetError(), error) << text;
        EXPECT_EQ(std::string(bytes.data(), got), Pattern(kSize).substr(1000, got)) << text;
        dos.Close(handle);
    }
}

} // namespace
