// The positioned calls: ReadAt, WriteGather (WriteAt), CopyRange, View, each
// one handler call that leaves the handle where it stood, with the fault
// seam's faults and the break check like every other call.
#include "core/break_posix.h"
#include "file/basefile.h"
#include "file/faultplan.h"
#include "file/recordinghandler.h"
#include "tests/file/filetest.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

class Positioned : public InTempDir {
protected:
    DosFileHandler& dos = dosFileHandler;
    FaultPlan plan;

    // Opened read-write, stood at 5 so that a call which moves it shows.
    int16_t OpenAt5(const char* path)
    {
        const int16_t handle = dos.Open(path, kOpenReadWrite);
        EXPECT_NE(handle, 0) << path;
        EXPECT_EQ(dos.Seek(handle, 5, kSeekStart), 5);
        EXPECT_EQ(dos.GetError(), 0);
        return handle;
    }
    // Where the handle stands, asked of the kernel itself (the handler may
    // answer a seek from what it knows).
    static off_t KernelPosition(int16_t handle) { return lseek(handle, 0, SEEK_CUR); }
};

// The file after the pieces are written over bytes, as the pieces say.
std::string Model(std::string bytes, const std::vector<std::pair<int32_t, std::string>>& pieces, size_t keep = SIZE_MAX)
{
    // keep is a budget of bytes shared by the pieces in their order, so a write cut short is
    // modelled too: with pieces of 6 and 8 bytes and a keep of 10, the first goes in whole and the
    // second gives its first 4.
    for (const auto& [offset, data] : pieces) {
        const std::string kept = data.substr(0, std::min(keep, data.size()));
        keep -= kept.size();
        if (kept.empty()) {
            continue;
        }
        const auto at = static_cast<size_t>(offset);
        // A piece past the end leaves a gap of zeros, as a file does: "tail" at 1500 over 1000
        // bytes grows the string to 1504, with 1000 to 1499 zero. An empty piece was skipped
        // above, so it never lengthens anything.
        if (bytes.size() < at + kept.size()) {
            bytes.resize(at + kept.size(), '\0');
        }
        bytes.replace(at, kept.size(), kept);
    }
    return bytes;
}

// got is what the call must deliver, which may be less than count. The reads and the views share
// this type but not their rows: across the end a read gives the 10 bytes there are, a view gives
// none.
struct ReadCase {
    const char* name;
    int32_t offset;
    uint32_t count;
    uint32_t got;
    int16_t error;
};

class PositionedReads : public Positioned, public testing::WithParamInterface<ReadCase> {};

TEST_P(PositionedReads, GiveTheBytesAtTheOffsetAndLeaveTheHandle)
{
    const ReadCase& c = GetParam();
    const std::string bytes = Pattern(100000);
    Put("P.BIN", bytes);
    const int16_t handle = OpenAt5("P.BIN");
    // One byte more than asked for, as a guard: it must still be '#' after the read. It also gives
    // the call a real buffer when count is 0.
    std::vector<char> buffer(c.count + 1, '#');
    plan.Install();
    EXPECT_EQ(dos.ReadAt(handle, c.offset, buffer.data(), c.count), c.got);
    EXPECT_EQ(dos.GetError(), c.error);
    // Clamped to the file because substr throws for a start beyond the size. Offset 200000 becomes
    // 100000 and -1 becomes 0, and both then compare an empty string.
    const size_t from = std::min(bytes.size(), static_cast<size_t>(std::max(c.offset, 0)));
    EXPECT_EQ(std::string(buffer.data(), c.got), bytes.substr(from, c.got));
    EXPECT_EQ(buffer[c.got], '#') << "nothing past what was read";
    EXPECT_EQ(plan.Count(FileCall::Read), 1u) << "one call, whatever the count";
    EXPECT_EQ(KernelPosition(handle), 5);
    dos.Close(handle);
}

// Of the 20 bytes asked for at 99990 only 10 exist, so that read reports the end of the file along
// with its 10 bytes. A count of 0 is no error. The negative offset is refused, yet the test still
// expects it to be counted as one read.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionedReads,
    testing::Values(ReadCase{"Inside", 10, 20, 20, 0}, ReadCase{"MoreThan16Bits", 7, 99000, 99000, 0},
                    ReadCase{"AcrossTheEnd", 99990, 20, 10, kDosHandleEof},
                    ReadCase{"PastTheEnd", 200000, 5, 0, kDosHandleEof}, ReadCase{"Nothing", 50, 0, 0, 0},
                    ReadCase{"NegativeOffset", -1, 5, 0, kDosInvalidFunction}),
    [](const testing::TestParamInfo<ReadCase>& p) { return p.param.name; });

