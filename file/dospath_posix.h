#pragma once
#include <string>
#include <sys/stat.h>

// DOS paths on this host: "\" and "/" both separate, and a path that does not
// exist as written is looked up component by component without regard to
// case. An exact name wins; among several case-insensitive matches the
// byte-wise smallest is taken, so the choice never depends on directory
// order. Components that match nothing are kept as written, so a new file is
// created under the name the user typed. A
// leading "~/" is the home folder.
std::string ResolveDosPath(const char* path);

// In a run (see DosLookupScope), what the lookup that gave host found
// there: a file or folder that is no link, nothing under any case, or
// unknown (outside a run, or not looked up, or neither for sure).
enum class DosPathKnown { unknown, there, missing };
DosPathKnown DosKnownPath(const std::string& host);
// In a run, what that lookup's lstat found at host, when it found a file
// or folder that is no link (so stat would find the same), or, for a folder
// whose entries the run read ("." the working one), what fstat found of it:
// true and info, else false.
bool DosKnownStat(const std::string& host, struct stat& info);

// True when both paths resolve to one existing file (same device and inode).
bool SameFile(const char* first, const char* second);

// The resolved path made absolute (from the working directory), so that it
// names the same file after the working directory or the path typed changed.
std::string AbsoluteDosPath(const char* path);

// True when the folder that holds host (a resolved path, up to its last
// "/"; without one, the working folder, taken as there) is missing or no
// folder: a missing file's DOS error says "path" rather than "file" then.
bool DosFolderMissing(const std::string& host);

// While one of these lives (a run: the start-up's check, an install, a
// build, a restore), what the lookups above find is kept: each name and
// each folder is looked up once, however often the run's files are probed.
// What the program changes itself goes through DosPathsChanged, so it is
// seen at once; a change made by another process in the meantime is not
// (the run holds its files' locks). Scopes nest; the last one to end
// forgets everything, so that the menu, waiting for keys, sees the folders
// as they are.
class DosLookupScope {
public:
    DosLookupScope();
    ~DosLookupScope();
    DosLookupScope(const DosLookupScope&) = delete;
    DosLookupScope& operator=(const DosLookupScope&) = delete;
};

// In a run, the descriptor the lookups read the folder of identity info
// through, open still, handed over (the caller closes it), or -1: a folder
// lock needs no open of its own.
int DosTakeFolder(const struct stat& info);

// In a run, the descriptor of a file the program has just made empty at
// host and closed, kept open meanwhile (the caller closes it when it takes
// none back), its identity not asked of the host yet: a reopen of the
// same name, while the run has changed nothing of it, takes it back
// (DosTakeMade: the descriptor, or -1, and what fstat found of it, device
// and inode 0 where nothing has asked yet).
void DosKeepMade(const std::string& host, int fd);
int DosTakeMade(const std::string& host, struct stat& info);
// Another handle opened the file of device and inode: a file made kept
// open is closed, its knowledge no longer the whole story.
void DosForgetMade(dev_t device, ino_t inode);
// fd is one the run's lookups keep open (a folder read, a file made): no
// handle of the DOS services.
bool DosKeepsOpen(int fd);
// A run's lookups are kept (a DosLookupScope lives).
bool DosInRun();

// The program created a file at host (there) or deleted the one there, host
// being the path ResolveDosPath gave: the lookups kept learn it.
void DosPathChanged(const std::string& host, bool there);
// The program renamed a file (or a folder): the lookups kept are forgotten.
void DosPathsChanged();
