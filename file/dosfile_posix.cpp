// The handles of DosFileHandler on POSIX: open, create, close, and the
// file's length cut or extended.
#include "core/break_posix.h"
#include "file/doscall_posix.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/hints_posix.h"
#include "file/keptreads_posix.h"
#include "file/lock_posix.h"
#include "file/newfilemode.h"
#include "file/powercut.h"
#include "file/seekcache_posix.h"
#include "file/view_posix.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dosfile;

namespace {
// The last file made empty in a run, through this handle (0: none), and its
// resolved name. Plain data: a close may come from an exit function while
// the statics go down.
int16_t madeHandle = 0;
char madeHost[4096] = {};
} // namespace

int16_t DosFileHandler::Open(const char* path, int16_t mode)
{
    std::string host;
    if (!StartPathCall(FileCall::Open, path, host)) {
        return 0;
    }
    // The low byte: access in bits 0-2; the sharing and inheritance bits
    // have no meaning for one process.
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode & 0x07) {
    case 0:
        flags |= O_RDONLY;
        break;
    case 1:
        flags |= O_WRONLY;
        break;
    case 2:
        flags |= O_RDWR;
        break;
    default:
        return Fail<int16_t>(kDosInvalidAccess);
    }
    // A name the run has just found missing is not asked for again.
    if (DosKnownPath(host) == DosPathKnown::missing) {
        return Fail<int16_t>(DosCode(ENOENT, host));
    }
    // The file the run has just made under this name and closed, still
    // open: taken back as it was.
    if ((flags & O_ACCMODE) == O_RDWR) {
        struct stat made {};
        if (const int fd = DosTakeMade(host, made); fd >= 0) {
            const auto handle = static_cast<int16_t>(fd);
            // Device and inode 0: not asked of the host yet.
            if (made.st_ino == 0) {
                LearnMade(handle);
            } else {
                LearnOpened(handle, made);
            }
            Known(handle)->made = true;
            lastError = 0;
            return handle;
        }
    }
    // A file the run found there, no link, whose lock this process holds:
    // the lock's own read-only descriptor serves, lent. Where the file ends
    // is asked of the host when a call needs it: this process may have
    // written it since the lookup.
    if (struct stat found {}; (flags & O_ACCMODE) == O_RDONLY && DosKnownStat(host, found) && S_ISREG(found.st_mode)) {
        if (const int lent = LCK_Lend(found.st_dev, found.st_ino); lent >= 0) {
            // Never one of the standard streams' numbers (a lock taken while
            // they were closed): those are no handles.
            if (ValidHandle(static_cast<int16_t>(lent)) && lent <= INT16_MAX) {
                LearnLent(static_cast<int16_t>(lent), found);
                lastError = 0;
                return static_cast<int16_t>(lent);
            }
            LCK_Return(lent);
        }
        // The run's earlier handle on the file, kept with what it read: the
        // lookup has just found the very file, unchanged.
        if (const int fd = TakeDescriptor(found); fd >= 0) {
            const auto handle = static_cast<int16_t>(fd);
            DosForgetMade(found.st_dev, found.st_ino);
            LearnOpened(handle, found);
            AttachKept(handle, found);
            lastError = 0;
            return handle;
        }
    }
    int fd = open(host.c_str(), flags);
    if (fd < 0) {
        return Fail<int16_t>(DosCode(errno, host));
    }
    // DOS cannot open a directory as a file; this host can, read-only.
    struct stat info {};
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        return Fail<int16_t>(kDosAccessDenied);
    }
    DosForgetMade(info.st_dev, info.st_ino);
    const int16_t handle = AsHandle(fd);
    if (handle != 0) {
        LearnOpened(handle, info);
        if ((flags & O_ACCMODE) == O_RDONLY) {
            AttachKept(handle, info);
        } else {
            ForgetKept(info.st_dev, info.st_ino);
        }
    }
    return handle;
}