// A view is all the bytes asked for or none, mapped or read into memory.
class Views : public Positioned, public testing::WithParamInterface<std::tuple<ReadCase, bool>> {};

TEST_P(Views, ShowTheBytesAtTheOffsetAndOutliveTheHandle)
{
    const auto& [c, refused] = GetParam();
    const std::string bytes = Pattern(100000);
    Put("V.BIN", bytes);
    const int16_t handle = OpenAt5("V.BIN");
    if (refused) {
        // Without a mapping the view must fall back to reading the bytes into memory. Each case
        // runs both ways and expects the same result, error and call count.
        plan.RefuseMapping();
    }
    plan.Install();
    FileView view;
    // A count of 0 passes this as 0 == 0: that view succeeds with size 0, and Bytes() must still
    // not be null.
    const bool all = c.got == c.count;
    EXPECT_EQ(dos.View(handle, c.offset, c.count, view), all ? 1 : 0);
    EXPECT_EQ(dos.GetError(), c.error);
    EXPECT_EQ(plan.Count(FileCall::Read), 1u);
    EXPECT_EQ(KernelPosition(handle), 5);
    // Closed before the bytes are looked at, so a view that still needed its handle would fail
    // below.
    dos.Close(handle);
    if (!all) {
        EXPECT_EQ(view.Size(), 0u);
        return;
    }
    ASSERT_EQ(view.Size(), c.count);
    ASSERT_NE(view.Bytes(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.Bytes()), view.Size()),
              bytes.substr(static_cast<size_t>(c.offset), c.count));
}

// Offset 4097 is no multiple of a page size, while mmap accepts only such multiples, so the view
// has to hide the bytes before its start. 99000 plus 1000 stops exactly at the end and still
// succeeds; one that runs over the end shows nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Views,
    testing::Combine(testing::Values(ReadCase{"Inside", 10, 20, 20, 0}, ReadCase{"OffPagesMoreThan16Bits", 4097, 90000,
                                                                                  90000, 0},
                                     ReadCase{"ToTheEnd", 99000, 1000, 1000, 0},
                                     ReadCase{"AcrossTheEnd", 99990, 20, 0, kDosHandleEof},
                                     ReadCase{"PastTheEnd", 200000, 5, 0, kDosHandleEof},
                                     ReadCase{"Nothing", 50, 0, 0, 0},
                                     ReadCase{"NegativeOffset", -1, 5, 0, kDosInvalidFunction}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<ReadCase, bool>>& p) {
        return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "ReadIntoMemory" : "Mapped");
    });

TEST_F(Positioned, ViewFaultsFailTheWholeView)
{
    Put("W.BIN", Pattern(100));
    const int16_t handle = OpenAt5("W.BIN");
    for (const auto& [text, error] : {std::pair{"read:1", kDosGeneralFailure}, std::pair{"read:1=short:7", kDosHandleEof},
                                      std::pair{"read:1=13", kDosAccessDenied}}) {
        // A new plan for each round, so that its count of reads starts again and "read:1" hits
        // this round's view.
        FaultPlan faults;
        ASSERT_TRUE(faults.Parse(text));
        faults.Install();
        FileView view;
        // The short read delivers 7 of the 30 bytes, and even those are not shown: a caller gets a
        // full view or an empty one, never a part.
        EXPECT_EQ(dos.View(handle, 10, 30, view), 0) << text;
        EXPECT_EQ(dos.GetError(), error) << text;
        EXPECT_EQ(view.Size(), 0u) << text;
        EXPECT_EQ(faults.Injected(), 1u) << text;
        // Taken out before the plan goes out of scope at the end of the round.
        faults.Uninstall();
    }
    dos.Close(handle);
}

