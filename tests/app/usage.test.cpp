// --help, -h and --version: answered on standard output before the screen
// or any file is touched; --make and --restore pick their modes, any other
// first argument beginning with "-" is refused, and the rest still start the
// installer.
#include "tests/app/scenario.h"
#include "tests/screen/tmuxpane.h"
#include "tests/support/process.h"
#include "tests/support/wait.h"

#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace apptest;
using screentest::Quote;
using screentest::TmuxPane;
using testsupport::ProcessResult;

namespace {

// Gives each test a fresh directory holding a DOOM.WAD and a VORTALIS.FUN that an install would
// accept. Copies of both contents stay in the fixture, so a test can tell afterwards whether the
// program changed either file.
class Arguments : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        doom = MakeWad({{"A", "aaaa"}, {"B", "bbbbbbbb"}});
        patchSet = MakeFlex({MakeFrameTable({{"B", 1, 1}}), "BBBB"});
        Put("DOOM.WAD", doom);
        Put("VORTALIS.FUN", patchSet);
    }

    // The program runs inside the temporary directory, so the plain file names it opens are the
    // ones SetUp put there; keys is the input handed to it.
    ProcessResult Run(const std::vector<std::string>& args, const std::string& keys) const
    {
        return RunProgramIn(dir.Path(), args, keys);
    }

    // A missing BACKUP.WAD counts as proof too: a completed install leaves one, as
    // AnInstallStillRunsWithNoArgument checks.
    void ExpectFilesUntouched() const
    {
        EXPECT_EQ(Get("DOOM.WAD"), doom);
        EXPECT_EQ(Get("VORTALIS.FUN"), patchSet);
        EXPECT_FALSE(Exists("BACKUP.WAD"));
    }

    std::string doom;
    std::string patchSet;
};

struct InfoCase {
    std::vector<std::string> args;
    std::vector<std::string> shown; // each must be in the output
};

// GoogleTest finds this overload by the type of its argument and uses it to describe a failing
// case: {"--help", "M"} prints as "--help" "M", each argument in quotes.
void PrintTo(const InfoCase& c, std::ostream* out)
{
    for (const std::string& arg : c.args) {
        *out << '"' << arg << "\" ";
    }
}

// Each piece is searched for by itself, so their order in the text is not checked. A newline
// inside a piece ties it to a line's start or end: the status 0 line must directly follow its
// heading.
const std::vector<std::string> kUsage = {
    "Usage: vortalis [M | R]\n",
    "normal mode: install VORTALIS.FUN into DOOM.WAD",
    "  vortalis M      make mode: build VORTALIS.FUN from DOOM.WAD and VORTALIS.CFG",
    "  vortalis R      restore mode: put BACKUP.WAD's originals back into DOOM.WAD",
    "a refused restore among them",
    "-h, --help", "--version",
    "Up, Down", "Enter", "Esc", "Backspace", "Ctrl-C, Ctrl-\\", "Ctrl-Z",
    "DOOM.WAD", "VORTALIS.FUN", "BACKUP.WAD", "VORTALIS.CFG",
    "Exit status:\n  0  ", "\n  1  a fatal error",
};

// Arguments already brings GoogleTest's Test base, so the parameter comes through
// WithParamInterface; TestWithParam would bring that base a second time.
class InfoOption : public Arguments, public testing::WithParamInterface<InfoCase> {};

TEST_P(InfoOption, AnswersOnStandardOutputAloneWithStatusZero)
{
    const InfoCase& c = GetParam();
    // The keys of an install: an installer started by mistake would do it.
    const ProcessResult result = Run(c.args, kInstallKeys);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    for (const std::string& text : c.shown) {
        EXPECT_NE(result.out.find(text), std::string::npos) << "missing: " << text << "\n" << result.out;
    }
    // One escape byte would mean that the screen code had begun to draw.
    EXPECT_EQ(result.out.find('\033'), std::string::npos) << result.out;
    EXPECT_EQ(result.out.back(), '\n');
    // The limit is in bytes: a line of 79 passes and one of 80 fails.
    for (const std::string& line : screentest::Lines(result.out)) {
        EXPECT_LE(line.size(), 79u) << line;
    }
    ExpectFilesUntouched();
}

