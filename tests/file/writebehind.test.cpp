/*
 * Runs one sequence of writes, seeks, reads and size queries on a plain BaseFile and on one that
 * collects its writes, and requires equal answers and equal files from fewer handler writes. A
 * second group lets 30 bytes collect, makes the handler's next write fail or come up short, and
 * then makes the call that forces them out, which must report the error. The recorder is shared by
 * the runs of a test, so its log has to be cleared or read between them.
 */
#include "file/basefile.h"
#include "file/faultplan.h"
#include "file/recordinghandler.h"
#include "tests/file/filetest.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What each call of a session answered, to compare a buffered run with a
// plain one.
using Answers = std::vector<int64_t>;

class WriteBehind : public InTempDir {
protected:
    RecordingHandler recorder;

    // The build's pattern (entries appended after a seek to the end), with
    // a size query, a read back, a byte write and a rewrite of the head
    // mixed in. capacity 0: no buffering.
    Answers Session(const char* path, uint32_t capacity)
    {
        Answers answers;
        BaseFile file;
        EXPECT_EQ(file.Open(path, kOpenReadWrite, &recorder), 0);
        const std::string head = Pattern(40, 1);
        answers.push_back(file.Write(head.data(), 40));
        if (capacity > 0) {
            EXPECT_TRUE(file.BufferWrites(capacity));
        }
        // Leaves opening and the head's write out of the count, in both runs alike.
        recorder.Clear();
        const uint32_t sizes[] = {30, 50, 0, 25, 70000, 10, 90, 7};
        // Each entry gets its own seed, so one that lands in another's place changes the file's
        // bytes.
        unsigned seed = 2;
        for (uint32_t size : sizes) {
            const std::string entry = Pattern(size, seed++);
            const int32_t end = file.Seek(0, kSeekEnd);
            answers.push_back(end);
            answers.push_back(file.Seek(end, kSeekStart));
            answers.push_back(file.Write(entry.data(), size));
            // At this point the file is 40 + 30 + 50 + 0 + 25 = 145 bytes long, some of which may
            // still be waiting in the buffer. Size and the current position must count those too.
            if (size == 25) {
                answers.push_back(file.Size());
                answers.push_back(file.Seek(0, kSeekCurrent));
            }
        }
        file.WriteByte(0x5A);
        // Bytes 45 to 60 lie in the first entry, which fills 40 to 69, so the read must return
        // what was written through the buffer.
        answers.push_back(file.Seek(45, kSeekStart));
        char back[16] = {};
        answers.push_back(file.Read(back, sizeof back));
        for (char byte : back) {
            answers.push_back(byte);
        }
        answers.push_back(file.Seek(0, kSeekEnd));
        answers.push_back(file.Write("tail", 4));
        answers.push_back(file.Seek(0, kSeekStart));
        answers.push_back(file.Write("HEAD", 4));
        answers.push_back(file.Size());
        file.Close();
        // Taken after Close, so an error from the last flush would show as a difference between
        // the runs.
        answers.push_back(lastError);
        return answers;
    }
};

class WriteBehindCapacity : public WriteBehind, public testing::WithParamInterface<uint32_t> {};

TEST_P(WriteBehindCapacity, WritesTheSameBytesAndAnswersTheSameInFewerWrites)
{
    const Answers plain = Session("PLAIN.BIN", 0);
    // Must be taken before the second Session, which clears the log.
    const size_t plainWrites = recorder.Count(FileCall::Write);
    const Answers buffered = Session("BUFFERED.BIN", GetParam());
    const std::vector<RecordedCall> writes = recorder.Calls(FileCall::Write);

    EXPECT_EQ(buffered, plain);
    EXPECT_EQ(Get("BUFFERED.BIN"), Get("PLAIN.BIN"));
    EXPECT_LT(writes.size(), plainWrites);
    for (const RecordedCall& write : writes) {
        EXPECT_LE(write.count, BaseFile::kFlushPieceSize);
    }
}

// 64: entries fill the buffer one by one; 100: several wait together, the
// big one goes through; 200000: the big one waits too and goes out in
// several pieces.
INSTANTIATE_TEST_SUITE_P(Capacities, WriteBehindCapacity, testing::Values(64u, 100u, 200000u));