// Someone else cuts the file short under a view: reading the lost pages
// fails the read instead of ending the process, and the next read works.
TEST_F(Positioned, AViewCutShortUnderItsReaderFailsTheRead)
{
    const long page = sysconf(_SC_PAGESIZE);
    // Three pages, cut down to one below. The mapping keeps its size, but its second and third
    // pages then have no file behind them, and touching them raises SIGBUS.
    const std::string bytes = Pattern(static_cast<size_t>(page) * 3);
    Put("C.BIN", bytes);
    const int16_t handle = OpenAt5("C.BIN");
    FileView view;
    ASSERT_EQ(dos.View(handle, 0, static_cast<uint32_t>(bytes.size()), view), 1);
    // Cut through the system directly and not through the handler, as another process would do it,
    // so the handler is not told.
    ASSERT_EQ(ftruncate(handle, page), 0);
    struct Reading {
        const uint8_t* at;
        uint8_t seen;
    };
    // Byte 5 of the third page, which lies wholly past the new end. A byte in the rest of the
    // file's last page would not do, as that page can still be read.
    Reading lost{view.Bytes() + 2 * page + 5, 0};
    // The reader captures nothing and takes its data through context, so it can be passed as a
    // plain function pointer. It returns true once the read is done, so false from ReadViews means
    // that it did not finish.
    auto readOne = [](void* context) {
        auto* reading = static_cast<Reading*>(context);
        // Read through volatile so that the compiler can't drop the load or move it out of the
        // guarded call.
        reading->seen = *static_cast<const volatile uint8_t*>(reading->at);
        return true;
    };
    EXPECT_FALSE(ReadViews(readOne, &lost));
    EXPECT_EQ(dos.GetError(), kDosGeneralFailure);
    // Byte 7 is on the page that was kept. Reading it through ReadViews again shows that one
    // failed read does not spoil the next, nor the rest of the view.
    Reading kept{view.Bytes() + 7, 0};
    EXPECT_TRUE(ReadViews(readOne, &kept));
    EXPECT_EQ(kept.seen, static_cast<uint8_t>(bytes[7]));
    dos.Close(handle);
}

// The hints change nothing a reader sees: not the length, not the bytes,
// and the seam does not count them.
TEST_F(Positioned, HintsLeaveTheFileAsItIs)
{
    Put("H.BIN", Pattern(100));
    const int16_t handle = OpenAt5("H.BIN");
    plan.Install();
    dos.Reserve(handle, 100, 1 << 20);
    dos.Reserve(handle, 0, 0);
    dos.StartSync(handle);
    EXPECT_EQ(plan.Total(), 0u);
    EXPECT_EQ(Get("H.BIN"), Pattern(100));
    // Written at the old end: had Reserve made the file longer, the seek below would not answer
    // 104.
    EXPECT_EQ(dos.WriteAt(handle, 100, "tail", 4), 4u);
    EXPECT_EQ(dos.Seek(handle, 0, kSeekEnd), 104);
    dos.Close(handle);
    EXPECT_EQ(Get("H.BIN"), Pattern(100) + "tail");
}

struct GatherCase {
    const char* name;
    std::vector<std::pair<int32_t, std::string>> pieces;
};

class GatheredWrites : public Positioned, public testing::WithParamInterface<GatherCase> {};

TEST_P(GatheredWrites, PutEachPieceAtItsOffsetInOneCall)
{
    const GatherCase& c = GetParam();
    const std::string before = Pattern(1000, 3);
    Put("G.BIN", before);
    const int16_t handle = OpenAt5("G.BIN");
    // A second handle of the same file must not trust the length it knew.
    const int16_t other = dos.Open("G.BIN", kOpenRead);
    ASSERT_EQ(dos.Seek(other, 0, kSeekEnd), 1000);
    std::vector<FilePiece> pieces;
    uint32_t total = 0;
    // Bound by reference because each FilePiece points into the case's own strings; copies would
    // be gone before the write.
    for (const auto& [offset, data] : c.pieces) {
        pieces.push_back({offset, data.data(), static_cast<uint32_t>(data.size())});
        total += static_cast<uint32_t>(data.size());
    }
    RecordingHandler recorder;
    plan.Install();
    // Sent through the recorder, so one write is checked at two places: the recorder's log must
    // show a single positioned call with the total of all pieces, and the plan must have counted a
    // single write.
    EXPECT_EQ(recorder.WriteGather(handle, pieces.data(), static_cast<uint16_t>(pieces.size())), total);
    EXPECT_EQ(dos.GetError(), 0);
    EXPECT_EQ(plan.Count(FileCall::Write), 1u);
    ASSERT_EQ(recorder.Count(FileCall::Write), 1u);
    EXPECT_TRUE(recorder.log[0].positioned);
    EXPECT_EQ(recorder.log[0].count, total);
    EXPECT_EQ(KernelPosition(handle), 5);
    const std::string after = Model(before, c.pieces);
    EXPECT_EQ(Get("G.BIN"), after);
    // Both handles' seeks to the end answer the new length.
    EXPECT_EQ(dos.Seek(handle, 0, kSeekEnd), static_cast<int32_t>(after.size()));
    EXPECT_EQ(dos.Seek(other, 0, kSeekEnd), static_cast<int32_t>(after.size()));
    dos.Close(other);
    dos.Close(handle);
}

