// Behaviour that ends or shapes a whole process: fatal reports, closed
// standard streams, resource limits and the break key.
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <string>

using testsupport::DriverPath;
using testsupport::ReadFileBytes;
using testsupport::RunOptions;
using testsupport::RunProcess;
using testsupport::TempDir;

namespace {

// Starts the driver as a process of its own, since the scenarios end it or change its limits and
// streams. THERE.WAD is written anew each time, so a test can tell by "there" whether it was
// touched. options is a copy, so setting its folder does not change the caller's.
testsupport::ProcessResult RunDriver(const TempDir& dir, const char* driver, const std::string& scenario,
                                     RunOptions options = {})
{
    testsupport::WriteFileBytes(dir / "THERE.WAD", "there");
    options.workDir = dir.Path();
    return RunProcess({DriverPath(driver), scenario}, options);
}

struct ReportCase {
    const char* scenario;
    std::string reason;
};

// The first 255 characters of the driver's "./././...THERE.WAD".
std::string LongShown()
{
    std::string shown;
    // 127 times two characters is 254, and the last dot makes 255. The cut falls inside the last
    // "./", before the file's own name is reached.
    for (int i = 0; i < 127; ++i) {
        shown += "./";
    }
    return shown + ".";
}

class BaseFileReport : public testing::TestWithParam<ReportCase> {};

TEST_P(BaseFileReport, EndsWithTheReportNamingTheFile)
{
    TempDir dir;
    auto result = RunDriver(dir, "file_basefile", GetParam().scenario);
    // A fatal report is an ordinary exit with status 1, not a death by signal.
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, std::string("\nError...\nReason:") + GetParam().reason + "\n");
    EXPECT_EQ(result.err.find("returned"), std::string::npos);
    // Whatever failed, the file that was there must keep its bytes, even where the report is about
    // a write.
    EXPECT_EQ(ReadFileBytes(dir / "THERE.WAD"), "there");
}

// Names appear as the caller gave them, with their backslash, slash or lower case, and "-" stands
// where no name was set. The longest is cut to 255 characters.
INSTANTIATE_TEST_SUITE_P(
    Reports, BaseFileReport,
    testing::Values(ReportCase{"read-unopened", "Filename: - Error:Read Error"},
                    ReportCase{"read-zero-unopened", "Filename: - Error:Read Error"},
                    ReportCase{"write-closed", "Filename:THERE.WAD - Error:Write Error"},
                    // A file that never opened says why, whatever is done with it.
                    ReportCase{"write-mode1-missing", "Filename:NONE.WAD - Error:File does not exist"},
                    ReportCase{"read-in-error", "Filename:THERE.WAD - Error:Read Error"},
                    ReportCase{"mode0-missing", "Filename:NONE.WAD - Error:File does not exist"},
                    ReportCase{"constructed-missing", "Filename:NODIR\\NONE.WAD - Error:Path not found"},
                    ReportCase{"read-directory", "Filename:GAMES - Error:Is a directory"},
                    ReportCase{"read-write-directory", "Filename:games - Error:Is a directory"},
                    ReportCase{"create-in-missing-folder", "Filename:NODIR/NEW.WAD - Error:Path not found"},
                    ReportCase{"open-denied", "Filename:THERE.WAD - Error:Access denied"},
                    // The name is shown, never taken as a format.
                    ReportCase{"no-handler", "Filename:NEW%s%d.WAD - Error:Invalid file handler"},
                    ReportCase{"long-mode0", "Filename:" + LongShown() + " - Error:Path not found"},
                    ReportCase{"copy-oom", "Out of Memory"}),
    [](const testing::TestParamInfo<ReportCase>& p) {
        std::string name = p.param.scenario;
        // GoogleTest allows only letters, digits and underscores in these names, so
        // "read-in-error" becomes "read_in_error".
        for (char& ch : name) {
            if (ch == '-') {
                ch = '_';
            }
        }
        return name;
    });

TEST(BaseFileReport, ModeOneOfAMissingFileIsSilentUntilTheWrite)
{
    TempDir dir;
    auto result = RunDriver(dir, "file_basefile", "write-mode1-missing");
    // This looks at the other stream: the report goes to standard output, while standard error
    // holds just the status line, and the missing file must not have been created.
    EXPECT_EQ(result.err, "status 2\n");
    EXPECT_FALSE(testsupport::PathExists(dir / "NONE.WAD"));
}

