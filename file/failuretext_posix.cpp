// Why a file could not be opened or written, in a player's words, from the
// DOS code and what the host tells of the path.
#include "file/dospath_posix.h"
#include "file/filehandler.h"

#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>

const char* OpenFailureText(const char* path, int16_t dosError)
{
    switch (dosError) {
    case kDosFileNotFound:
        return "File does not exist";
    case kDosPathNotFound:
        return "Path not found";
    case kDosTooManyOpenFiles:
        return "Too many open files";
    case kDosAccessDenied: {
        // DOS says "access denied" for a directory too; a player is better
        // told which it is.
        struct stat info {};
        const std::string host = ResolveDosPath(path);
        return stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? "Is a directory" : "Access denied";
    }
    default:
        return "Cannot be opened";
    }
}

const char* WriteFailureText(const char* path, int16_t dosError)
{
    if (dosError == kDosAccessDenied) {
        // The file, or the folder it would be made in.
        std::string host = ResolveDosPath(path);
        struct statvfs system {};
        if (statvfs(host.c_str(), &system) != 0) {
            const size_t slash = host.find_last_of('/');
            host = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
            if (statvfs(host.c_str(), &system) != 0) {
                system.f_flag = 0;
            }
        }
        if ((system.f_flag & ST_RDONLY) != 0) {
            return "Read-only file system";
        }
    }
    return OpenFailureText(path, dosError);
}