// 20 plus 3 is 23, so the first two pieces of the second case touch, while the third leaves a gap
// and makes the file 1504 bytes long. Pieces need not come in the order of their offsets. The last
// case has more bytes than 16 bits can count, in one piece and in total.
INSTANTIATE_TEST_SUITE_P(
    Cases, GatheredWrites,
    testing::Values(GatherCase{"OneInPlace", {{10, "abcdef"}}},
                    GatherCase{"AdjacentThenAcrossAGapPastTheEnd", {{20, "abc"}, {23, "defg"}, {1500, "tail"}}},
                    GatherCase{"LaterOffsetFirst", {{900, "later"}, {100, "earlier"}}},
                    GatherCase{"AnEmptyPieceInside", {{40, "ab"}, {42, ""}, {42, "cd"}}},
                    GatherCase{"LargerThan16Bits", {{0, Pattern(70000, 9)}, {70000, Pattern(5, 1)}}}),
    [](const testing::TestParamInfo<GatherCase>& p) { return p.param.name; });

// from and to are offsets here, in the source and in the target; the test's own from and to are
// the handles. copied falls below count when the source ends first.
struct CopyCase {
    const char* name;
    int32_t from;
    int32_t to;
    uint32_t count;
    uint32_t copied;
    int16_t error;
};

class Copies : public Positioned, public testing::WithParamInterface<std::tuple<CopyCase, bool>> {};

TEST_P(Copies, MoveTheRangeBetweenFilesInTheKernelOrThroughMemory)
{
    const auto& [c, refused] = GetParam();
    const std::string source = Pattern(300000, 1);
    const std::string target = Pattern(50, 7);
    Put("S.BIN", source);
    Put("T.BIN", target);
    const int16_t from = OpenAt5("S.BIN");
    const int16_t to = OpenAt5("T.BIN");
    if (refused) {
        // Makes the copy go through memory. The kernel's way and this one must agree on bytes,
        // error, positions and count.
        plan.RefuseKernelCopy();
    }
    plan.Install();
    EXPECT_EQ(dos.CopyRange(from, c.from, to, c.to, c.count), c.copied);
    EXPECT_EQ(dos.GetError(), c.error);
    // The whole range is one call to the seam, even when it is copied through memory in several
    // pieces: its reads and writes are not counted on their own.
    EXPECT_EQ(plan.Total(), 1u);
    // Target bytes outside the range stay. With 10 bytes copied to offset 0, the other 40 of the
    // 50 are as before.
    EXPECT_EQ(Get("T.BIN"), Model(target, {{c.to, source.substr(static_cast<size_t>(c.from), c.copied)}}));
    EXPECT_EQ(Get("S.BIN"), source);
    EXPECT_EQ(KernelPosition(from), 5);
    EXPECT_EQ(KernelPosition(to), 5);
    dos.Close(from);
    dos.Close(to);
}

