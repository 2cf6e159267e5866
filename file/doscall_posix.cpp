// The DOS call layer: the state every service shares, each call's start and
// the DOS codes of this host's errors.
#include "file/doscall_posix.h"

#include "core/break_posix.h"
#include "file/dospath_posix.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

int16_t lastError = 0;
DosFileHandler dosFileHandler;
FaultPlan* activeFaultPlan = nullptr;

namespace {
// Descriptors below this are the standard streams; a file must never take
// one of them (when they were closed at start), or a report printed on
// standard output would land in the file.
constexpr int kFirstFileDescriptor = 3;
} // namespace

namespace dosfile {
FaultAction Consult(FileCall call)
{
    return activeFaultPlan ? activeFaultPlan->OnCall(call) : FaultAction{};
}

// Whether the plan wants every change told to the power-cut log.
bool Logged()
{
    return activeFaultPlan && activeFaultPlan->ModelsPowerCut();
}

int16_t DosCode(int error, const std::string& path)
{
    switch (error) {
    case ENOENT:
        return DosFolderMissing(path) ? kDosPathNotFound : kDosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return kDosPathNotFound;
    case EMFILE:
    case ENFILE:
        return kDosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
        return kDosAccessDenied;
    case EBADF:
        return kDosInvalidHandle;
    default:
        return kDosGeneralFailure;
    }
}

bool ValidHandle(int16_t handle)
{
    return handle >= kFirstFileDescriptor;
}

// The result of open() as a handle: moved off the standard streams, and
// refused when it does not fit 16 bits.
int16_t AsHandle(int fd)
{
    if (fd < kFirstFileDescriptor) {
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, kFirstFileDescriptor);
        int error = errno;
        close(fd);
        if (moved < 0) {
            return Fail<int16_t>(DosCode(error));
        }
        fd = moved;
    }
    if (fd > INT16_MAX) {
        close(fd);
        return Fail<int16_t>(kDosTooManyOpenFiles);
    }
    lastError = 0;
    return static_cast<int16_t>(fd);
}

bool StartCall(FileCall call, int16_t handle, FaultAction& fault)
{
    BRK_Check();
    fault = Consult(call);
    if (fault.fail) {
        lastError = DosCode(fault.hostError);
        return false;
    }
    if (!ValidHandle(handle)) {
        lastError = kDosInvalidHandle;
        return false;
    }
    return true;
}

bool StartCall(FileCall call, int16_t handle)
{
    FaultAction fault;
    return StartCall(call, handle, fault);
}

bool StartPathCall(FileCall call, const char* path, std::string& host)
{
    BRK_Check();
    host = ResolveDosPath(path);
    if (FaultAction fault = Consult(call); fault.fail) {
        lastError = DosCode(fault.hostError, host);
        return false;
    }
    return true;
}

bool StartTransfer(FileCall call, int16_t handle, uint32_t count, FaultAction& fault, size_t& wanted)
{
    if (!StartCall(call, handle, fault)) {
        return false;
    }
    wanted = count;
    if (fault.keep >= 0 && static_cast<size_t>(fault.keep) < wanted) {
        wanted = static_cast<size_t>(fault.keep);
    }
    return true;
}

bool SkipFsync()
{
    static const bool skip = std::getenv("VORTALIS_BENCH_SKIP_FSYNC") != nullptr;
    return skip;
}
} // namespace dosfile

using namespace dosfile;

int16_t DosFileHandler::GetError()
{
    int16_t error = lastError;
    lastError = 0;
    return error;
}

int16_t DosFileHandler::IsShortRead()
{
    return lastError == kDosHandleEof ? 1 : 0;
}