int16_t DosFileHandler::Create(const char* path)
{
    std::string host;
    if (!StartPathCall(FileCall::Create, path, host)) {
        return 0;
    }
    if (Logged()) {
        powercut::BeforeCreate(host.c_str());
    }
    const DosPathKnown known = DosKnownPath(host);
    // In a run, a name found missing is made new: where nothing took it
    // since, the file is this handle's alone, regular and empty, and its
    // identity waits until another handle could share it.
    const bool fresh = known == DosPathKnown::missing && !Logged() && host.size() < sizeof madeHost;
    if (fresh) {
        const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, FM_NewFileMode());
        if (fd >= 0) {
            DosPathChanged(host, true);
            const int16_t handle = AsHandle(fd);
            if (handle != 0) {
                LearnMade(handle);
                Known(handle)->made = true;
                madeHandle = handle;
                std::memcpy(madeHost, host.c_str(), host.size() + 1);
            }
            return handle;
        }
    }
    // A name found there, or taken by another since: a file like any other.
    const int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, FM_NewFileMode());
    if (fd < 0) {
        return Fail<int16_t>(DosCode(errno, host));
    }
    DosPathChanged(host, true);
    const int16_t handle = AsHandle(fd);
    if (handle != 0 && Logged()) {
        powercut::Created(host.c_str(), handle);
    }
    struct stat info {};
    if (handle != 0 && fstat(handle, &info) == 0) {
        // The truncation may have shortened a file open through another handle.
        LengthChanged(handle, &info);
        LearnOpened(handle, info);
    }
    return handle;
}

int16_t DosFileHandler::Close(int16_t handle)
{
    if (!StartCall(FileCall::Close, handle)) {
        return 0;
    }
    // A descriptor this layer keeps open of its own is no handle (one
    // closed twice): closing it would let go of a lock or a kept file.
    if ((!LCK_Return(handle) && LCK_Holds(handle)) || DosKeepsOpen(handle) || KeepsDescriptor(handle)) {
        return Fail<int16_t>(kDosInvalidHandle);
    }
    const bool lent = LCK_Holds(handle);
    // A file made empty and left so: kept open for the reopen that follows
    // (a new file is made, closed and opened again), as the run knows it.
    const KnownFile* known = Known(handle);
    const bool keep = handle == madeHandle && known && known->made && known->place.At(0) &&
                      known->place.Target(0, kSeekEnd) == 0 && !known->deferred && !Logged();
    if (handle == madeHandle) {
        madeHandle = 0;
    }
    // A file a run read is kept open for the next run's open of it.
    const bool kept = !lent && !keep && !Logged() && DosInRun() && KeepDescriptor(handle);
    Forget(handle, true);
    if (lent || keep || kept) {
        ForgetWritten(handle);
        ForgetWindow(handle);
        if (keep) {
            DosKeepMade(madeHost, handle);
        }
        lastError = 0;
        return 1;
    }
    ForgetWritten(handle);
    ForgetWindow(handle);
    // After EINTR the descriptor is gone all the same on this host.
    if (close(handle) != 0 && errno != EINTR) {
        return Fail<int16_t>(DosCode(errno));
    }
    lastError = 0;
    return 1;
}

int16_t DosFileHandler::Truncate(int16_t handle, int32_t length)
{
    if (!StartCall(FileCall::Truncate, handle)) {
        return 0;
    }
    if (length < 0) {
        return Fail<int16_t>(kDosInvalidFunction);
    }
    if (Logged()) {
        powercut::BeforeData(handle);
    }
    if (ftruncate(handle, length) != 0) {
        const int error = errno;
        LengthChanged(handle);
        Forget(handle);
        return Fail<int16_t>(DosCode(error));
    }
    if (Logged()) {
        powercut::Truncated(handle, length);
    }
    LengthChanged(handle);
    if (KnownFile* known = Known(handle); known && Identified(*known)) {
        known->place.LearnEnd(length);
    }
    lastError = 0;
    return 1;
}