// 200001 bytes at offset 20 turn the target of 50 bytes into one of 200021. From 299990 the source
// of 300000 has 10 bytes left, so a request for 100 copies those 10 and reports the end.
INSTANTIATE_TEST_SUITE_P(
    Cases, Copies,
    testing::Combine(testing::Values(CopyCase{"Small", 3, 10, 20, 20, 0},
                                     CopyCase{"ManyPiecesPastTheEnd", 1000, 20, 200001, 200001, 0},
                                     CopyCase{"SourceEndsFirst", 299990, 0, 100, 10, kDosHandleEof}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<CopyCase, bool>>& p) {
        return std::string(std::get<0>(p.param).name) + (std::get<1>(p.param) ? "ThroughMemory" : "InTheKernel");
    });

TEST_F(Positioned, ACopyWithinOneFileMayNotOverlap)
{
    Put("O.BIN", Pattern(100));
    const int16_t handle = OpenAt5("O.BIN");
    // Bytes 0 to 19 onto 10 to 29 share 10 to 19, so the call is refused before a byte is moved.
    EXPECT_EQ(dos.CopyRange(handle, 0, handle, 10, 20), 0u);
    EXPECT_EQ(dos.GetError(), kDosInvalidFunction);
    EXPECT_EQ(Get("O.BIN"), Pattern(100));
    // Bytes 0 to 19 onto 20 to 39 only touch, which is allowed.
    EXPECT_EQ(dos.CopyRange(handle, 0, handle, 20, 20), 20u);
    EXPECT_EQ(dos.GetError(), 0);
    EXPECT_EQ(Get("O.BIN"), Model(Pattern(100), {{20, Pattern(20)}}));
    dos.Close(handle);
}

// The seam's faults, as on every call: fail, short, from a call on.
struct FaultCase {
    const char* name;
    const char* plan;
    FileCall call;
    uint32_t moved;
    int16_t error;
};

class PositionedFaults : public Positioned, public testing::WithParamInterface<FaultCase> {};

TEST_P(PositionedFaults, ReachThePositionedCalls)
{
    const FaultCase& c = GetParam();
    const std::string bytes = Pattern(100);
    Put("F.BIN", bytes);
    // Empty, so that after the copy it holds just the bytes that were moved.
    Put("D.BIN", "");
    const int16_t handle = OpenAt5("F.BIN");
    const int16_t other = dos.Open("D.BIN", kOpenReadWrite);
    ASSERT_TRUE(plan.Parse(c.plan));
    plan.Install();
    char buffer[100] = {};
    const std::string first(6, 'a');
    const std::string second(8, 'b');
    // 14 bytes in two places. The short write of 10 ends inside the second piece: all 6 of the
    // first, then 4 at 50 to 53.
    const FilePiece pieces[] = {{10, first.data(), 6}, {50, second.data(), 8}};
    uint32_t moved = 0;
    // Stays equal to the old bytes unless the call writes to F.BIN; reads and copies only take
    // from it.
    std::string expected = bytes;
    switch (c.call) {
    case FileCall::Read:
        moved = dos.ReadAt(handle, 20, buffer, 30);
        EXPECT_EQ(std::string(buffer, moved), bytes.substr(20, moved));
        break;
    case FileCall::Write:
        moved = dos.WriteGather(handle, pieces, 2);
        expected = Model(bytes, {{10, first}, {50, second}}, moved);
        break;
    case FileCall::Copy:
        moved = dos.CopyRange(handle, 30, other, 0, 40);
        EXPECT_EQ(Get("D.BIN"), bytes.substr(30, moved));
        break;
    default:
        FAIL() << "no such case";
    }
    EXPECT_EQ(moved, c.moved);
    EXPECT_EQ(dos.GetError(), c.error);
    EXPECT_EQ(Get("F.BIN"), expected);
    // The fault must have struck once; without this a plan that never matched could pass for a
    // call that failed by itself.
    EXPECT_EQ(plan.Injected(), 1u);
    EXPECT_EQ(KernelPosition(handle), 5);
    dos.Close(other);
    dos.Close(handle);
}

// A short read looks like the end of the file, but a short write or copy is a failure, though the
// bytes already moved are still reported. "any:1" counts calls of every kind, so it strikes the
// copy as the first one made after Install.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionedFaults,
    testing::Values(FaultCase{"ReadFails", "read:1", FileCall::Read, 0, kDosGeneralFailure},
                    FaultCase{"ReadShort", "read:1=short:7", FileCall::Read, 7, kDosHandleEof},
                    FaultCase{"WriteFails", "write:1=28", FileCall::Write, 0, kDosGeneralFailure},
                    FaultCase{"WriteShortInItsSecondStretch", "write:1=short:10", FileCall::Write, 10,
                              kDosGeneralFailure},
                    FaultCase{"WriteFromTheFirstOn", "write:1+=13", FileCall::Write, 0, kDosAccessDenied},
                    FaultCase{"CopyFails", "copy:1", FileCall::Copy, 0, kDosGeneralFailure},
                    FaultCase{"CopyShort", "copy:1=short:5", FileCall::Copy, 5, kDosGeneralFailure},
                    FaultCase{"AnyCall", "any:1", FileCall::Copy, 0, kDosGeneralFailure}),
    [](const testing::TestParamInfo<FaultCase>& p) { return p.param.name; });

