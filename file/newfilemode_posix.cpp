/*
 * Holds one process-wide mode for files yet to be made, reset to 0666 on each call and narrowed
 * only for a regular-file model: a model of 0750 leaves 0040 of the shared bits, giving 0640.
 */
#include "file/newfilemode.h"

#include "file/dospath_posix.h"

#include <string>
#include <sys/stat.h>

namespace {
constexpr unsigned kReadWriteBits = 0666;
constexpr unsigned kOwnerBits = 0600;
constexpr unsigned kGroupAndOtherBits = 0066;
unsigned newFileMode = kReadWriteBits;
} // namespace

void FM_NewFilesLike(const char* path)
{
    newFileMode = kReadWriteBits;
    if (!path) {
        return;
    }
    struct stat info {};
    const std::string host = ResolveDosPath(path);
    if ((DosKnownStat(host, info) || stat(host.c_str(), &info) == 0) && S_ISREG(info.st_mode)) {
        newFileMode = kOwnerBits | (static_cast<unsigned>(info.st_mode) & kGroupAndOtherBits);
    }
}

unsigned FM_NewFileMode()
{
    return newFileMode;
}
