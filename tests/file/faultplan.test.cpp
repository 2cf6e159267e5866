/*
 * Makes chosen file calls fail and checks what callers then see: the result, the DOS error code,
 * the bytes on disk and the plan's own counts. A test arms a FaultPlan by call kind and ordinal,
 * or by text, and then installs it. From there dosFileHandler consults it for calls made directly
 * and for those a BaseFile passes on. The installed plan is shared state, reached through
 * activeFaultPlan, and its counting runs from Install to Uninstall or to the plan's destruction.
 * One test replays a small run once per counted call, failing a different call each time.
 */
#include "file/basefile.h"
#include "file/faultplan.h"
#include "file/recordinghandler.h"
#include "tests/file/filetest.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <vector>

namespace {

class Faults : public InTempDir {
protected:
    // Destroyed before the InTempDir base, and a plan uninstalls itself when it goes, so a test
    // may end with it still installed.
    FaultPlan plan;
};

TEST_F(Faults, TheNthCallOfAKindFailsAndOnlyThatOne)
{
    Put("R.BIN", Pattern(30));
    plan.FailNth(FileCall::Read, 2);
    plan.Install();
    BaseFile file;
    ASSERT_EQ(file.Open("R.BIN", 0), 0);
    // The reads go straight to the handler rather than through file.Read, so that GetError can be
    // checked after each one.
    char buffer[10];
    EXPECT_EQ(dosFileHandler.Read(buffer, 10, file.handle), 10);
    EXPECT_EQ(dosFileHandler.GetError(), 0);
    EXPECT_EQ(dosFileHandler.Read(buffer, 10, file.handle), 0);
    EXPECT_EQ(dosFileHandler.GetError(), kDosGeneralFailure);
    // The failed read moved nothing.
    EXPECT_EQ(dosFileHandler.Read(buffer, 10, file.handle), 10);
    // The first read took bytes 0 to 9, so this one must give 10 to 19; had the failed read moved
    // the position, it would give 20 to 29.
    EXPECT_EQ(std::string(buffer, 10), Pattern(30).substr(10, 10));
    // A failed call is counted too, so ordinals refer to calls attempted, not to calls that
    // succeeded.
    EXPECT_EQ(plan.Count(FileCall::Read), 3u);
    EXPECT_EQ(plan.Injected(), 1u);
}

TEST_F(Faults, FromTheNthOnEveryCallOfTheKindFails)
{
    plan.FailFrom(FileCall::Write, 2);
    plan.Install();
    BaseFile file;
    // W.BIN does not exist yet; opening with mode 2 creates it.
    ASSERT_EQ(file.Open("W.BIN", 2), 0);
    EXPECT_EQ(file.Write("abc", 3), 3u);
    EXPECT_EQ(file.Write("def", 3), 0u);
    EXPECT_EQ(file.Write("ghi", 3), 0u);
    // The base file sees a failed write only in the count.
    EXPECT_EQ(file.status, 0);
    file.Close();
    EXPECT_EQ(Get("W.BIN"), "abc");
}

TEST_F(Faults, AShortWriteStoresWhatItKeepsAndFails)
{
    plan.ShortWrite(2, 10);
    plan.Install();
    BaseFile file;
    ASSERT_EQ(file.Open("SHORT.BIN", 2), 0);
    const std::string bytes = Pattern(100);
    EXPECT_EQ(file.Write(bytes.data(), 100), 100u);
    EXPECT_EQ(file.Write(bytes.data(), 100), 10u);
    EXPECT_NE(file.RefreshStatus(), 0) << "a short write shows as an error";
    // A short write must not look like reaching the end of the file, which is the status a short
    // read gives.
    EXPECT_NE(file.status, kDosHandleEof);
    // 110 bytes in all: the full first write, then the 10 bytes the second one kept.
    EXPECT_EQ(Get("SHORT.BIN"), bytes + bytes.substr(0, 10));
}

TEST_F(Faults, AShortReadDeliversWhatItKeepsWith38)
{
    Put("R.BIN", Pattern(100));
    plan.ShortRead(1, 7);
    plan.Install();
    BaseFile file;
    ASSERT_EQ(file.Open("R.BIN", 0), 0);
    char buffer[100];
    EXPECT_EQ(file.Read(buffer, 100), 7u);
    EXPECT_EQ(file.RefreshStatus(), kDosHandleEof);
}

// hostError is the errno value to inject and code the DOS error it must become. For Exists the
// test expects no error at all, whatever code holds.
struct MappingCase {
    FileCall call;
    int hostError;
    int16_t code;
};

class FaultMapping : public Faults, public testing::WithParamInterface<MappingCase> {};

TEST_P(FaultMapping, AnInjectedHostErrorGivesItsDosCode)
{
    const MappingCase& c = GetParam();
    Put("M.BIN", "abc");
    plan.FailNth(c.call, 1, c.hostError);
    plan.Install();
    char buffer[3];
    // No call here is expected to return -1, so a kind without a case in the switch fails the
    // check for 0 below.
    int32_t result = -1;
    switch (c.call) {
    case FileCall::Open:
        result = dosFileHandler.Open("M.BIN", 0);
        break;
    case FileCall::Create:
        result = dosFileHandler.Create("M.BIN");
        break;
    case FileCall::Read:
        // Handle 3 is never opened by this test. The injected error has to be the one reported,
        // not what the host would say about that handle.
        result = dosFileHandler.Read(buffer, 3, 3);
        break;
    case FileCall::Write:
        result = dosFileHandler.Write(buffer, 3, 3);
        break;
    case FileCall::Seek:
        result = dosFileHandler.Seek(3, 0, 2);
        break;
    case FileCall::Close:
        result = dosFileHandler.Close(3);
        break;
    case FileCall::Delete:
        result = dosFileHandler.Delete("M.BIN");
        break;
    case FileCall::Rename:
        // The one call whose result is its error code.
        EXPECT_EQ(dosFileHandler.Rename("M.BIN", "N.BIN"), c.code);
        result = 0;
        break;
    case FileCall::Exists:
        result = dosFileHandler.FileExists("M.BIN");
        break;
    case FileCall::Sync:
        result = dosFileHandler.Sync(3);
        break;
    case FileCall::Truncate:
        result = dosFileHandler.Truncate(3, 0);
        break;
    case FileCall::Copy:
        result = static_cast<int32_t>(dosFileHandler.CopyRange(3, 0, 3, 10, 3));
        break;
    case FileCall::SyncFolder:
        result = dosFileHandler.SyncFolder("M.BIN");
        break;
    }
    EXPECT_EQ(result, 0);
    // A failing existence check just answers 0, the same as for a missing file, and leaves no
    // error behind.
    EXPECT_EQ(dosFileHandler.GetError(), c.call == FileCall::Exists ? 0 : c.code);
    // The file was not touched.
    EXPECT_EQ(Get("M.BIN"), "abc");
    // Shows that the failure came from the plan and not from the call failing by itself.
    EXPECT_EQ(plan.Injected(), 1u);
}

// Several host errors share one DOS code: EACCES, EPERM and EROFS all become access denied, and
// those without a closer match become the general failure. The cases have no name generator, so
// they are named by position, and a row inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Codes, FaultMapping,
    testing::Values(MappingCase{FileCall::Open, ENOENT, kDosFileNotFound},
                    MappingCase{FileCall::Open, ENOTDIR, kDosPathNotFound},
                    MappingCase{FileCall::Open, EMFILE, kDosTooManyOpenFiles},
                    MappingCase{FileCall::Open, ENFILE, kDosTooManyOpenFiles},
                    MappingCase{FileCall::Open, EACCES, kDosAccessDenied},
                    MappingCase{FileCall::Create, EROFS, kDosAccessDenied},
                    MappingCase{FileCall::Create, EPERM, kDosAccessDenied},
                    MappingCase{FileCall::Read, EBADF, kDosInvalidHandle},
                    MappingCase{FileCall::Read, EIO, kDosGeneralFailure},
                    MappingCase{FileCall::Write, ENOSPC, kDosGeneralFailure},
                    MappingCase{FileCall::Seek, EINVAL, kDosGeneralFailure},
                    MappingCase{FileCall::Close, EIO, kDosGeneralFailure},
                    MappingCase{FileCall::Delete, EACCES, kDosAccessDenied},
                    MappingCase{FileCall::Rename, EXDEV, kDosGeneralFailure},
                    MappingCase{FileCall::Exists, EIO, 0},
                    MappingCase{FileCall::Sync, EIO, kDosGeneralFailure},
                    MappingCase{FileCall::Truncate, EFBIG, kDosGeneralFailure},
                    MappingCase{FileCall::Copy, EACCES, kDosAccessDenied},
                    MappingCase{FileCall::SyncFolder, EIO, kDosGeneralFailure}));