enum class Trigger { OverflowingWrite, SeekElsewhere, Read, Close };

// What forces the collected bytes out, and how the handler's write then goes wrong.
struct FailureCase {
    Trigger trigger;
    bool shortWrite;  // else the write fails outright
};

std::string CaseName(const testing::TestParamInfo<FailureCase>& info)
{
    // Indexed by the value of Trigger, so the names must stay in the enum's order.
    static const char* const kTriggers[] = {"OverflowingWrite", "SeekElsewhere", "Read", "Close"};
    return std::string(kTriggers[static_cast<int>(info.param.trigger)]) +
           (info.param.shortWrite ? "_ShortWrite" : "_FailedWrite");
}

// Lets a failing test print the case by name instead of as raw bytes. CaseName does not look at
// the index, so 0 will do.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << CaseName(testing::TestParamInfo<FailureCase>(c, 0));
}

class WriteBehindFailure : public WriteBehind, public testing::WithParamInterface<FailureCase> {};

TEST_P(WriteBehindFailure, AFailedFlushFailsTheCallThatCausedItAsAWriteWould)
{
    const FailureCase& c = GetParam();
    Put("OUT.BIN", Pattern(40));
    BaseFile file;
    ASSERT_EQ(file.Open("OUT.BIN", kOpenReadWrite, &recorder), 0);
    ASSERT_TRUE(file.BufferWrites(100));
    ASSERT_EQ(file.Seek(0, kSeekEnd), 40);
    const std::string entry = Pattern(30, 7);
    recorder.Clear();
    ASSERT_EQ(file.Write(entry.data(), 30), 30u);
    // Seeks to where the collected bytes end need no handler.
    ASSERT_EQ(file.Seek(0, kSeekEnd), 70);
    ASSERT_EQ(file.Seek(70, kSeekStart), 70);
    ASSERT_EQ(file.handler->GetError(), 0);
    // An empty log proves that the 30 bytes are still waiting, so the fault installed next meets
    // their first write.
    ASSERT_EQ(recorder.log.size(), 0u);

    FaultPlan plan;
    if (c.shortWrite) {
        plan.ShortWrite(1, 5);
    } else {
        plan.FailNth(FileCall::Write, 1, ENOSPC);
    }
    plan.Install();
    switch (c.trigger) {
    case Trigger::OverflowingWrite: {
        const std::string more = Pattern(80, 9);
        // 30 bytes waiting and 80 more make 110, past the capacity of 100, so this write has to
        // flush.
        EXPECT_LT(file.Write(more.data(), 80), 80u);
        break;
    }
    case Trigger::SeekElsewhere:
        // The answer 0 is also the position asked for, so only the handler's error below tells of
        // the failure.
        EXPECT_EQ(file.Seek(0, kSeekStart), 0);
        break;
    case Trigger::Read: {
        char back[4] = {};
        EXPECT_EQ(file.Read(back, sizeof back), 0u);
        break;
    }
    case Trigger::Close:
        file.Close();
        break;
    }
    // Read after Close in the Close case, so the handler and its error must still be reachable
    // then.
    EXPECT_NE(file.handler->GetError(), 0);
    EXPECT_EQ(plan.Injected(), 1u);
    plan.Uninstall();
    // The fault is gone by now. After a failed seek or read, a Close that tried the same 30 bytes
    // again would complete the entry, and the comparison below would fail. In the Close case this
    // is a second Close.
    file.Close();
    EXPECT_NE(Get("OUT.BIN"), Pattern(40) + entry) << "the failed bytes reached the file whole";
}

INSTANTIATE_TEST_SUITE_P(Triggers, WriteBehindFailure,
                         testing::Values(FailureCase{Trigger::OverflowingWrite, false},
                                         FailureCase{Trigger::OverflowingWrite, true},
                                         FailureCase{Trigger::SeekElsewhere, false},
                                         FailureCase{Trigger::SeekElsewhere, true},
                                         FailureCase{Trigger::Read, false},
                                         FailureCase{Trigger::Read, true},
                                         FailureCase{Trigger::Close, false},
                                         FailureCase{Trigger::Close, true}),
                         CaseName);

} // namespace
