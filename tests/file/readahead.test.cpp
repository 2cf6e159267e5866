#include "file/basefile.h"
#include "file/faultplan.h"
#include "file/recordinghandler.h"
#include "tests/file/filetest.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// What each call of a session answered, and the error it left, to compare a
// read-ahead run with a plain one.
using Answers = std::vector<int64_t>;

constexpr uint32_t kFileLength = 100000;

class ReadAhead : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        Put("DATA.BIN", Pattern(kFileLength, 3));
    }

    size_t HandlerCalls() const { return recorder.Count(FileCall::Read) + recorder.Count(FileCall::Seek); }

    // Reads in order, backwards seeks, reads across a window's end and
    // across a piece of 0x8000, size queries, seeks that fail, reads that
    // come up short at the end, and last a byte read past the end, which
    // makes the status 38. capacity 0: no read-ahead.
    Answers Session(uint32_t capacity)
    {
        Answers answers;
        BaseFile file;
        EXPECT_EQ(file.Open("DATA.BIN", kOpenRead, &recorder), 0);
        if (capacity > 0) {
            EXPECT_TRUE(file.BufferReads(capacity));
        }
        recorder.Clear();
        auto answer = [&](int64_t value) {
            answers.push_back(value);
            answers.push_back(file.handler->GetError());
        };
        auto read = [&](uint32_t count) {
            std::string bytes(count, '\x7F');
            answer(file.Read(bytes.data(), count));
            answers.insert(answers.end(), bytes.begin(), bytes.end());
        };
        auto seek = [&](int32_t offset, int16_t whence) { answer(file.Seek(offset, whence)); };
        read(10);
        read(20);
        seek(5, kSeekStart);
        read(30);
        seek(0, kSeekCurrent);
        seek(-3, kSeekCurrent);
        read(8);
        answer(file.Size());
        read(5);
        seek(4000, kSeekStart);
        read(200);
        seek(4090, kSeekStart);
        read(5000);
        seek(-6000, kSeekCurrent);
        read(100);
        seek(65500, kSeekStart);
        read(100);
        seek(30000, kSeekStart);
        read(40000);
        answer(file.ReadByte());
        seek(-50, kSeekCurrent);
        read(60);
        seek(-10, kSeekStart);
        read(4);
        seek(-100, kSeekCurrent);
        seek(7, 9);
        read(3);
        seek(-2, kSeekEnd);
        read(7);
        read(5);
        seek(99990, kSeekStart);
        read(70000);
        seek(200, kSeekEnd);
        read(4);
        seek(12, kSeekStart);
        answer(file.ReadByte());
        seek(0, kSeekEnd);
        answer(file.ReadByte());
        answers.push_back(file.status);
        return answers;
    }

    RecordingHandler recorder;
};

class ReadAheadCapacity : public ReadAhead, public testing::WithParamInterface<uint32_t> {};

TEST_P(ReadAheadCapacity, AnswersAsWithoutItInFewerHandlerCalls)
{
    const Answers plain = Session(0);
    const size_t plainCalls = HandlerCalls();
    const Answers buffered = Session(GetParam());

    EXPECT_EQ(buffered, plain);
    EXPECT_EQ(plain.back(), kDosHandleEof);
    EXPECT_LT(HandlerCalls(), plainCalls);
    for (const RecordedCall& call : recorder.Calls(FileCall::Read)) {
        EXPECT_LE(call.count, BaseFile::kReadAheadPieceSize);
    }
}

// 16: most reads pass the window; 4096: some fit it, some go through;
// 65520: one handler read; 200000: held to one handler read.
INSTANTIATE_TEST_SUITE_P(Capacities, ReadAheadCapacity, testing::Values(16u, 4096u, 65520u, 200000u));

enum class Fault { RefillRead, RefillSeek, DirectRead };

struct FaultCase {
    const char* name;
    Fault fault;
};

class ReadAheadFailure : public ReadAhead, public testing::WithParamInterface<FaultCase> {};