// The later whole-run tests first count every call of a run, then fail each
// in turn; the plan must reach file objects that open through dosFileHandler.
// This run stops at the first failure it sees, so no report ends the test.
void SmallRun()
{
    BaseFile source;
    if (source.Open("SRC.BIN", 0, 0, &dosFileHandler) != 0) {
        return;
    }
    BaseFile target;
    if (target.Open("DST.BIN", 2) != 0) {
        return;
    }
    // Zeroed so that the write below has defined bytes even when the read fails.
    char buffer[64] = {};
    // From here on results are ignored: only a failed open ends the run early.
    source.Read(buffer, sizeof buffer);
    target.Write(buffer, sizeof buffer);
    // Source bytes 0 to 31 and target bytes 8 to 39 overlap, so the copy must behave as if the
    // source were read in full before anything is stored.
    target.CopyRange(0, 8, 32);
    target.Sync();
    dosFileHandler.FileExists("DST.BIN");
}

TEST_F(Faults, EveryCallOfAWholeRunCanBeFailedInTurn)
{
    Put("SRC.BIN", Pattern(64));
    plan.Install();
    SmallRun();
    plan.Uninstall();
    const uint32_t total = plan.Total();
    const std::vector<FileCall> baseline = plan.Calls();
    ASSERT_EQ(baseline.size(), total);
    uint32_t sum = 0;
    for (int kind = 0; kind < kFileCallKinds; ++kind) {
        sum += plan.Count(static_cast<FileCall>(kind));
    }
    EXPECT_EQ(sum, total);
    EXPECT_EQ(plan.Count(FileCall::Exists), 1u);
    EXPECT_EQ(plan.Count(FileCall::Create), 1u);
    // Keeps the loop below from passing with hardly any calls to fail.
    ASSERT_GE(total, 15u);
    // Bytes 0 to 7 stay, 8 to 39 hold the copied 32, and 40 to 63 are as first written.
    EXPECT_EQ(Get("DST.BIN"), Pattern(8) + Pattern(32) + Pattern(64).substr(40));

    for (uint32_t n = 1; n <= total; ++n) {
        // Each run must start without DST.BIN, as the baseline did, or it would skip the create
        // and its calls would no longer line up. This removal bypasses dosFileHandler, so no plan
        // counts it.
        std::remove((dir / "DST.BIN").c_str());
        // A fresh plan for each n starts its counts at zero and uninstalls itself at the end of
        // the pass.
        FaultPlan one;
        one.FailNthOfAll(n);
        one.Install();
        SmallRun();
        EXPECT_EQ(one.Injected(), 1u) << "call " << n;
        // The run went the same way up to the failed call.
        ASSERT_GE(one.Calls().size(), n);
        // The first n calls are compared, the failed one included. The size check before it keeps
        // std::equal from reading past the end of the shorter list.
        EXPECT_TRUE(std::equal(baseline.begin(), baseline.begin() + n, one.Calls().begin()))
            << "call " << n << " (" << FileCallName(baseline[n - 1]) << ")";
    }
    EXPECT_EQ(activeFaultPlan, nullptr);
}

