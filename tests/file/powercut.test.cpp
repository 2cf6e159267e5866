// The power cut of the fault seam: what was made durable stays, what was not
// is lost (all of it, or with a seed any part of it), names as well as data.
// Each case runs its calls in a child process, which the cut ends.
#include "file/faultplan.h"
#include "file/filehandler.h"
#include "tests/file/filetest.h"
#include "tests/support/process.h"

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

namespace {

class PowerCut : public InTempDir {
protected:
    // calls run under plan in a child, which ends by the cut: its status.
    static int InChild(FaultPlan& plan, const std::function<void()>& calls)
    {
        // The plan is installed only in the child, so this process can look at what is left. Most
        // cases set the cut at call 1000, which they never reach; it then falls in EndOfRun, after
        // all their calls. A plan without a cut lets the child end with 0.
        return testsupport::RunInChild([&] {
            plan.Install();
            calls();
            plan.EndOfRun();
        });
    }

    static int16_t OpenWrite(const char* path)
    {
        const int16_t handle = dosFileHandler.Open(path, kOpenReadWrite);
        EXPECT_EQ(dosFileHandler.GetError(), 0) << path;
        return handle;
    }

    static void WriteAt(int16_t handle, int32_t offset, const std::string& bytes)
    {
        EXPECT_EQ(dosFileHandler.WriteAt(handle, offset, bytes.data(), static_cast<uint32_t>(bytes.size())),
                  bytes.size());
    }
};

TEST_F(PowerCut, WritesSinceTheLastSyncAreLostAndSyncedOnesKept)
{
    Put("OLD.BIN", Pattern(100));
    FaultPlan plan;
    plan.PowerCutAt(1000);
    EXPECT_EQ(InChild(plan, [] {
                  const int16_t file = OpenWrite("OLD.BIN");
                  WriteAt(file, 0, "synced");
                  dosFileHandler.Sync(file);
                  // All that follows the sync is undone: the write inside the file, the one past
                  // its end, the one at the handle's position, and the truncation to 20. The file
                  // has its 100 bytes again, with only the first 6 changed.
                  WriteAt(file, 10, "lost");
                  WriteAt(file, 200, "past the end, lost");
                  char byte = 'w';
                  dosFileHandler.Seek(file, 50, kSeekStart);
                  dosFileHandler.Write(&byte, 1, file);
                  dosFileHandler.Truncate(file, 20);
              }),
              kFaultDeathStatus);
    EXPECT_EQ(Get("OLD.BIN"), "synced" + Pattern(100).substr(6));
}

TEST_F(PowerCut, NameChangesSinceTheFolderSyncAreUndone)
{
    Put("GONE.BIN", "deleted, back");
    Put("FROM.BIN", "renamed, back");
    Put("OVER.BIN", "replaced, back");
    Put("KEPT.BIN", "kept");
    FaultPlan plan;
    plan.PowerCutAt(1000);
    EXPECT_EQ(InChild(plan, [] {
                  const int16_t made = dosFileHandler.Create("SYNCED.BIN");
                  WriteAt(made, 0, "durable");
                  // Both syncs are needed: this one keeps the bytes, SyncFolder keeps the name.
                  dosFileHandler.Sync(made);
                  dosFileHandler.SyncFolder("SYNCED.BIN");
                  // Its data synced, its name not: it is not there.
                  const int16_t lost = dosFileHandler.Create("NEW.BIN");
                  WriteAt(lost, 0, "new");
                  dosFileHandler.Sync(lost);
                  dosFileHandler.Delete("GONE.BIN");
                  dosFileHandler.Rename("FROM.BIN", "TO.BIN");
                  // Undoing a replace brings back two files: the old OVER.BIN with its own bytes,
                  // and KEPT.BIN under its old name.
                  dosFileHandler.ReplaceFile("KEPT.BIN", "OVER.BIN");
                  dosFileHandler.CreateNewFile("EMPTY.BIN");
              }),
              kFaultDeathStatus);
    EXPECT_EQ(testsupport::FilesIn(dir.Path()),
              (std::set<std::string>{"FROM.BIN", "GONE.BIN", "KEPT.BIN", "OVER.BIN", "SYNCED.BIN"}));
    EXPECT_EQ(Get("SYNCED.BIN"), "durable");
    EXPECT_EQ(Get("GONE.BIN"), "deleted, back");
    EXPECT_EQ(Get("FROM.BIN"), "renamed, back");
    EXPECT_EQ(Get("OVER.BIN"), "replaced, back");
    EXPECT_EQ(Get("KEPT.BIN"), "kept");
}

TEST_F(PowerCut, AFileCreatedAndSyncedWithItsFolderButWrittenSinceHoldsItsSyncedBytes)
{
    FaultPlan plan;
    plan.PowerCutAt(1000);
    EXPECT_EQ(InChild(plan, [] {
                  const int16_t made = dosFileHandler.Create("JOURNAL.BIN");
                  // The name is made durable while the file is still empty. A later Sync of the
                  // file then keeps its bytes without another folder sync, so "header" stays and
                  // the bytes after it go.
                  dosFileHandler.SyncFolder("JOURNAL.BIN");
                  WriteAt(made, 0, "header");
                  dosFileHandler.Sync(made);
                  WriteAt(made, 6, " and more");
                  // A second create of the same name cuts the file: lost too.
                  dosFileHandler.Close(made);
                  dosFileHandler.Create("JOURNAL.BIN");
              }),
              kFaultDeathStatus);
    EXPECT_EQ(Get("JOURNAL.BIN"), "header");
}

TEST_F(PowerCut, TheCutFallsBeforeItsCallIsMade)
{
    Put("F.BIN", Pattern(10));
    FaultPlan plan;
    // Open, write, then the sync is the third call: it never runs.
    ASSERT_TRUE(plan.Parse("any:3=cut"));
    EXPECT_EQ(InChild(plan, [] {
                  const int16_t file = OpenWrite("F.BIN");
                  WriteAt(file, 0, "xyz");
                  dosFileHandler.Sync(file);
                  // Reached only if the sync was let through; the child would then end with 0
                  // instead of the cut's status.
                  _exit(0);
              }),
              kFaultDeathStatus);
    EXPECT_EQ(Get("F.BIN"), Pattern(10));

    FaultPlan later;
    // One call later: the sync, third in the row, is now done, so "xyz" stays, and the cut takes
    // the second write.
    ASSERT_TRUE(later.Parse("any:4=cut"));
    EXPECT_EQ(InChild(later, [] {
                  const int16_t file = OpenWrite("F.BIN");
                  WriteAt(file, 0, "xyz");
                  dosFileHandler.Sync(file);
                  WriteAt(file, 3, "lost");
              }),
              kFaultDeathStatus);
    EXPECT_EQ(Get("F.BIN"), "xyz" + Pattern(10).substr(3));
}

TEST_F(PowerCut, ASeedKeepsPagesAndNamesEachOnTheirOwn)
{
    constexpr size_t kPage = 4096;
    const std::string before = Pattern(3 * kPage, 1);
    // 100 bytes longer than before, so the new file has a short fourth page and its length can be
    // kept or lost too.
    const std::string after = Pattern(3 * kPage + 100, 7);
    std::set<std::string> outcomes;
    unsigned newNameKept = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        // Each seed starts from the same state, as the cut before may have left W.BIN mixed and
        // N.BIN there.
        Put("W.BIN", before);
        std::remove((dir / "N.BIN").c_str());
        FaultPlan plan;
        plan.PowerCutAt(1000, seed);
        ASSERT_EQ(InChild(plan, [&] {
                      const int16_t file = OpenWrite("W.BIN");
                      WriteAt(file, 0, after);
                      const int16_t made = dosFileHandler.Create("N.BIN");
                      WriteAt(made, 0, "n");
                      // Its bytes are synced but its folder is not, so only the name is open:
                      // either there is no N.BIN, or it holds "n".
                      dosFileHandler.Sync(made);
                  }),
                  kFaultDeathStatus);
        const std::string left = Get("W.BIN");
        // Each page the old one or the new one; the tail only with its page.
        ASSERT_TRUE(left.size() == before.size() || left.size() == after.size()) << seed;
        // One letter for each page, 'n' for new and 'o' for old, and a last 'n' when the longer
        // tail was kept: "onon" has new second and fourth pages.
        std::string pages;
        for (size_t page = 0; page < 3; ++page) {
            const std::string got = left.substr(page * kPage, kPage);
            ASSERT_TRUE(got == before.substr(page * kPage, kPage) || got == after.substr(page * kPage, kPage))
                << "seed " << seed << " page " << page;
            pages += got == after.substr(page * kPage, kPage) ? 'n' : 'o';
        }
        if (left.size() == after.size()) {
            EXPECT_EQ(left.substr(3 * kPage), after.substr(3 * kPage));
            pages += 'n';
        }
        outcomes.insert(pages);
        if (Exists("N.BIN")) {
            ++newNameKept;
            EXPECT_EQ(Get("N.BIN"), "n");
        }
    }
    // Out of order: some later page kept while an earlier one was lost.
    bool outOfOrder = false;
    for (const std::string& pages : outcomes) {
        // Looks for an 'n' after the first 'o': "onn" counts, "nno" does not. A model that only
        // ever lost the end of a write would fail here.
        const size_t lost = pages.find('o');
        outOfOrder |= lost != std::string::npos && pages.find('n', lost) != std::string::npos;
    }
    EXPECT_TRUE(outOfOrder);
    // Three pages and the tail, each kept or lost, allow 16 outcomes; 24 seeds must give at least
    // 4 of them, and must both keep and lose the new name.
    EXPECT_GE(outcomes.size(), 4u);
    EXPECT_GT(newNameKept, 0u);
    EXPECT_LT(newNameKept, 24u);
}

TEST_F(PowerCut, APlanWithoutACutLeavesEverythingAndParsesItsText)
{
    FaultPlan plan;
    // A cut is accepted only for "any" and for a single call, with a number as its seed if there
    // is a colon. A refused text must not leave a cut behind in the plan.
    EXPECT_FALSE(plan.Parse("write:3=cut"));
    EXPECT_FALSE(plan.Parse("any:3+=cut"));
    EXPECT_FALSE(plan.Parse("any:3=cut:"));
    EXPECT_FALSE(plan.Parse("any:3=cut:x"));
    EXPECT_FALSE(plan.ModelsPowerCut());
    EXPECT_TRUE(plan.Parse("any:3=cut:12"));
    EXPECT_TRUE(plan.ModelsPowerCut());

    // Nothing was synced here, yet the file stays: losing unsynced bytes belongs to the cut alone.
    FaultPlan none;
    EXPECT_EQ(InChild(none, [] {
                  const int16_t made = dosFileHandler.Create("STAYS.BIN");
                  WriteAt(made, 0, "stays");
              }),
              0);
    EXPECT_EQ(Get("STAYS.BIN"), "stays");
}

} // namespace
