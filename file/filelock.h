#pragma once
// One writer per file: exclusive locks from the kernel, on the files
// themselves, held until the process ends. The kernel drops them when the
// process dies, however it dies, so there is never a stale lock to clean
// up. A lock already held by this process is held again at no cost.
#include <cstdint>
#include <string>

enum class LockResult : uint8_t {
    held,        // this process holds it
    busy,        // another process holds it: LCK_LastRefusal says which
    unavailable  // nothing to lock (no such file), or the file system has no locks
};

// The file the path names.
LockResult LCK_LockFile(const char* path);
// The folder that holds the path's file: for a file that is made anew and
// replaced under its name, and its side files, which a lock on one inode
// would not follow.
LockResult LCK_LockFolderOf(const char* path);

// Plain data: a playback at the very end of the process may still lock.
struct LockRefusal {
    char path[4096] = {};  // as the caller named it
    int32_t pid = 0;   // the holder, 0 where the system does not tell
    bool folder = false;
    uint32_t serial = 0;  // one more for each refusal
};
// The last lock found busy.
const LockRefusal& LCK_LastRefusal();
// "in use by another run (process N)", the words a report gives a refusal.
std::string LCK_RefusalText(const LockRefusal& refusal);