TEST_F(Faults, CountsStartAtInstallAndAnUninstalledPlanSeesNothing)
{
    Put("A.BIN", "a");
    EXPECT_EQ(dosFileHandler.FileExists("A.BIN"), 1);
    plan.FailFromOfAll(1);
    // Neither the call made before arming nor the arming itself counts.
    EXPECT_EQ(plan.Total(), 0u);
    plan.Install();
    EXPECT_EQ(dosFileHandler.FileExists("A.BIN"), 0);
    plan.Uninstall();
    EXPECT_EQ(dosFileHandler.FileExists("A.BIN"), 1);
    EXPECT_EQ(plan.Total(), 1u);
    {
        FaultPlan scoped;
        scoped.Install();
    }
    EXPECT_EQ(activeFaultPlan, nullptr) << "a plan that goes uninstalls itself";
}

TEST_F(Faults, ACopyBufferThatCannotBeHadAtAllIsLeftToTheReport)
{
    plan.LimitCopyBuffer(1);
    EXPECT_TRUE(plan.AllowCopyBuffer(1));
    // The limit is inclusive: with a limit of 1, a size of 1 is allowed and 2 is refused. The plan
    // answers this without being installed.
    EXPECT_FALSE(plan.AllowCopyBuffer(2));
}

struct ParseCase {
    const char* text;
    bool valid;
};

