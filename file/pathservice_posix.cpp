// The path services of the DOS layer on POSIX: delete, rename, the replacing
// rename, the create-new, and the probes.
#include "core/break_posix.h"
#include "file/doscall_posix.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/newfilemode.h"
#include "file/powercut.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dosfile;

int16_t DosFileHandler::Delete(const char* path)
{
    std::string host;
    if (!StartPathCall(FileCall::Delete, path, host)) {
        return 0;
    }
    // A name the run has just found missing has nothing to delete.
    if (DosKnownPath(host) == DosPathKnown::missing) {
        return Fail<int16_t>(DosCode(ENOENT, host));
    }
    if (Logged()) {
        powercut::BeforeDelete(host.c_str());
    }
    if (unlink(host.c_str()) != 0) {
        return Fail<int16_t>(DosCode(errno, host));
    }
    if (Logged()) {
        powercut::Deleted(host.c_str());
    }
    DosPathChanged(host, false);
    lastError = 0;
    return 1;
}

namespace {
// DOS refuses to rename onto an existing file; this host would replace it,
// losing that file. 0, or the errno of the failure.
int MoveNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    const int error = errno;
    if (error != EINVAL && error != ENOSYS) {
        return error;
    }
    // A file system without the no-replace flag.
    struct stat info {};
    if (lstat(to.c_str(), &info) == 0) {
        return EEXIST;
    }
    return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The file that takes another's place takes its mode too, and its owner and
// group where this process may give them (root; a group of one's own).
void TakeModeAndOwner(const std::string& from, const std::string& to)
{
    struct stat old {};
    if (stat(to.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
        return;
    }
    struct stat made {};
    if (stat(from.c_str(), &made) != 0) {
        return;
    }
    // Each step as far as this process may: what it may not set stays as made.
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) && chown(from.c_str(), old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] const int groupOnly = chown(from.c_str(), static_cast<uid_t>(-1), old.st_gid);
    }
    // After the owner, whose change may clear bits.
    [[maybe_unused]] const int moded = chmod(from.c_str(), old.st_mode & 0777);
}

// One rename as the fault seam and the power-cut log see it, replacing a
// file at newPath or refusing to: 0, or the DOS code, also left in lastError.
int16_t RenameCall(const char* oldPath, const char* newPath, bool replacing)
{
    BRK_Check();
    const std::string from = ResolveDosPath(oldPath);
    const std::string to = ResolveDosPath(newPath);
    if (FaultAction fault = Consult(FileCall::Rename); fault.fail) {
        lastError = DosCode(fault.hostError, from);
        return lastError;
    }
    if (replacing) {
        TakeModeAndOwner(from, to);
    }
    if (Logged()) {
        powercut::BeforeRename(from.c_str(), to.c_str());
    }
    const int error = !replacing ? MoveNoReplace(from, to) : rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    if (error != 0) {
        lastError = DosCode(error, error == ENOENT && DosFolderMissing(to) ? to : from);
        return lastError;
    }
    if (Logged()) {
        powercut::Renamed(from.c_str(), to.c_str());
    }
    DosPathsChanged();
    lastError = 0;
    return 0;
}
} // namespace

int16_t DosFileHandler::Rename(const char* oldPath, const char* newPath)
{
    return RenameCall(oldPath, newPath, false);
}

int16_t DosFileHandler::ReplaceFile(const char* oldPath, const char* newPath)
{
    return RenameCall(oldPath, newPath, true);
}

int16_t DosFileHandler::CreateNewFile(const char* path)
{
    std::string host;
    if (!StartPathCall(FileCall::Create, path, host)) {
        return lastError;
    }
    if (Logged()) {
        powercut::BeforeCreate(host.c_str());
    }
    const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, FM_NewFileMode());
    if (fd < 0) {
        const int error = errno;
        lastError = error == EEXIST ? kDosFileExists : DosCode(error, host);
        return lastError;
    }
    if (Logged()) {
        powercut::Created(host.c_str(), fd);
    }
    DosPathChanged(host, true);
    close(fd);
    lastError = 0;
    return 0;
}

int16_t DosFileHandler::FileExists(const char* path)
{
    BRK_Check();
    const std::string host = ResolveDosPath(path);
    if (FaultAction fault = Consult(FileCall::Exists); fault.fail) {
        return 0;
    }
    if (const DosPathKnown known = DosKnownPath(host); known != DosPathKnown::unknown) {
        return known == DosPathKnown::there ? 1 : 0;
    }
    struct stat info {};
    return stat(host.c_str(), &info) == 0 ? 1 : 0;
}

int16_t DosFileHandler::PathError(const char* path)
{
    const std::string host = ResolveDosPath(path);
    // What the run's lookup found answers as stat would.
    if (const DosPathKnown known = DosKnownPath(host); known != DosPathKnown::unknown) {
        return known == DosPathKnown::there ? 0 : DosCode(ENOENT, host);
    }
    struct stat info {};
    if (stat(host.c_str(), &info) == 0) {
        return 0;
    }
    return DosCode(errno, host);
}

std::string DosFileHandler::AbsolutePath(const char* path)
{
    return AbsoluteDosPath(path);
}

bool DosFileHandler::SameFile(const char* first, const char* second)
{
    return ::SameFile(first, second);
}