// The process ends at the call, before it is made, and a pending break is
// taken first: both leave the file untouched.
struct EndCase {
    const char* name;
    uint32_t (*call)(int16_t handle);
};

class PositionedEnds : public Positioned, public testing::WithParamInterface<EndCase> {};

uint32_t EndRead(int16_t handle)
{
    char buffer[10];
    return dosFileHandler.ReadAt(handle, 0, buffer, 10);
}
uint32_t EndWrite(int16_t handle)
{
    return dosFileHandler.WriteAt(handle, 0, "zzzz", 4);
}
uint32_t EndCopy(int16_t handle)
{
    // Bytes 0 to 9 onto 50 to 59 don't overlap, so the copy would be valid and only the death or
    // the break can stop it.
    return dosFileHandler.CopyRange(handle, 0, handle, 50, 10);
}
uint32_t EndView(int16_t handle)
{
    FileView view;
    // View's result is converted so that it fits the table's signature.
    return static_cast<uint32_t>(dosFileHandler.View(handle, 0, 10, view));
}

int16_t ExitOnBreak()
{
    // Leaves at once, without exit handlers or destructors, so the declared result is never
    // produced.
    _exit(42);
}

TEST_P(PositionedEnds, DieAtTheCallAndTakeABreakFirst)
{
    Put("E.BIN", Pattern(100));
    const int16_t handle = OpenAt5("E.BIN");
    // The statement runs in a child process, so the plan installed there never reaches this one,
    // and the check of the file below still runs. A call that came back would fail the test.
    EXPECT_EXIT(
        {
            plan.Parse("any:1=die");
            plan.Install();
            GetParam().call(handle);
        },
        testing::ExitedWithCode(kFaultDeathStatus), "");
    EXPECT_EQ(Get("E.BIN"), Pattern(100));
    // raise comes back only after the signal handler has run, so the break is already waiting when
    // the call starts.
    EXPECT_EXIT(
        {
            BRK_Install(ExitOnBreak);
            raise(SIGINT);
            GetParam().call(handle);
        },
        testing::ExitedWithCode(42), "");
    EXPECT_EQ(Get("E.BIN"), Pattern(100));
    dos.Close(handle);
}

INSTANTIATE_TEST_SUITE_P(Calls, PositionedEnds,
                         testing::Values(EndCase{"ReadAt", EndRead}, EndCase{"WriteAt", EndWrite},
                                         EndCase{"CopyRange", EndCopy}, EndCase{"View", EndView}),
                         [](const testing::TestParamInfo<EndCase>& p) { return p.param.name; });

// The base file's positioned calls see its caches: collected bytes go out
// before, and a write ends the write-behind, whose idea of the end it spoils.
TEST_F(Positioned, TheBaseFileWritesCollectedBytesFirst)
{
    Put("B.BIN", "");
    BaseFile file;
    ASSERT_EQ(file.Open("B.BIN", kOpenReadWrite), 0);
    ASSERT_TRUE(file.BufferWrites(4096));
    // 10 bytes stay below the buffer's 4096 and are only collected. ReadAt must send them out
    // first, or it would find an empty file.
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    char buffer[4] = {};
    EXPECT_EQ(file.ReadAt(2, buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, 4), "2345");
    // Leaves zeros at 10 to 19 and moves the end to 22. The plain write after the seek must land
    // there and make 23 bytes, not go where the collected bytes had ended.
    EXPECT_EQ(file.WriteAt(20, "xy", 2), 2u);
    EXPECT_EQ(file.Seek(0, kSeekEnd), 22);
    EXPECT_EQ(file.Write("!", 1), 1u);
    file.Close();
    EXPECT_EQ(Get("B.BIN"), std::string("0123456789") + std::string(10, '\0') + "xy!");
}

} // namespace
