// A new file put in the place of an old one: in place whole, or the old one
// left as it was and no side file, on every way out but Keep.
#include "file/replacement.h"

#include "core/error.h"
#include "file/faultplan.h"
#include "tests/file/filetest.h"
#include "tests/support/process.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// The report's text is not what these tests look at.
void QuietReports()
{
    ASSERT_NE(std::freopen("/dev/null", "w", stdout), nullptr);
}

class Replacing : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        Put("OLD.FUN", "old");
        Put("OLD.FU$", "new");
    }
};

TEST_F(Replacing, PutInPlaceRenamesTheSideFileOverTheTarget)
{
    Replacement replacement(dosFileHandler, "OLD.FU$", "OLD.FUN");
    EXPECT_EQ(replacement.PutInPlace(), Replacement::Put::placed);
    EXPECT_EQ(Get("OLD.FUN"), "new");
    EXPECT_FALSE(Exists("OLD.FU$"));
}

TEST_F(Replacing, TheEndOfItsScopeRemovesASideFileNotPutInPlace)
{
    { Replacement replacement(dosFileHandler, "OLD.FU$", "OLD.FUN"); }
    EXPECT_FALSE(Exists("OLD.FU$"));
    EXPECT_EQ(Get("OLD.FUN"), "old");
}

TEST_F(Replacing, AKeptSideFileStays)
{
    { Replacement replacement(dosFileHandler, "OLD.FU$", "OLD.FUN"); replacement.Keep(); }
    EXPECT_EQ(Get("OLD.FU$"), "new");
    EXPECT_EQ(Get("OLD.FUN"), "old");
}

// The failed step, what PutInPlace says, and what is left once the
// replacement's scope ends.
struct FailedStep {
    const char* name;
    FileCall call;
    Replacement::Put put;
    const char* target;
    bool sideLeft;
};

class FailingStep : public Replacing, public testing::WithParamInterface<FailedStep> {};

TEST_P(FailingStep, LeavesTheTargetWholeOldOrNew)
{
    {
        Replacement replacement(dosFileHandler, "OLD.FU$", "OLD.FUN");
        FaultPlan plan;
        plan.FailNth(GetParam().call, 1);
        plan.Install();
        EXPECT_EQ(replacement.PutInPlace(), GetParam().put);
        plan.Uninstall();
    }
    EXPECT_EQ(Get("OLD.FUN"), GetParam().target);
    EXPECT_EQ(Exists("OLD.FU$"), GetParam().sideLeft);
}

INSTANTIATE_TEST_SUITE_P(Steps, FailingStep,
                         testing::Values(FailedStep{"Rename", FileCall::Rename, Replacement::Put::notRenamed, "old", false},
                                         FailedStep{"SyncFolder", FileCall::SyncFolder, Replacement::Put::notDurable,
                                                    "new", false}),
                         [](const testing::TestParamInfo<FailedStep>& p) { return std::string(p.param.name); });

// A fatal report runs the exit list, which removes every side file still
// the run's own, and only those.
TEST_F(Replacing, AFatalEndRemovesTheArmedSideFilesButNotAKeptOne)
{
    Put("OTHER.WAD", "old");
    Put("OTHER.WA~", "kept");
    Put("THIRD.WA$", "third");
    const int status = testsupport::RunInChild([] {
        QuietReports();
        Replacement first(dosFileHandler, "OLD.FU$", "OLD.FUN");
        Replacement kept(dosFileHandler, "OTHER.WA~", "OTHER.WAD");
        Replacement third(dosFileHandler, "THIRD.WA$", "THIRD.WAD");
        kept.Keep();
        ERR_Fatal("%s", "cut short");
    });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(Exists("OLD.FU$"));
    EXPECT_FALSE(Exists("THIRD.WA$"));
    EXPECT_EQ(Get("OTHER.WA~"), "kept");
    EXPECT_EQ(Get("OLD.FUN"), "old");
}

// Put in place, a side file is no longer the exit list's.
TEST_F(Replacing, AFatalEndAfterThePutLeavesTheNewFile)
{
    const int status = testsupport::RunInChild([this] {
        QuietReports();
        Replacement replacement(dosFileHandler, "OLD.FU$", "OLD.FUN");
        if (replacement.PutInPlace() == Replacement::Put::placed) {
            Put("OLD.FU$", "a file of the user's own");
        }
        ERR_Fatal("%s", "cut short");
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Get("OLD.FUN"), "new");
    EXPECT_EQ(Get("OLD.FU$"), "a file of the user's own");
}

} // namespace