TEST(BaseFileReport, NoHandlerCreatesNothing)
{
    TempDir dir;
    RunDriver(dir, "file_basefile", "no-handler");
    EXPECT_FALSE(testsupport::PathExists(dir / "NEW%s%d.WAD"));
}

TEST(DosHandlerProcess, AHandleIsNeverZeroWhenStandardInputIsClosed)
{
    TempDir dir;
    RunOptions options;
    // With descriptor 0 free, the system would give it to the next file opened, as it hands out
    // the lowest free number. The handler uses 0 for failure, so it must pass on a number of 3 or
    // more.
    options.closedInput = true;
    auto result = RunDriver(dir, "file_handler", "handle", options);
    EXPECT_EQ(result.status, 0);
    int handle = 0;
    // A value the driver should not print, so the check below can't pass on a variable that was
    // never filled.
    int error = -1;
    ASSERT_EQ(std::sscanf(result.err.c_str(), "handle %d error %d", &handle, &error), 2) << result.err;
    EXPECT_GE(handle, 3);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadFileBytes(dir / "NEW.WAD"), "data");
}

TEST(DosHandlerProcess, AFileNeverBecomesStandardOutput)
{
    TempDir dir;
    // The same for descriptor 1: a file that took it would receive whatever the process prints, so
    // THERE.WAD must still read "there".
    auto result = RunDriver(dir, "file_handler", "close-stdout-then-open");
    EXPECT_EQ(result.status, 0);
    int handle = 0;
    int error = -1;
    ASSERT_EQ(std::sscanf(result.err.c_str(), "handle %d error %d", &handle, &error), 2) << result.err;
    EXPECT_GE(handle, 3);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadFileBytes(dir / "THERE.WAD"), "there");
}

TEST(DosHandlerProcess, RunningOutOfDescriptorsIsTooManyOpenFiles)
{
    TempDir dir;
    auto result = RunDriver(dir, "file_handler", "too-many-open");
    EXPECT_EQ(result.status, 0);
    // 4 is the DOS error for too many open files.
    EXPECT_EQ(result.err, "error 4\n");
}

TEST(DosHandlerProcess, AWriteCutShortByTheSystemIsAFailure)
{
    TempDir dir;
    // The write that hits the limit stores 100 bytes and still reports an error; the next one
    // stores nothing and fails too. A caller must therefore look at the error and not only at the
    // count.
    auto result = RunDriver(dir, "file_handler", "file-size-limit");
    EXPECT_EQ(result.status, 0);
    unsigned stored = 0;
    // Starts at 9 because 0 is the expected answer; the two errors start at 0 because theirs must
    // not be 0.
    unsigned more = 9;
    int error = 0;
    int moreError = 0;
    ASSERT_EQ(std::sscanf(result.err.c_str(), "stored %u error %d more %u error %d", &stored, &error, &more,
                          &moreError),
              4)
        << result.err;
    EXPECT_EQ(stored, 100u);
    EXPECT_NE(error, 0);
    EXPECT_NE(error, 38) << "38 is only for reads";
    EXPECT_EQ(more, 0u);
    EXPECT_NE(moreError, 0);
    EXPECT_EQ(ReadFileBytes(dir / "BIG.WAD").size(), 100u);
}

class BreakAtFileCall : public testing::TestWithParam<const char*> {};

TEST_P(BreakAtFileCall, EndsInUserAbortBeforeTheCallIsMade)
{
    TempDir dir;
    // The parameter names the call the break is waiting for, as in "break-open". The end must be
    // the same for each of them, including those that change nothing on disk.
    auto result = RunDriver(dir, "file_handler", std::string("break-") + GetParam());
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.out, "\nError...\nReason:User Abort\n");
    // The abort shows on standard output alone.
    EXPECT_EQ(result.err, "");
    // Nothing was deleted, renamed, created or written.
    EXPECT_EQ(ReadFileBytes(dir / "THERE.WAD"), "there");
    EXPECT_FALSE(testsupport::PathExists(dir / "NEW.WAD"));
    EXPECT_FALSE(testsupport::PathExists(dir / "MOVED.WAD"));
}

INSTANTIATE_TEST_SUITE_P(Calls, BreakAtFileCall,
                         testing::Values("open", "create", "close", "delete", "read", "write", "seek",
                                         "rename", "exists"));

} // namespace