// A failed refill fails the Read as a failed handler read fails a plain
// one: nothing read, the same error, and the reader stays where it stood.
TEST_P(ReadAheadFailure, FailsTheReadAsAPlainReadFails)
{
    const std::string data = Pattern(kFileLength, 3);
    BaseFile plain;
    ASSERT_EQ(plain.Open("DATA.BIN", kOpenRead, &recorder), 0);
    ASSERT_EQ(plain.Seek(4000, kSeekStart), 4000);
    ASSERT_EQ(plain.handler->GetError(), 0);
    char bytes[200] = {};
    FaultPlan plainPlan;
    plainPlan.FailNth(FileCall::Read, 1, EIO);
    plainPlan.Install();
    const uint32_t plainGot = plain.Read(bytes, sizeof bytes);
    const int16_t plainError = plain.handler->GetError();
    plainPlan.Uninstall();
    ASSERT_EQ(plainGot, 0u);
    ASSERT_NE(plainError, 0);

    BaseFile file;
    ASSERT_EQ(file.Open("DATA.BIN", kOpenRead, &recorder), 0);
    ASSERT_TRUE(file.BufferReads(4096));
    char first[10] = {};
    ASSERT_EQ(file.Read(first, sizeof first), 10u);
    ASSERT_EQ(file.Seek(4000, kSeekStart), 4000);
    FaultCase c = GetParam();
    uint32_t count = sizeof bytes;
    if (c.fault == Fault::RefillSeek) {
        // A read too big for the window leaves the handle past it.
        std::string big(5000, '\0');
        ASSERT_EQ(file.Read(big.data(), 5000), 5000u);
        ASSERT_EQ(file.Seek(4000, kSeekStart), 4000);
    } else if (c.fault == Fault::DirectRead) {
        count = 5000;
    }
    ASSERT_EQ(file.handler->GetError(), 0);
    recorder.Clear();
    FaultPlan plan;
    plan.FailNth(c.fault == Fault::RefillSeek ? FileCall::Seek : FileCall::Read, 1, EIO);
    plan.Install();
    std::string got(count, '\0');
    EXPECT_EQ(file.Read(got.data(), count), plainGot);
    EXPECT_EQ(file.handler->GetError(), plainError);
    EXPECT_EQ(plan.Injected(), 1u);
    plan.Uninstall();

    EXPECT_EQ(file.Seek(0, kSeekCurrent), 4000);
    EXPECT_EQ(file.Read(got.data(), count), count);
    EXPECT_EQ(file.handler->GetError(), 0);
    EXPECT_EQ(got, data.substr(4000, count));
}

INSTANTIATE_TEST_SUITE_P(Faults, ReadAheadFailure,
                         testing::Values(FaultCase{"RefillRead", Fault::RefillRead},
                                         FaultCase{"RefillSeek", Fault::RefillSeek},
                                         FaultCase{"DirectRead", Fault::DirectRead}),
                         [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

// A window on a file that is written could serve bytes that are no longer
// there.
TEST_F(ReadAhead, IsRefusedOnAFileOpenForWriting)
{
    for (int16_t mode : {kOpenWrite, kOpenReadWrite}) {
        BaseFile file;
        ASSERT_EQ(file.Open("DATA.BIN", mode, &recorder), 0);
        EXPECT_FALSE(file.BufferReads(4096)) << "mode " << mode;
        if (mode == kOpenReadWrite) {
            char byte = 0;
            ASSERT_EQ(file.Read(&byte, 1), 1u);
            ASSERT_EQ(file.Seek(0, kSeekStart), 0);
            ASSERT_EQ(file.Write("NEW", 3), 3u);
            ASSERT_EQ(file.Seek(0, kSeekStart), 0);
            char back[3] = {};
            recorder.Clear();
            ASSERT_EQ(file.Read(back, sizeof back), 3u);
            EXPECT_EQ(std::string(back, 3), "NEW");
            EXPECT_EQ(recorder.Count(FileCall::Read), 1u);
        }
    }
}

// Ending the read-ahead puts the handle where the reader stands, so plain
// reads go on from there.
TEST_F(ReadAhead, EndingItReadsOnFromWhereTheReaderStood)
{
    const std::string data = Pattern(kFileLength, 3);
    BaseFile file;
    ASSERT_EQ(file.Open("DATA.BIN", kOpenRead, &recorder), 0);
    ASSERT_TRUE(file.BufferReads(4096));
    char bytes[100] = {};
    ASSERT_EQ(file.Read(bytes, 50), 50u);
    ASSERT_TRUE(file.BufferReads(0));
    ASSERT_EQ(file.Read(bytes, sizeof bytes), sizeof bytes);
    EXPECT_EQ(std::string(bytes, sizeof bytes), data.substr(50, sizeof bytes));
}

} // namespace