// The first argument decides. A mode letter after --help does not start that mode, and --version
// wins over a --help that follows it.
INSTANTIATE_TEST_SUITE_P(App, InfoOption,
                         testing::Values(InfoCase{{"--help"}, kUsage}, InfoCase{{"-h"}, kUsage},
                                         InfoCase{{"--help", "M"}, kUsage},
                                         InfoCase{{"--version"}, {"vortalis 1.00\n"}},
                                         InfoCase{{"--version", "--help"}, {"vortalis 1.00\n"}}),
                         [](const testing::TestParamInfo<InfoCase>& p) {
                             // Test names may hold only letters, digits and underscores, so the
                             // position stands in for the arguments: case2 is {"--help", "M"}.
                             return "case" + std::to_string(p.index);
                         });

// InfoOption only looks for the version text somewhere in the output; this comparison also rules
// out anything before or after it.
TEST_F(Arguments, VersionIsOneLine)
{
    EXPECT_EQ(Run({"--version"}, "").out, "vortalis 1.00\n");
}

// Anything but the exact options keeps its meaning: the first letter of the
// first argument picks the mode.
struct OtherCase {
    std::vector<std::string> args;
    int status;
    // Compared with the whole standard output, so an empty string means that nothing may be
    // printed there.
    std::string out;
};

void PrintTo(const OtherCase& c, std::ostream* out)
{
    for (const std::string& arg : c.args) {
        *out << '"' << arg << "\" ";
    }
}

class OtherArgument : public Arguments, public testing::WithParamInterface<OtherCase> {};

TEST_P(OtherArgument, StartsTheInstallerAsBefore)
{
    const OtherCase& c = GetParam();
    // Esc leaves the menu of normal mode; make mode stops first for its
    // missing VORTALIS.CFG.
    const ProcessResult result = Run(c.args, "\033");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    ExpectFilesUntouched();
}

const std::string kNoConfig = "\nError...\nReason:VORTALIS.CFG does not exist!\n";

// Only the first argument is looked at, so --help, --bogus and -x in second place change nothing.
// "m--version" shows that the letter may be lower case and that the rest of the word is ignored.
INSTANTIATE_TEST_SUITE_P(App, OtherArgument,
                         testing::Values(OtherCase{{"x", "--help"}, 0, ""},
                                         OtherCase{{"M", "--help"}, 1, kNoConfig},
                                         OtherCase{{"m--version"}, 1, kNoConfig},
                                         OtherCase{{"--make"}, 1, kNoConfig},
                                         OtherCase{{"--make", "--bogus"}, 1, kNoConfig},
                                         OtherCase{{"--restore"}, 0, ""},
                                         OtherCase{{"restore", "-x"}, 0, ""}),
                         [](const testing::TestParamInfo<OtherCase>& p) {
                             return "case" + std::to_string(p.index);
                         });

// A first argument that begins with "-" and is no option is refused before
// anything starts, whatever keys follow.
struct UnknownCase {
    std::vector<std::string> args;
    std::string named; // as the line on standard error shows it
};

void PrintTo(const UnknownCase& c, std::ostream* out)
{
    *out << c.named;
}

class UnknownOption : public Arguments, public testing::WithParamInterface<UnknownCase> {};

TEST_P(UnknownOption, IsAUsageErrorWithStatusTwoAndNothingDone)
{
    const UnknownCase& c = GetParam();
    const ProcessResult result = Run(c.args, kInstallKeys);
    // Status 2 keeps a mistyped option apart from the fatal errors, which end with 1.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vortalis: unknown option '" + c.named + "'; try 'vortalis --help'\n");
    ExpectFilesUntouched();
}

// Near misses must not be taken for options: other case, a cut or lengthened name, joined letters,
// a value after "=". In the last case the escape byte and the backslash come out as \x and two hex
// digits, so the terminal never receives the sequence that clears it.
INSTANTIATE_TEST_SUITE_P(
    App, UnknownOption,
    testing::Values(UnknownCase{{"--restor"}, "--restor"}, UnknownCase{{"-r"}, "-r"},
                    UnknownCase{{"-R"}, "-R"}, UnknownCase{{"-m"}, "-m"}, UnknownCase{{"--HELP"}, "--HELP"},
                    UnknownCase{{"-v"}, "-v"}, UnknownCase{{"--helpme"}, "--helpme"},
                    UnknownCase{{"-H"}, "-H"}, UnknownCase{{"-hM"}, "-hM"}, UnknownCase{{"--"}, "--"},
                    UnknownCase{{"-"}, "-"}, UnknownCase{{"-version"}, "-version"},
                    UnknownCase{{"--make=1", "M"}, "--make=1"},
                    UnknownCase{{"-\033[2J\\"}, "-\\x1b[2J\\x5c"}),
    [](const testing::TestParamInfo<UnknownCase>& p) { return "case" + std::to_string(p.index); });

