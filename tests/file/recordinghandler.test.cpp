// The path services go through the handler like every other call: a
// recorder sees each one, passes it on, and the fault seam still fails it.
#include "file/faultplan.h"
#include "file/recordinghandler.h"
#include "tests/file/filetest.h"

#include <gtest/gtest.h>
#include <string>

namespace {
// One path service call and the single log entry it must leave. kind, service, path, newPath and
// result are each compared with that entry, and result is also what the call itself must return.
struct ServiceCase {
    const char* name;
    FileCall kind;
    const char* service;
    const char* path;
    // Empty for a service that takes one path. For SameFile it is the second path of the
    // comparison.
    const char* newPath;
    int32_t result;
    // The call, made through handler.
    int32_t (*call)(FileHandler& handler);
    // What the working folder holds after it, had it reached the host.
    bool (*reachedHost)();
};

class RecordedService : public InTempDir, public testing::WithParamInterface<ServiceCase> {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        // Both files have lower case names while the cases ask for OLD.WAD and NEW.WA$, so on a
        // host that tells case apart the expected results also need the lookup to find a name
        // written in another case.
        Put("old.wad", "old");
        Put("new.wa$", "new");
    }
};

// The test's folder is the working one.
bool Here(const char* name)
{
    return testsupport::PathExists(name);
}

std::string Bytes(const char* name)
{
    return testsupport::ReadFileBytes(name);
}

// The lambdas capture nothing, which is what lets them convert to plain function pointers. A pure
// query leaves no trace in the folder, so its reachedHost is just true and its result alone has to
// show that it was passed on.
const ServiceCase kServices[] = {
    {"CreateNewFile", FileCall::Create, "CreateNewFile", "MADE.WA#", "", 0,
     [](FileHandler& h) { return int32_t{h.CreateNewFile("MADE.WA#")}; },
     [] { return Here("MADE.WA#"); }},
    {"CreateNewFileOfATakenName", FileCall::Create, "CreateNewFile", "OLD.WAD", "", kDosFileExists,
     [](FileHandler& h) { return int32_t{h.CreateNewFile("OLD.WAD")}; },
     [] { return Bytes("old.wad") == "old"; }},
    {"ReplaceFile", FileCall::Rename, "ReplaceFile", "NEW.WA$", "OLD.WAD", 0,
     [](FileHandler& h) { return int32_t{h.ReplaceFile("NEW.WA$", "OLD.WAD")}; },
     [] { return !Here("new.wa$") && Bytes("old.wad") == "new"; }},
    {"FileExists", FileCall::Exists, "FileExists", "OLD.WAD", "", 1,
     [](FileHandler& h) { return int32_t{h.FileExists("OLD.WAD")}; }, [] { return true; }},
    {"FileExistsOfAMissingOne", FileCall::Exists, "FileExists", "GONE.WAD", "", 0,
     [](FileHandler& h) { return int32_t{h.FileExists("GONE.WAD")}; }, [] { return true; }},
    {"PathError", FileCall::Exists, "PathError", "NODIR/GONE.WAD", "", kDosPathNotFound,
     [](FileHandler& h) { return int32_t{h.PathError("NODIR/GONE.WAD")}; }, [] { return true; }},
    {"SameFile", FileCall::Exists, "SameFile", "OLD.WAD", "old.wad", 1,
     [](FileHandler& h) { return int32_t{h.SameFile("OLD.WAD", "old.wad")}; }, [] { return true; }},
    {"SameFileOfTwoFiles", FileCall::Exists, "SameFile", "OLD.WAD", "NEW.WA$", 0,
     [](FileHandler& h) { return int32_t{h.SameFile("OLD.WAD", "NEW.WA$")}; }, [] { return true; }},
};
} // namespace

TEST_P(RecordedService, IsLoggedUnderItsCallAndPassedOn)
{
    const ServiceCase& c = GetParam();
    RecordingHandler recording;
    EXPECT_EQ(c.call(recording), c.result);
    // Exactly one entry: a service that does its work through another must not be logged twice.
    // The assertion also keeps log[0] from being read on an empty log.
    ASSERT_EQ(recording.log.size(), 1u);
    const RecordedCall& logged = recording.log[0];
    EXPECT_EQ(logged.call, c.kind);
    EXPECT_EQ(logged.service, c.service);
    EXPECT_EQ(logged.path, c.path);
    EXPECT_EQ(logged.newPath, c.newPath);
    EXPECT_EQ(logged.result, c.result);
    EXPECT_TRUE(c.reachedHost());
    lastError = 0;
}

INSTANTIATE_TEST_SUITE_P(Services, RecordedService, testing::ValuesIn(kServices),
                         [](const testing::TestParamInfo<ServiceCase>& param) { return std::string(param.param.name); });

class RecordedLookup : public InTempDir {};

TEST_F(RecordedLookup, AnAbsolutePathIsLoggedAndIsTheInnerHandlersOwn)
{
    RecordingHandler recording;
    const std::string absolute = recording.AbsolutePath("SUB/FILE.WAD");
    // The folder SUB is not made here, so the path has to be answered without its existing.
    EXPECT_EQ(absolute, dosFileHandler.AbsolutePath("SUB/FILE.WAD"));
    EXPECT_EQ(absolute.front(), '/');
    ASSERT_EQ(recording.log.size(), 1u);
    EXPECT_EQ(recording.log[0].service, "AbsolutePath");
    EXPECT_EQ(recording.log[0].path, "SUB/FILE.WAD");
}

// The plan and the recorder must each count one Rename: the recorder logs the call, the fault
// fails it underneath, and the error comes back through the recorder as the logged result.
TEST_F(RecordedLookup, AReplaceFileThroughARecorderIsFailedByTheFaultSeam)
{
    Put("old.wad", "old");
    Put("new.wa$", "new");
    RecordingHandler recording;
    FaultPlan plan;
    // No error number is chosen, so the checks ask only for a nonzero result and for a log that
    // agrees with lastError.
    plan.FailNth(FileCall::Rename, 1);
    plan.Install();
    EXPECT_NE(recording.ReplaceFile("NEW.WA$", "OLD.WAD"), 0);
    EXPECT_NE(lastError, 0);
    EXPECT_EQ(plan.Count(FileCall::Rename), 1u);
    EXPECT_EQ(Get("old.wad"), "old");
    EXPECT_EQ(Get("new.wa$"), "new");
    ASSERT_EQ(recording.Count(FileCall::Rename), 1u);
    EXPECT_EQ(recording.log[0].result, lastError);
    lastError = 0;
}
