#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "tests/file/filetest.h"

#include <cstdlib>
#include <optional>
#include <ostream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct LookupCase {
    const char* name;
    std::vector<const char*> tree;  // directories end in "/"
    const char* asked;
    const char* found;
};

class DosPathLookup : public InTempDir, public testing::WithParamInterface<LookupCase> {
protected:
    void Build(const std::vector<const char*>& tree)
    {
        for (std::string entry : tree) {
            if (entry.back() == '/') {
                ASSERT_EQ(mkdir(entry.c_str(), 0755), 0) << entry;
            } else {
                Put(entry, entry);
            }
        }
    }
};

TEST_P(DosPathLookup, FindsTheNameDeterministically)
{
    const LookupCase& c = GetParam();
    Build(c.tree);
    EXPECT_EQ(ResolveDosPath(c.asked), c.found);
    // A run's lookups, kept: the same name the first time and again.
    DosLookupScope lookups;
    EXPECT_EQ(ResolveDosPath(c.asked), c.found);
    EXPECT_EQ(ResolveDosPath(c.asked), c.found);
}

// Once a run has read the asked name's folder, its kept entries answer for
// names not there as written: the same name, and what is known of it, as
// the host's own lookup gives.
TEST_P(DosPathLookup, FindsTheSameNameOnceItsFolderIsRead)
{
    const LookupCase& c = GetParam();
    Build(c.tree);
    const std::string asked = c.asked;
    const size_t separator = asked.find_last_of("/\\");
    const std::string folder = separator == std::string::npos ? "" : asked.substr(0, separator + 1);
    DosLookupScope lookups;
    ResolveDosPath((folder + "NO SUCH NAME").c_str());
    EXPECT_EQ(ResolveDosPath(c.asked), c.found);
    struct stat host {};
    struct stat known {};
    if (*c.found != '\0' && lstat(c.found, &host) == 0) {
        EXPECT_NE(DosKnownPath(c.found), DosPathKnown::missing);
        EXPECT_EQ(dosFileHandler.FileExists(c.asked), 1);
        if (DosKnownStat(c.found, known)) {
            EXPECT_EQ(known.st_ino, host.st_ino);
        }
    } else {
        EXPECT_NE(DosKnownPath(c.found), DosPathKnown::there);
        EXPECT_EQ(dosFileHandler.FileExists(c.asked), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosPathLookup,
    testing::Values(
        LookupCase{"UpperCaseFindsLowerCase", {"doom.wad"}, "DOOM.WAD", "doom.wad"},
        LookupCase{"AsWrittenIsUntouched", {"doom.wad"}, "doom.wad", "doom.wad"},
        LookupCase{"MixedCaseDirectories", {"Games/", "Games/doom/", "Games/doom/Doom.Wad"},
                   "GAMES/DOOM/DOOM.WAD", "Games/doom/Doom.Wad"},
        LookupCase{"BackslashesSeparate", {"games/", "games/doom.wad"}, "GAMES\\DOOM.WAD", "games/doom.wad"},
        LookupCase{"BackslashedExactPath", {"games/", "games/doom.wad"}, "games\\doom.wad", "games/doom.wad"},
        LookupCase{"ExactMatchWins", {"doom.wad", "DOOM.WAD", "Doom.wad"}, "Doom.wad", "Doom.wad"},
        LookupCase{"ExactDirectoryWins", {"data/", "DATA/", "DATA/x.wad", "data/X.WAD"}, "data\\x.wad",
                   "data/X.WAD"},
        // Byte-wise smallest among several, whatever the directory order.
        LookupCase{"SmallestOfSeveral", {"doom.wad", "DOOM.wad", "dOOM.WAD"}, "Doom.Wad", "DOOM.wad"},
        LookupCase{"MissingLastKeptAsTyped", {"Sub/"}, "SUB\\New.Wad", "Sub/New.Wad"},
        LookupCase{"MissingMiddleKeepsTheRest", {"a/"}, "A/B/C.WAD", "a/B/C.WAD"},
        LookupCase{"DotComponents", {"sub/", "doom.wad"}, "SUB\\..\\.\\DOOM.WAD", "sub/.././doom.wad"},
        LookupCase{"RepeatedSeparators", {"sub/", "sub/f.dat"}, "SUB\\\\F.DAT", "sub//f.dat"},
        LookupCase{"EmptyPath", {}, "", ""}),
    [](const testing::TestParamInfo<LookupCase>& p) { return std::string(p.param.name); });

TEST_F(InTempDir, AbsolutePathsResolveFromTheRoot)
{
    ASSERT_EQ(mkdir("Inner", 0755), 0);
    Put("Inner/doom.wad", "");
    std::string asked = dir.Path() + "\\INNER\\DOOM.WAD";
    EXPECT_EQ(ResolveDosPath(asked.c_str()), dir.Path() + "/Inner/doom.wad");
}

TEST_F(InTempDir, ALeadingTildeIsTheHomeFolder)
{
    ASSERT_EQ(mkdir("my_games", 0755), 0);
    ASSERT_EQ(mkdir("my_games/doom-2 x", 0755), 0);
    Put("my_games/doom-2 x/doom.wad", "");
    Put("~", "");
    const char* saved = std::getenv("HOME");
    const std::string home = saved ? saved : "";
    struct Case {
        std::string home;
        const char* asked;
        std::string found;
    };
    const std::string inHome = dir.Path() + "/my_games/doom-2 x/doom.wad";
    const Case cases[] = {
        {dir.Path(), "~/MY_GAMES/DOOM-2 X/DOOM.WAD", inHome},
        {dir.Path() + "/", "~\\MY_GAMES\\DOOM-2 X\\DOOM.WAD", inHome},
        // Only at the start, and only before a separator.
        {dir.Path(), "MY_GAMES/~/DOOM.WAD", "my_games/~/DOOM.WAD"},
        {dir.Path(), "~", "~"},
    };
    for (const Case& c : cases) {
        setenv("HOME", c.home.c_str(), 1);
        EXPECT_EQ(ResolveDosPath(c.asked), c.found) << c.asked;
    }
    // Without HOME (or with an empty one) the user's entry in the password
    // file names it, as the name service has it for the common local user.
    const passwd* entry = getpwuid(getuid());
    ASSERT_TRUE(entry && entry->pw_dir && *entry->pw_dir) << "no password entry for this user";
    const std::string passwdHome = entry->pw_dir;
    for (const bool empty : {false, true}) {
        if (empty) {
            setenv("HOME", "", 1);
        } else {
            unsetenv("HOME");
        }
        EXPECT_EQ(ResolveDosPath("~/no such name"),
                  passwdHome + (passwdHome.ends_with('/') ? "" : "/") + "no such name")
            << (empty ? "empty HOME" : "no HOME");
    }
    if (saved) {
        setenv("HOME", home.c_str(), 1);
    } else {
        unsetenv("HOME");
    }
}

TEST_F(InTempDir, TheHandlerOpensCreatesAndDeletesThroughTheLookup)
{
    Put("doom.wad", "the wad");
    ASSERT_EQ(mkdir("Backups", 0755), 0);

    int16_t handle = dosFileHandler.Open("DOOM.WAD", 0);
    ASSERT_NE(handle, 0);
    EXPECT_EQ(dosFileHandler.GetError(), 0);
    char buffer[7] = {};
    EXPECT_EQ(dosFileHandler.Read(buffer, 7, handle), 7);
    EXPECT_EQ(std::string(buffer, 7), "the wad");
    dosFileHandler.Close(handle);

    // A new file keeps its name as typed, in the directory found.
    handle = dosFileHandler.Create("BACKUPS\\BACKUP.WAD");
    ASSERT_NE(handle, 0);
    EXPECT_EQ(dosFileHandler.GetError(), 0);
    dosFileHandler.Close(handle);
    EXPECT_TRUE(Exists("Backups/BACKUP.WAD"));
    EXPECT_FALSE(Exists("BACKUPS"));

    // Creating an existing file under another case empties that file, as on DOS.
    handle = dosFileHandler.Create("Doom.Wad");
    ASSERT_NE(handle, 0);
    dosFileHandler.Close(handle);
    EXPECT_EQ(Get("doom.wad"), "");
    EXPECT_FALSE(Exists("Doom.Wad"));

    EXPECT_EQ(dosFileHandler.FileExists("backups\\backup.wad"), 1);
    dosFileHandler.Delete("backups/Backup.Wad");
    EXPECT_EQ(dosFileHandler.GetError(), 0);
    EXPECT_FALSE(Exists("Backups/BACKUP.WAD"));

    EXPECT_EQ(dosFileHandler.Rename("DOOM.WAD", "BACKUPS\\Moved.Wad"), 0);
    EXPECT_TRUE(Exists("Backups/Moved.Wad"));
}

TEST_F(InTempDir, SameFileSeesOneFileUnderAnyName)
{
    Put("doom.wad", "a");
    Put("other.wad", "b");
    ASSERT_EQ(link("doom.wad", "linked.wad"), 0);
    EXPECT_TRUE(SameFile("DOOM.WAD", "doom.wad"));
    EXPECT_TRUE(SameFile("DOOM.WAD", "./LINKED.WAD"));
    EXPECT_TRUE(SameFile("DOOM.WAD", (dir.Path() + "/doom.wad").c_str()));
    EXPECT_FALSE(SameFile("DOOM.WAD", "OTHER.WAD"));
    EXPECT_FALSE(SameFile("DOOM.WAD", "MISSING.WAD"));
    EXPECT_FALSE(SameFile("MISSING.WAD", "MISSING.WAD"));
    // A symbolic link is the file it points to; a dangling one is no file.
    ASSERT_EQ(symlink("doom.wad", "soft.wad"), 0);
    ASSERT_EQ(symlink("missing.wad", "dangling.wad"), 0);
    EXPECT_TRUE(SameFile("SOFT.WAD", "DOOM.WAD"));
    EXPECT_TRUE(SameFile("soft.wad", "linked.wad"));
    EXPECT_FALSE(SameFile("SOFT.WAD", "OTHER.WAD"));
    EXPECT_FALSE(SameFile("dangling.wad", "dangling.wad"));
}

// Within a run, what the program does to a folder itself is seen by the
// very next lookup, the choice among names that differ only in case
// included; the folder is not read again for it.
struct ChangeCase {
    const char* name;
    std::vector<const char*> files;
    const char* asked;
    const char* before;
    void (*change)();
    const char* after;
};

void PrintTo(const ChangeCase& c, std::ostream* out)
{
    *out << c.name;
}

class DosPathChange : public InTempDir, public testing::WithParamInterface<ChangeCase> {};

TEST_P(DosPathChange, ARunSeesItsOwnChangesAtOnce)
{
    const ChangeCase& c = GetParam();
    for (const char* file : c.files) {
        Put(file, file);
    }
    DosLookupScope lookups;
    ASSERT_EQ(ResolveDosPath(c.asked), c.before);
    ASSERT_EQ(dosFileHandler.FileExists(c.asked), Exists(c.before) ? 1 : 0);
    lastError = 0;
    c.change();
    ASSERT_EQ(lastError, 0);
    EXPECT_EQ(ResolveDosPath(c.asked), c.after);
    EXPECT_EQ(dosFileHandler.FileExists(c.asked), Exists(c.after) ? 1 : 0);
    const int16_t handle = dosFileHandler.Open(c.asked, 0);
    EXPECT_EQ(handle != 0, Exists(c.after));
    if (handle != 0) {
        dosFileHandler.Close(handle);
    }
    EXPECT_EQ(SameFile(c.asked, c.after), Exists(c.after));
}

void CreateLower()
{
    dosFileHandler.Close(dosFileHandler.Create("new.wad"));
}
// The name as created probed first: it was missing.
void ProbeThenCreateLower()
{
    dosFileHandler.FileExists("new.wad");
    dosFileHandler.Open("new.wad", 0);
    CreateLower();
}
void CreateNewLower()
{
    dosFileHandler.CreateNewFile("new.wad");
}
void DeleteSmallest()
{
    dosFileHandler.Delete("DOOM.WAD");
}
void DeleteOnly()
{
    dosFileHandler.Delete("old.wad");
}
void RenameAway()
{
    dosFileHandler.Rename("old.wad", "moved.wad");
}
void RenameHere()
{
    dosFileHandler.Rename("old.wad", "new.wad");
}
void ReplaceHere()
{
    dosFileHandler.ReplaceFile("old.wad", "new.wad");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosPathChange,
    testing::Values(ChangeCase{"Created", {}, "NEW.WAD", "NEW.WAD", CreateLower, "new.wad"},
                    ChangeCase{"CreatedNew", {}, "NEW.WAD", "NEW.WAD", CreateNewLower, "new.wad"},
                    ChangeCase{"CreatedAfterAProbe", {}, "NEW.WAD", "NEW.WAD", ProbeThenCreateLower, "new.wad"},
                    ChangeCase{"DeletedTheOnlyMatch", {"old.wad"}, "OLD.WAD", "old.wad", DeleteOnly, "OLD.WAD"},
                    // Asked as made or deleted: the name itself is learnt.
                    ChangeCase{"CreatedAsAsked", {}, "new.wad", "new.wad", CreateLower, "new.wad"},
                    ChangeCase{"DeletedAsAsked", {"old.wad"}, "old.wad", "old.wad", DeleteOnly, "old.wad"},
                    ChangeCase{"DeletedWithAnotherCaseLeft", {"old.wad", "OLD.WAD"}, "old.wad", "old.wad",
                               DeleteOnly, "OLD.WAD"},
                    // The byte-wise smallest goes; the next smallest is taken.
                    ChangeCase{"DeletedTheChosenOfSeveral", {"doom.wad", "DOOM.WAD", "Doom.wad"}, "dOOM.wAD",
                               "DOOM.WAD", DeleteSmallest, "Doom.wad"},
                    ChangeCase{"RenamedAway", {"old.wad"}, "OLD.WAD", "old.wad", RenameAway, "OLD.WAD"},
                    ChangeCase{"RenamedHere", {"old.wad"}, "NEW.WAD", "NEW.WAD", RenameHere, "new.wad"},
                    ChangeCase{"ReplacedHere", {"old.wad"}, "NEW.WAD", "NEW.WAD", ReplaceHere, "new.wad"}),
    [](const testing::TestParamInfo<ChangeCase>& p) { return std::string(p.param.name); });

// A file the run makes or deletes changes only the lookups that pass
// through its name: what the run found of any other name stays kept (so a
// change made meanwhile by another process is still not seen).
TEST_F(InTempDir, ARunsOwnChangeForgetsOnlyThePathsThroughItsName)
{
    DosLookupScope lookups;
    EXPECT_EQ(ResolveDosPath("Y.WAD"), "Y.WAD");
    EXPECT_EQ(ResolveDosPath("SUB/X.WAD"), "SUB/X.WAD");
    EXPECT_EQ(ResolveDosPath("OTHER.WAD"), "OTHER.WAD");
    Put("Y.WAD", "behind its back");
    dosFileHandler.Close(dosFileHandler.Create("other.wad"));
    dosFileHandler.Close(dosFileHandler.Create("sub"));
    ASSERT_EQ(lastError, 0);
    EXPECT_EQ(ResolveDosPath("OTHER.WAD"), "other.wad");
    EXPECT_EQ(ResolveDosPath("SUB/X.WAD"), "sub/X.WAD") << "through the name made, as a middle one";
    EXPECT_EQ(ResolveDosPath("Y.WAD"), "Y.WAD") << "kept: the run did not change it";
    EXPECT_EQ(dosFileHandler.FileExists("Y.WAD"), 0);
    dosFileHandler.Delete("other.wad");
    ASSERT_EQ(lastError, 0);
    EXPECT_EQ(ResolveDosPath("OTHER.WAD"), "OTHER.WAD");
    EXPECT_EQ(ResolveDosPath("Y.WAD"), "Y.WAD");
}

// A run looks each name and folder up once: what another process changes
// meanwhile is not seen until the last scope ends (the menu, between runs,
// sees the folders as they are).
TEST_F(InTempDir, ARunLooksUpOnceAndTheNextLooksAgain)
{
    ASSERT_EQ(mkdir("Sub", 0755), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    const std::string absolute = here + "/SUB/X.WAD";
    {
        DosLookupScope outer;
        EXPECT_EQ(ResolveDosPath("SUB/X.WAD"), "Sub/X.WAD");
        EXPECT_EQ(ResolveDosPath("y.wad"), "y.wad");
        EXPECT_EQ(AbsoluteDosPath("y.wad"), here + "/y.wad");
        Put("Sub/x.wad", "behind its back");
        Put("Y.WAD", "behind its back");
        {
            DosLookupScope inner;
            EXPECT_EQ(ResolveDosPath("SUB/X.WAD"), "Sub/X.WAD");
            EXPECT_EQ(ResolveDosPath(absolute.c_str()), here + "/Sub/X.WAD");
        }
        // The outer scope still keeps what it found.
        EXPECT_EQ(ResolveDosPath("SUB/X.WAD"), "Sub/X.WAD");
        EXPECT_FALSE(SameFile("y.wad", "Y.WAD"));
    }
    EXPECT_EQ(ResolveDosPath("SUB/X.WAD"), "Sub/x.wad");
    EXPECT_EQ(ResolveDosPath(absolute.c_str()), here + "/Sub/x.wad");
    EXPECT_EQ(ResolveDosPath("y.wad"), "Y.WAD");
    EXPECT_EQ(AbsoluteDosPath("y.wad"), here + "/Y.WAD");
}

// In a run, a name of the working folder is made absolute as realpath
// would, once its folder is read: links followed, a missing name put after
// the folder as it is.
TEST_F(InTempDir, AbsolutePathsInARunAreTheHostsOwn)
{
    ASSERT_EQ(mkdir("Sub", 0755), 0);
    Put("Sub/target.wad", "t");
    Put("exact.wad", "e");
    ASSERT_EQ(symlink("Sub/target.wad", "link.wad"), 0);
    ASSERT_EQ(symlink("Sub/nothing.wad", "dangling.wad"), 0);
    ASSERT_EQ(symlink("Sub", "subdir"), 0);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    struct Case {
        const char* asked;
        std::string absolute;
    };
    const Case cases[] = {
        {"EXACT.WAD", here + "/exact.wad"},      {"LINK.WAD", here + "/Sub/target.wad"},
        {"GONE.WAD", here + "/GONE.WAD"},        {"DANGLING.WAD", here + "/dangling.wad"},
        {"SUB", here + "/Sub"},                  {"SUBDIR", here + "/Sub"},
        {"SUBDIR/TARGET.WAD", here + "/Sub/target.wad"}, {".", here},
    };
    for (const Case& c : cases) {
        const std::string outside = AbsoluteDosPath(c.asked);
        EXPECT_EQ(outside, c.absolute) << c.asked;
        DosLookupScope lookups;
        ResolveDosPath("NO SUCH NAME");
        ResolveDosPath(c.asked);
        EXPECT_EQ(AbsoluteDosPath(c.asked), outside) << c.asked;
    }
}

// A folder a run reads is known to the run as what it is, so its lock
// needs no stat of its own; outside a run nothing is known.
TEST_F(InTempDir, AFolderReadInARunIsKnownAsItIs)
{
    ASSERT_EQ(mkdir("Sub", 0755), 0);
    struct stat here {};
    struct stat sub {};
    ASSERT_EQ(stat(".", &here), 0);
    ASSERT_EQ(stat("Sub", &sub), 0);
    struct stat known {};
    {
        DosLookupScope lookups;
        EXPECT_FALSE(DosKnownStat(".", known)) << "not read yet";
        ResolveDosPath("NONE.WAD");
        ResolveDosPath("SUB/NONE.WAD");
        ASSERT_TRUE(DosKnownStat(".", known));
        EXPECT_EQ(known.st_ino, here.st_ino);
        ASSERT_TRUE(DosKnownStat("Sub", known));
        EXPECT_EQ(known.st_ino, sub.st_ino);
    }
    EXPECT_FALSE(DosKnownStat(".", known));
}

// A delete of a name the run found missing fails as the host's would, and
// a name the run made since is deleted.
TEST_F(InTempDir, ADeleteOfANameFoundMissingFailsAsTheHostWould)
{
    for (const bool kept : {false, true}) {
        std::optional<DosLookupScope> lookups;
        if (kept) {
            lookups.emplace();
        }
        EXPECT_EQ(dosFileHandler.FileExists("GONE.WAD"), 0);
        EXPECT_EQ(dosFileHandler.Delete("GONE.WAD"), 0);
        EXPECT_EQ(dosFileHandler.GetError(), kDosFileNotFound);
        EXPECT_EQ(dosFileHandler.Delete("NOWHERE/X.WAD"), 0);
        EXPECT_EQ(dosFileHandler.GetError(), kDosPathNotFound);
        dosFileHandler.Close(dosFileHandler.Create("gone.wad"));
        ASSERT_TRUE(Exists("gone.wad"));
        EXPECT_EQ(dosFileHandler.Delete("GONE.WAD"), 1);
        EXPECT_EQ(dosFileHandler.GetError(), 0);
        EXPECT_FALSE(Exists("gone.wad"));
    }
}

// A file of the working folder named from the root is the file its short
// name found in the run, whichever way the run asks first.
TEST_F(InTempDir, AFileNamedFromTheRootSharesItsShortNamesLookup)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    Put("x.wad", "x");
    {
        DosLookupScope lookups;
        EXPECT_EQ(ResolveDosPath("X.WAD"), "x.wad");
        EXPECT_EQ(ResolveDosPath((here + "/X.WAD").c_str()), here + "/x.wad");
        EXPECT_EQ(ResolveDosPath("MISSING.WAD"), "MISSING.WAD");
        Put("missing.wad", "behind its back");
        EXPECT_EQ(ResolveDosPath((here + "/MISSING.WAD").c_str()), here + "/MISSING.WAD");
        EXPECT_EQ(dosFileHandler.Open((here + "/MISSING.WAD").c_str(), 0), 0);
        EXPECT_EQ(dosFileHandler.GetError(), kDosFileNotFound);
        EXPECT_TRUE(SameFile((here + "/X.WAD").c_str(), "x.wad"));
    }
    EXPECT_EQ(ResolveDosPath((here + "/MISSING.WAD").c_str()), here + "/missing.wad");
}

// The DOS error of a missing file tells a missing folder from a missing
// name, inside a run as outside it, also once the program made the name.
TEST_F(InTempDir, AMissingFolderIsAPathErrorInARunToo)
{
    ASSERT_EQ(mkdir("here", 0755), 0);
    for (const bool kept : {false, true}) {
        std::optional<DosLookupScope> lookups;
        if (kept) {
            lookups.emplace();
        }
        EXPECT_EQ(dosFileHandler.Open("NOWHERE/X.WAD", 0), 0);
        EXPECT_EQ(dosFileHandler.GetError(), kDosPathNotFound);
        EXPECT_EQ(dosFileHandler.Open("HERE/X.WAD", 0), 0);
        EXPECT_EQ(dosFileHandler.GetError(), kDosFileNotFound);
        dosFileHandler.Close(dosFileHandler.Create("HERE/X.WAD"));
        const int16_t handle = dosFileHandler.Open("here/x.wad", 0);
        EXPECT_NE(handle, 0);
        dosFileHandler.Close(handle);
        EXPECT_EQ(dosFileHandler.Delete("HERE/X.WAD"), 1);
        EXPECT_EQ(dosFileHandler.Open("HERE/X.WAD", 0), 0);
        EXPECT_EQ(dosFileHandler.GetError(), kDosFileNotFound);
    }
}

} // namespace