TEST_F(Arguments, AnInstallStillRunsWithNoArgument)
{
    // The counterpart of the checks above: the same keys do install.
    const ProcessResult result = Run({}, kInstallKeys);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(Exists("BACKUP.WAD"));
    EXPECT_NE(Get("DOOM.WAD"), doom);
}

// On Linux every write to /dev/full fails for lack of space, so the program must notice the
// failure and not end with 0.
TEST_F(Arguments, AnOutputThatCannotBeWrittenIsStatusOne)
{
    for (const char* option : {"--help", "--version"}) {
        // Only standard output is redirected, so the message still arrives in result.err, and the
        // shell passes on the status of its single command.
        const ProcessResult result = testsupport::RunProcess(
            {"/bin/sh", "-c", Quote(testsupport::ProgramPath()) + " " + option + " > /dev/full"});
        EXPECT_EQ(result.status, 1) << option;
        EXPECT_NE(result.err.find("cannot write"), std::string::npos) << result.err;
    }
}

TEST_F(Arguments, HelpInATerminalSendsNoEscapes)
{
    if (!TmuxPane::Available()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    // The shell waits for a line, so that the recording is on before the
    // program starts.
    const std::string script = "read go; " + Quote(testsupport::ProgramPath()) +
                               " --help; echo \"status=$?\"; exec sleep 600";
    // The sleep that ends the script keeps the pane alive for Capture and Query after the program
    // is done. TERM names a terminal that understands escapes, so plain output is not just the
    // result of a poor terminal.
    TmuxPane pane("env TERM=xterm-256color LANG=C.UTF-8 sh -c " + Quote(script));
    pane.RecordOutput(dir / "sent");
    pane.Keys({"Enter"});
    ASSERT_TRUE(pane.WaitFor("status=")) << pane.Capture();
    EXPECT_NE(pane.Capture().find("status=0"), std::string::npos) << pane.Capture();
    // This tells only the state at the end; a switch to the alternate screen and back shows up in
    // the recording below.
    EXPECT_EQ(pane.Query("#{alternate_on}"), "0");
    std::string sent;
    // The recording can lag behind the screen. The status line is printed after the help, so once
    // it is in the file the whole help is there too.
    testsupport::WaitUntil([&] {
        sent = Get("sent");
        return sent.find("status=") != std::string::npos;
    });
    EXPECT_NE(sent.find("Usage: vortalis [M | R]"), std::string::npos) << sent;
    EXPECT_EQ(sent.find('\033'), std::string::npos) << sent;
}

} // namespace

namespace {

// The manual page as a packager's checks see it: no warning, no line too
// long for a terminal, a date the formatters understand.
TEST(ManPage, IsCleanUnderMandocLintAndManWarnings)
{
    const std::string page = testsupport::SourceDir() + "/vortalis.1";
    bool checked = false;
    if (testsupport::RunProcess({"/bin/sh", "-c", "command -v mandoc"}).status == 0) {
        // Lint messages are joined from both streams, and -Wstyle makes remarks on style count as
        // well as warnings and errors.
        const ProcessResult lint = testsupport::RunProcess({"/bin/sh", "-c", "mandoc -Tlint -Wstyle " + Quote(page)});
        EXPECT_EQ(lint.out + lint.err, "");
        EXPECT_EQ(lint.status, 0);
        checked = true;
    }
    if (testsupport::RunProcess({"/bin/sh", "-c", "command -v man"}).status == 0) {
        // The formatted page is thrown away and only the warnings on standard error matter;
        // MANWIDTH fixes the width, so the result does not depend on the caller's terminal.
        const ProcessResult man = testsupport::RunProcess(
            {"/bin/sh", "-c", "MANWIDTH=80 man --warnings -l " + Quote(page) + " >/dev/null"});
        EXPECT_EQ(man.err, "");
        EXPECT_EQ(man.status, 0);
        checked = true;
    }
    // One of the two tools is enough for a verdict; the test is skipped only when both are absent.
    if (!checked) {
        GTEST_SKIP() << "neither mandoc nor man is installed";
    }
}

} // namespace
