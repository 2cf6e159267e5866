// The locks of file/filelock.h: flock, which belongs to the open file
// description (so other handles of the same file, opened and closed by the
// DOS services, leave it alone) and works on folders as on files.
#include "file/filelock.h"

#include "file/dospath_posix.h"
#include "file/lock_posix.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {
struct Held {
    dev_t device;
    ino_t inode;
    int fd;
    // A read-only handle uses the descriptor meanwhile.
    bool lent;
};
// Never closed: the locks last until the process ends. Plain arrays, as
// the exit functions that may lock run while the statics go down.
constexpr size_t kMaxHeld = 64;
Held held[kMaxHeld] = {};
size_t heldCount = 0;
LockRefusal lastRefusal;
// The working folder's lock ("." locked), and the working folder's path
// then: -1 for none.
int workingFd = -1;
char workingPath[4096] = {};

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The process /proc/locks names as the holder of the file's lock; 0 when
// it does not tell (no /proc, another namespace).
int32_t HolderOf(const struct stat& file)
{
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) {
        return 0;
    }
    int32_t pid = 0;
    char line[256];
    while (pid == 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16] = {};
        long holder = 0;
        unsigned devMajor = 0;
        unsigned devMinor = 0;
        unsigned long inode = 0;
        // "1: FLOCK  ADVISORY  WRITE 4147 fe:00:10956798 0 EOF"; a waiter's
        // line has "->" after the number and does not scan.
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &holder, &devMajor, &devMinor, &inode) == 5 &&
            devMajor == major(file.st_dev) && devMinor == minor(file.st_dev) && inode == file.st_ino && holder > 0) {
            pid = static_cast<int32_t>(holder);
        }
    }
    std::fclose(locks);
    return pid;
}

// A held file deleted since (a folder of tests gone) frees its inode for
// another file: its lock is let go, so that the number is not taken for it.
void ForgetDeleted()
{
    for (size_t i = heldCount; i-- > 0;) {
        struct stat now {};
        if (!held[i].lent && (fstat(held[i].fd, &now) != 0 || now.st_nlink == 0)) {
            if (held[i].fd == workingFd) {
                workingFd = -1;
            }
            close(held[i].fd);
            held[i] = held[--heldCount];
        }
    }
}

LockResult Lock(const char* named, const std::string& path, bool folder)
{
    struct stat before {};
    if (!DosKnownStat(path, before) && stat(path.c_str(), &before) != 0) {
        return LockResult::unavailable;
    }
    // A held lock's open file keeps its inode, so no other file has its
    // number while it is held: a match is that very file. Deleted ones are
    // let go only when the table is full.
    for (size_t i = 0; i < heldCount; ++i) {
        const Held& lock = held[i];
        if (lock.device == before.st_dev && lock.inode == before.st_ino) {
            return LockResult::held;
        }
    }
    if (heldCount == kMaxHeld) {
        ForgetDeleted();
    }
    // A folder the run's lookups have just read is open already, as it was.
    struct stat opened = before;
    int fd = folder ? DosTakeFolder(before) : -1;
    if (fd < 0) {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (folder ? O_DIRECTORY : 0));
        if (fd < 0) {
            return LockResult::unavailable;
        }
        if (fstat(fd, &opened) != 0) {
            close(fd);
            return LockResult::unavailable;
        }
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error != EWOULDBLOCK) {
            // No locks on this file system: the run goes on without.
            return LockResult::unavailable;
        }
        std::snprintf(lastRefusal.path, sizeof lastRefusal.path, "%s", named);
        lastRefusal.pid = HolderOf(opened);
        lastRefusal.folder = folder;
        ++lastRefusal.serial;
        return LockResult::busy;
    }
    if (heldCount == kMaxHeld) {
        close(fd);
        return LockResult::unavailable;
    }
    held[heldCount++] = {opened.st_dev, opened.st_ino, fd, false};
    if (char cwd[sizeof workingPath - 1]; folder && path == "." && getcwd(cwd, sizeof cwd)) {
        workingFd = fd;
        std::snprintf(workingPath, sizeof workingPath, "%s%s", cwd, cwd[1] != '\0' ? "/" : "");
    }
    return LockResult::held;
}
} // namespace

int LCK_Lend(dev_t device, ino_t inode)
{
    for (size_t i = 0; i < heldCount; ++i) {
        Held& lock = held[i];
        if (lock.device == device && lock.inode == inode) {
            if (lock.lent) {
                return -1;
            }
            lock.lent = true;
            return lock.fd;
        }
    }
    return -1;
}

bool LCK_Return(int fd)
{
    for (size_t i = 0; i < heldCount; ++i) {
        if (held[i].fd == fd && held[i].lent) {
            held[i].lent = false;
            return true;
        }
    }
    return false;
}

int LCK_WorkingFolder(const std::string& working, struct stat& info)
{
    if (workingFd < 0 || working != workingPath) {
        return -1;
    }
    for (size_t i = 0; i < heldCount; ++i) {
        if (held[i].fd == workingFd) {
            info = {};
            info.st_dev = held[i].device;
            info.st_ino = held[i].inode;
            info.st_mode = S_IFDIR;
            return workingFd;
        }
    }
    return -1;
}

bool LCK_Holds(int fd)
{
    for (size_t i = 0; i < heldCount; ++i) {
        if (held[i].fd == fd) {
            return true;
        }
    }
    return false;
}

LockResult LCK_LockFile(const char* path)
{
    return Lock(path, ResolveDosPath(path), false);
}

LockResult LCK_LockFolderOf(const char* path)
{
    return Lock(path, FolderOf(ResolveDosPath(path)), true);
}

const LockRefusal& LCK_LastRefusal()
{
    return lastRefusal;
}

std::string LCK_RefusalText(const LockRefusal& refusal)
{
    std::string text = refusal.folder ? "its folder is in use by another run" : "in use by another run";
    if (refusal.pid > 0) {
        text += " (process " + std::to_string(refusal.pid) + ")";
    }
    return text;
}
