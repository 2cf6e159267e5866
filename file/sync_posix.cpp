// The syncs of DosFileHandler on POSIX: a file's data and length, and the
// names of its folder.
#include "core/break_posix.h"
#include "file/doscall_posix.h"
#include "file/dospath_posix.h"
#include "file/filehandler.h"
#include "file/powercut.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace dosfile;

int16_t DosFileHandler::Sync(int16_t handle)
{
    if (!StartCall(FileCall::Sync, handle)) {
        return 0;
    }
    if (SkipFsync()) {
        lastError = 0;
        return 1;
    }
    // fdatasync would leave the length to chance, and the length is part of
    // what the journal relies on.
    while (fsync(handle) != 0) {
        if (errno != EINTR) {
            return Fail<int16_t>(DosCode(errno));
        }
    }
    if (Logged()) {
        powercut::Synced(handle);
    }
    lastError = 0;
    return 1;
}

int16_t DosFileHandler::SyncFolder(const char* path)
{
    std::string host;
    if (!StartPathCall(FileCall::SyncFolder, path, host)) {
        return 0;
    }
    const size_t slash = host.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    if (!SkipFsync()) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A folder this process may not read, or one whose file system
        // cannot sync folders, keeps its names as that file system does.
        if (fd < 0 && errno != EACCES) {
            return Fail<int16_t>(DosCode(errno, host));
        }
        int error = 0;
        while (fd >= 0 && fsync(fd) != 0) {
            if (errno != EINTR) {
                error = errno;
                break;
            }
        }
        if (fd >= 0) {
            close(fd);
        }
        if (error != 0 && error != EINVAL && error != EROFS && error != ENOTSUP && error != ENOSYS) {
            return Fail<int16_t>(DosCode(error));
        }
    }
    if (Logged()) {
        powercut::FolderSynced(host.c_str());
    }
    lastError = 0;
    return 1;
}