// Needs no temporary folder, since parsing alone makes no file calls here.
class FaultParse : public testing::TestWithParam<ParseCase> {};

TEST_P(FaultParse, AcceptsOnlyWellFormedPlans)
{
    FaultPlan plan;
    EXPECT_EQ(plan.Parse(GetParam().text), GetParam().valid);
}

// An item is a kind or "any", a colon and an ordinal from 1, then an optional "+" for every later
// call as well, then an optional "=" with a nonzero error number, "die" or "short:" and a byte
// count. Short is refused for open and for any. Commas separate items, a trailing one is an error,
// and an empty text is a valid plan.
INSTANTIATE_TEST_SUITE_P(Texts, FaultParse,
                         testing::Values(ParseCase{"", true}, ParseCase{"write:3", true},
                                         ParseCase{"read:2+", true}, ParseCase{"any:17", true},
                                         ParseCase{"any:4+=28", true}, ParseCase{"write:4=short:10", true},
                                         ParseCase{"open:1=13,close:2", true}, ParseCase{"exists:1", true},
                                         ParseCase{"write", false}, ParseCase{"write:", false},
                                         ParseCase{"write:0", false}, ParseCase{"write:x", false},
                                         ParseCase{"writes:1", false}, ParseCase{"open:1=short:3", false},
                                         ParseCase{"any:1=short:3", false}, ParseCase{"read:1=short:70000", false},
                                         ParseCase{"open:1=0", false}, ParseCase{"open:1=", false},
                                         ParseCase{"open:1,", false}, ParseCase{"open:-1", false},
                                         ParseCase{"any:9=die", true}, ParseCase{"sync:1", true},
                                         ParseCase{"truncate:2+", true}, ParseCase{"any:1=dies", false}));

TEST_F(Faults, AParsedPlanActsAsTheBuiltOne)
{
    Put("P.BIN", Pattern(50));
    ASSERT_TRUE(plan.Parse("open:2=2,read:1=short:5,write:1=short:3"));
    // The first item of this text is well formed; had it been kept, the very first open below
    // would fail as well.
    ASSERT_FALSE(plan.Parse("open:1,bogus:1")) << "a bad text adds nothing";
    plan.Install();
    BaseFile file;
    // The first open is the probe of mode 2; the second fails with ENOENT.
    EXPECT_EQ(file.Open("P.BIN", 2), kDosFileNotFound);
    EXPECT_EQ(file.Open("P.BIN", 2), 0);
    char buffer[50];
    EXPECT_EQ(file.Read(buffer, 50), 5u);
    EXPECT_EQ(file.Write("abcdef", 6), 3u);
    // One each for the open, the read and the write.
    EXPECT_EQ(plan.Injected(), 3u);
}

} // namespace
