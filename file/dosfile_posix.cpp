// The DOS file services of DosFileHandler, mapped onto POSIX.
#include "core/break_posix.h"
#include "file/dospath_posix.h"
#include "file/faultplan.h"
#include "file/filehandler.h"
#include "file/fileplace.h"
#include "file/newfilemode.h"
#include "file/powercut.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

int16_t lastError = 0;
DosFileHandler dosFileHandler;
FaultPlan* activeFaultPlan = nullptr;

namespace {
// Descriptors below this are the standard streams; a file must never take
// one of them (when they were closed at start), or a report printed on
// standard output would land in the file.
constexpr int kFirstFileDescriptor = 3;

// What this process knows of where each open file stands and how long it is,
// so that a seek to where the file already is costs no system call: the
// install and the build seek before every record they move. A write or a
// truncation makes the length unknown to every other handle on the same file.
struct KnownFile {
    FilePlace place;
    dev_t device = 0;
    ino_t inode = 0;
};
constexpr int kKnownFiles = 1024;
KnownFile knownFiles[kKnownFiles];
// The handles with an entry above; a run keeps a handful open.
std::vector<int16_t> knownHandles;

// Bytes written through each handle since the disk was last started on its
// file: a start is a walk over the whole file's dirty pages, worth it only
// once there is a good deal to write.
constexpr uint64_t kStartSyncBytes = 1024 * 1024;
uint64_t unstarted[kKnownFiles];

KnownFile* Known(int16_t handle)
{
    return handle >= 0 && handle < kKnownFiles ? &knownFiles[handle] : nullptr;
}

void Forget(int16_t handle)
{
    if (KnownFile* known = Known(handle)) {
        *known = KnownFile{};
        std::erase(knownHandles, handle);
    }
}

// Another handle's length of this file is no longer to be trusted.
void LengthChanged(int16_t handle, const struct stat* info = nullptr)
{
    const KnownFile* known = Known(handle);
    if (!known && !info) {
        return;
    }
    const dev_t device = info ? info->st_dev : known->device;
    const ino_t inode = info ? info->st_ino : known->inode;
    for (int16_t other : knownHandles) {
        KnownFile& file = knownFiles[other];
        if (other != handle && file.device == device && file.inode == inode) {
            file.place.ForgetEnd();
        }
    }
}

void LearnOpened(int16_t handle, const struct stat& info)
{
    if (KnownFile* known = Known(handle)) {
        std::erase(knownHandles, handle);
        *known = KnownFile{{}, info.st_dev, info.st_ino};
        known->place.Learn(0);
        if (S_ISREG(info.st_mode)) {
            known->place.LearnEnd(info.st_size);
        }
        knownHandles.push_back(handle);
    }
}

void LearnMoved(int16_t handle, size_t bytes, bool wrote)
{
    KnownFile* known = Known(handle);
    if (!known) {
        return;
    }
    if (wrote && bytes > 0) {
        LengthChanged(handle);
    }
    known->place.Moved(static_cast<int64_t>(bytes), wrote);
}

FaultAction Consult(FileCall call)
{
    return activeFaultPlan ? activeFaultPlan->OnCall(call) : FaultAction{};
}

// Whether the plan wants every change told to the power-cut log.
bool Logged()
{
    return activeFaultPlan && activeFaultPlan->ModelsPowerCut();
}

int16_t DosCode(int error, const std::string& path = {})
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

template <typename Result>
Result Fail(int16_t code)
{
    lastError = code;
    return Result{0};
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
} // namespace

int16_t DosFileHandler::Open(const char* path, int16_t mode)
{
    BRK_Check();
    const std::string host = ResolveDosPath(path);
    if (FaultAction fault = Consult(FileCall::Open); fault.fail) {
        return Fail<int16_t>(DosCode(fault.hostError, host));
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
    const int16_t handle = AsHandle(fd);
    if (handle != 0) {
        LearnOpened(handle, info);
    }
    return handle;
}

int16_t DosFileHandler::Create(const char* path)
{
    BRK_Check();
    const std::string host = ResolveDosPath(path);
    if (FaultAction fault = Consult(FileCall::Create); fault.fail) {
        return Fail<int16_t>(DosCode(fault.hostError, host));
    }
    if (Logged()) {
        powercut::BeforeCreate(host.c_str());
    }
    int fd = open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, FM_NewFileMode());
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

namespace {
// What every call on an open handle checks first: the break, the fault plan,
// the handle. False when the call fails at once, with lastError set.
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

// A transfer's start: also how many bytes it is to move.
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
} // namespace

int16_t DosFileHandler::Close(int16_t handle)
{
    if (!StartCall(FileCall::Close, handle)) {
        return 0;
    }
    Forget(handle);
    if (handle >= 0 && handle < kKnownFiles) {
        unstarted[handle] = 0;
    }
    // After EINTR the descriptor is gone all the same on this host.
    if (close(handle) != 0 && errno != EINTR) {
        return Fail<int16_t>(DosCode(errno));
    }
    lastError = 0;
    return 1;
}

int16_t DosFileHandler::Delete(const char* path)
{
    BRK_Check();
    const std::string host = ResolveDosPath(path);
    if (FaultAction fault = Consult(FileCall::Delete); fault.fail) {
        return Fail<int16_t>(DosCode(fault.hostError, host));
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

uint16_t DosFileHandler::Read(void* buffer, uint16_t count, int16_t handle)
{
    FaultAction fault;
    size_t wanted = 0;
    if (!StartTransfer(FileCall::Read, handle, count, fault, wanted)) {
        return 0;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < wanted) {
        ssize_t n = read(handle, bytes + got, wanted - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            Forget(handle);
            return Fail<uint16_t>(DosCode(errno));
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    LearnMoved(handle, got, false);
    lastError = got == count ? 0 : kDosHandleEof;
    return static_cast<uint16_t>(got);
}

uint16_t DosFileHandler::Write(const void* buffer, uint16_t count, int16_t handle)
{
    FaultAction fault;
    size_t wanted = 0;
    if (!StartTransfer(FileCall::Write, handle, count, fault, wanted)) {
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t stored = 0;
    int error = 0;
    const off_t from = Logged() ? lseek(handle, 0, SEEK_CUR) : 0;
    if (Logged()) {
        powercut::BeforeData(handle);
    }
    while (stored < wanted) {
        ssize_t n = write(handle, bytes + stored, wanted - stored);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        if (n == 0) {
            error = ENOSPC;
            break;
        }
        stored += static_cast<size_t>(n);
    }
    if (Logged()) {
        powercut::Wrote(handle, from, stored);
    }
    if (stored < count && error == 0) {
        error = fault.hostError != 0 ? fault.hostError : ENOSPC;
    }
    if (error == 0) {
        LearnMoved(handle, stored, true);
    } else {
        LengthChanged(handle);
        Forget(handle);
    }
    // A short write is a failure here (a full disk must not pass unnoticed);
    // the count of what was stored still goes back to the caller.
    lastError = error == 0 ? 0 : DosCode(error);
    return static_cast<uint16_t>(stored);
}

int32_t DosFileHandler::Seek(int16_t handle, int32_t offset, int16_t whence)
{
    if (!StartCall(FileCall::Seek, handle)) {
        return 0;
    }
    int origin = 0;
    switch (whence & 0xFF) {
    case 0:
        origin = SEEK_SET;
        break;
    case 1:
        origin = SEEK_CUR;
        break;
    case 2:
        origin = SEEK_END;
        break;
    default:
        return Fail<int32_t>(kDosInvalidFunction);
    }
    // The origin as the place knows it: the high byte means nothing here.
    const auto dosOrigin = static_cast<int16_t>(whence & 0xFF);
    KnownFile* known = Known(handle);
    if (known) {
        const std::optional<int64_t> target = known->place.Target(offset, dosOrigin);
        if (target && known->place.At(*target)) {
            lastError = 0;
            return static_cast<int32_t>(static_cast<uint32_t>(*target));
        }
    }
    off_t position = lseek(handle, offset, origin);
    if (position < 0) {
        Forget(handle);
        return Fail<int32_t>(DosCode(errno));
    }
    if (known && known->device != 0) {
        known->place.Sought(position, offset, dosOrigin);
    }
    lastError = 0;
    // DOS positions are 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(position));
}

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

int16_t DosFileHandler::Rename(const char* oldPath, const char* newPath)
{
    BRK_Check();
    const std::string from = ResolveDosPath(oldPath);
    const std::string to = ResolveDosPath(newPath);
    if (FaultAction fault = Consult(FileCall::Rename); fault.fail) {
        lastError = DosCode(fault.hostError, from);
        return lastError;
    }
    if (Logged()) {
        powercut::BeforeRename(from.c_str(), to.c_str());
    }
    // DOS refuses to rename onto an existing file; this host would replace
    // it, losing that file.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            // A file system without the no-replace flag.
            struct stat info {};
            if (lstat(to.c_str(), &info) == 0) {
                error = EEXIST;
            } else if (rename(from.c_str(), to.c_str()) == 0) {
                error = 0;
            } else {
                error = errno;
            }
        }
        if (error != 0) {
            lastError = DosCode(error, error == ENOENT && DosFolderMissing(to) ? to : from);
            return lastError;
        }
    }
    if (Logged()) {
        powercut::Renamed(from.c_str(), to.c_str());
    }
    DosPathsChanged();
    lastError = 0;
    return 0;
}

namespace {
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
} // namespace

int16_t ReplaceFile(const char* oldPath, const char* newPath)
{
    BRK_Check();
    const std::string from = ResolveDosPath(oldPath);
    const std::string to = ResolveDosPath(newPath);
    if (FaultAction fault = Consult(FileCall::Rename); fault.fail) {
        lastError = DosCode(fault.hostError, from);
        return lastError;
    }
    TakeModeAndOwner(from, to);
    if (Logged()) {
        powercut::BeforeRename(from.c_str(), to.c_str());
    }
    if (rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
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

int16_t CreateNewFile(const char* path)
{
    BRK_Check();
    const std::string host = ResolveDosPath(path);
    if (FaultAction fault = Consult(FileCall::Create); fault.fail) {
        lastError = DosCode(fault.hostError, host);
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

int16_t FileExists(const char* path)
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

int16_t PathError(const char* path)
{
    const std::string host = ResolveDosPath(path);
    struct stat info {};
    if (stat(host.c_str(), &info) == 0) {
        return 0;
    }
    return DosCode(errno, host);
}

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

namespace {
// Benchmark seam, set by tools/bench.sh alone: the run's cost without the
// disk's flushes, everything else the same.
bool SkipFsync()
{
    static const bool skip = std::getenv("VORTALIS_BENCH_SKIP_FSYNC") != nullptr;
    return skip;
}
} // namespace

void DosFileHandler::StartSync(int16_t handle)
{
    if (ValidHandle(handle) && !SkipFsync()) {
        if (handle < kKnownFiles) {
            if (unstarted[handle] < kStartSyncBytes) {
                return;
            }
            unstarted[handle] = 0;
        }
        // The disk writes while the run goes on; a failure shows in Sync.
        sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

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
    BRK_Check();
    const std::string host = ResolveDosPath(path);
    if (FaultAction fault = Consult(FileCall::SyncFolder); fault.fail) {
        return Fail<int16_t>(DosCode(fault.hostError, host));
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
    if (KnownFile* known = Known(handle); known && known->device != 0) {
        known->place.LearnEnd(length);
    }
    lastError = 0;
    return 1;
}

namespace {
// A positioned call's offset and count stay inside DOS positions.
bool InPositions(int32_t offset, uint64_t count)
{
    return offset >= 0 && uint64_t(uint32_t(offset)) + count <= uint64_t{INT32_MAX} + 1;
}

// The bytes of iov (at most limit of them) written at offset, however the
// kernel splits them; the count stored, error set when it stopped short.
size_t WriteVector(int fd, std::vector<iovec>& iov, off_t offset, size_t limit, int& error)
{
    size_t stored = 0;
    size_t first = 0;
    // Cut to the limit: a short write's bytes stop there.
    size_t room = limit;
    size_t used = 0;
    for (; used < iov.size() && room > 0; ++used) {
        iov[used].iov_len = std::min(iov[used].iov_len, room);
        room -= iov[used].iov_len;
    }
    iov.resize(used);
    while (first < iov.size()) {
        const int pieces = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = pwritev(fd, iov.data() + first, pieces, offset + static_cast<off_t>(stored));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return stored;
        }
        if (n == 0) {
            error = ENOSPC;
            return stored;
        }
        stored += static_cast<size_t>(n);
        for (auto left = static_cast<size_t>(n); left > 0 && first < iov.size();) {
            const size_t take = std::min(left, iov[first].iov_len);
            iov[first].iov_base = static_cast<unsigned char*>(iov[first].iov_base) + take;
            iov[first].iov_len -= take;
            left -= take;
            if (iov[first].iov_len == 0) {
                ++first;
            }
        }
    }
    return stored;
}

// The file's end after a positioned write that reached end.
void LearnWroteTo(int16_t handle, int64_t end)
{
    LengthChanged(handle);
    if (KnownFile* known = Known(handle); known && known->device != 0) {
        known->place.WroteTo(end);
    }
}

// Kernels and file systems that cannot copy between these two files say so
// with one of these; the copy then goes through memory.
bool KernelCopyUnsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

constexpr size_t kCopyPiece = 64 * 1024;

// Up to count bytes of the file at offset, however the kernel splits them:
// fewer only where the file ends. 0, or the errno of the read that failed.
int ReadFully(int fd, unsigned char* bytes, size_t count, off_t offset, size_t& got)
{
    got = 0;
    while (got < count) {
        const ssize_t n = pread(fd, bytes + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    return 0;
}
} // namespace

uint32_t DosFileHandler::ReadAt(int16_t handle, int32_t offset, void* buffer, uint32_t count)
{
    FaultAction fault;
    size_t wanted = 0;
    if (!StartTransfer(FileCall::Read, handle, count, fault, wanted)) {
        return 0;
    }
    if (!InPositions(offset, count)) {
        return Fail<uint32_t>(kDosInvalidFunction);
    }
    size_t got = 0;
    if (const int error = ReadFully(handle, static_cast<unsigned char*>(buffer), wanted, offset, got); error != 0) {
        return Fail<uint32_t>(DosCode(error));
    }
    lastError = got == count ? 0 : kDosHandleEof;
    return static_cast<uint32_t>(got);
}

uint32_t DosFileHandler::WriteGather(int16_t handle, const FilePiece* pieces, uint16_t count)
{
    uint64_t total = 0;
    bool placed = pieces != nullptr || count == 0;
    for (uint16_t i = 0; placed && i < count; ++i) {
        total += pieces[i].size;
        placed = InPositions(pieces[i].offset, pieces[i].size) && (pieces[i].bytes || pieces[i].size == 0);
    }
    FaultAction fault;
    size_t wanted = 0;
    if (!StartTransfer(FileCall::Write, handle, static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)), fault,
                       wanted)) {
        return 0;
    }
    if (!placed || total > UINT32_MAX) {
        return Fail<uint32_t>(kDosInvalidFunction);
    }
    size_t stored = 0;
    int error = 0;
    int64_t end = 0;
    std::vector<iovec> iov;
    if (Logged()) {
        powercut::BeforeData(handle);
    }
    for (uint16_t i = 0; i < count && error == 0 && stored < wanted;) {
        // The pieces that follow each other in the file: one vector.
        const int32_t at = pieces[i].offset;
        int64_t next = at;
        iov.clear();
        for (; i < count && pieces[i].offset == next; ++i) {
            if (pieces[i].size > 0) {
                iov.push_back({const_cast<void*>(pieces[i].bytes), pieces[i].size});
            }
            next += pieces[i].size;
        }
        const size_t group = WriteVector(handle, iov, at, wanted - stored, error);
        stored += group;
        end = std::max<int64_t>(end, at + static_cast<int64_t>(group));
    }
    if (Logged()) {
        // The stored bytes are the pieces' in order.
        size_t left = stored;
        for (uint16_t i = 0; i < count && left > 0; ++i) {
            const size_t part = std::min<size_t>(left, pieces[i].size);
            powercut::Wrote(handle, pieces[i].offset, part);
            left -= part;
        }
    }
    if (stored < total && error == 0) {
        error = fault.hostError != 0 ? fault.hostError : ENOSPC;
    }
    if (handle >= 0 && handle < kKnownFiles) {
        unstarted[handle] += stored;
    }
    if (error == 0) {
        LearnWroteTo(handle, end);
    } else {
        LengthChanged(handle);
        Forget(handle);
    }
    lastError = error == 0 ? 0 : DosCode(error);
    return static_cast<uint32_t>(stored);
}

uint32_t DosFileHandler::CopyRange(int16_t from, int32_t fromOffset, int16_t to, int32_t toOffset, uint32_t count)
{
    FaultAction fault;
    size_t wanted = 0;
    if (!StartTransfer(FileCall::Copy, from, count, fault, wanted)) {
        return 0;
    }
    if (!ValidHandle(to)) {
        return Fail<uint32_t>(kDosInvalidHandle);
    }
    const bool overlap = from == to && int64_t{fromOffset} < int64_t{toOffset} + count &&
                         int64_t{toOffset} < int64_t{fromOffset} + count;
    if (!InPositions(fromOffset, count) || !InPositions(toOffset, count) || overlap) {
        return Fail<uint32_t>(kDosInvalidFunction);
    }
    bool kernel = !(activeFaultPlan && activeFaultPlan->KernelCopyRefused());
    if (Logged()) {
        powercut::BeforeData(to);
    }
    std::unique_ptr<unsigned char[]> buffer;
    size_t copied = 0;
    int error = 0;
    bool sourceEnded = false;
    while (copied < wanted && error == 0 && !sourceEnded) {
        const auto in = static_cast<off_t>(fromOffset) + static_cast<off_t>(copied);
        const auto out = static_cast<off_t>(toOffset) + static_cast<off_t>(copied);
        if (kernel) {
            off_t inAt = in;
            off_t outAt = out;
            const ssize_t n = copy_file_range(from, &inAt, to, &outAt, wanted - copied, 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (copied == 0 && KernelCopyUnsupported(errno)) {
                    kernel = false;
                    continue;
                }
                error = errno;
            } else if (n == 0) {
                sourceEnded = true;
            } else {
                copied += static_cast<size_t>(n);
            }
            continue;
        }
        if (!buffer) {
            buffer.reset(new (std::nothrow) unsigned char[kCopyPiece]);
            if (!buffer) {
                error = ENOMEM;
                break;
            }
        }
        const size_t piece = std::min(wanted - copied, kCopyPiece);
        ssize_t got = pread(from, buffer.get(), piece, in);
        if (got < 0) {
            if (errno != EINTR) {
                error = errno;
            }
            continue;
        }
        if (got == 0) {
            sourceEnded = true;
            continue;
        }
        std::vector<iovec> iov{{buffer.get(), static_cast<size_t>(got)}};
        copied += WriteVector(to, iov, out, static_cast<size_t>(got), error);
    }
    if (copied < count && error == 0 && !sourceEnded) {
        error = fault.hostError != 0 ? fault.hostError : ENOSPC;
    }
    if (Logged()) {
        powercut::Wrote(to, toOffset, copied);
    }
    if (copied > 0 || error != 0) {
        LearnWroteTo(to, int64_t{toOffset} + static_cast<int64_t>(copied));
    }
    if (error != 0) {
        Forget(to);
        lastError = DosCode(error);
        return static_cast<uint32_t>(copied);
    }
    lastError = copied == count ? 0 : kDosHandleEof;
    return static_cast<uint32_t>(copied);
}

void FileView::Release()
{
    if (mapped_) {
        munmap(mapped_, mappedLength_);
    }
    mapped_ = nullptr;
    mappedLength_ = 0;
    copy_.reset();
    bytes_ = nullptr;
    size_ = 0;
}

int16_t DosFileHandler::View(int16_t handle, int32_t offset, uint32_t count, FileView& view)
{
    view.Release();
    FaultAction fault;
    size_t wanted = 0;
    if (!StartTransfer(FileCall::Read, handle, count, fault, wanted)) {
        return 0;
    }
    if (!InPositions(offset, count)) {
        return Fail<int16_t>(kDosInvalidFunction);
    }
    static const uint8_t nothing = 0;
    if (count == 0) {
        view.bytes_ = &nothing;
        lastError = 0;
        return 1;
    }
    // A view is all or nothing: a file that ends first (or a planned short
    // read) gives none.
    struct stat info {};
    if (fstat(handle, &info) != 0) {
        return Fail<int16_t>(DosCode(errno));
    }
    const int64_t end = int64_t{offset} + count;
    if (wanted < count || (S_ISREG(info.st_mode) && info.st_size < end)) {
        return Fail<int16_t>(kDosHandleEof);
    }
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    const int64_t start = offset - offset % page;
    const auto length = static_cast<size_t>(end - start);
    // Populated at once: the callers move every byte of a view, and one call
    // maps them cheaper than a fault per few pages would.
    const bool mappable = S_ISREG(info.st_mode) && !(activeFaultPlan && activeFaultPlan->MappingRefused());
    void* mapped = mappable
                       ? mmap(nullptr, length, PROT_READ, MAP_SHARED | MAP_POPULATE, handle, static_cast<off_t>(start))
                       : MAP_FAILED;
    if (mapped != MAP_FAILED) {
        view.mapped_ = mapped;
        view.mappedLength_ = length;
        view.bytes_ = static_cast<const uint8_t*>(mapped) + (offset - start);
        view.size_ = count;
        lastError = 0;
        return 1;
    }
    // What the host cannot map is read into memory.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[count]);
    if (!copy) {
        return Fail<int16_t>(DosCode(ENOMEM));
    }
    size_t got = 0;
    if (const int error = ReadFully(handle, copy.get(), count, offset, got); error != 0) {
        return Fail<int16_t>(DosCode(error));
    }
    if (got < count) {
        return Fail<int16_t>(kDosHandleEof);
    }
    view.bytes_ = copy.get();
    view.copy_ = std::move(copy);
    view.size_ = count;
    lastError = 0;
    return 1;
}

void DosFileHandler::Reserve(int16_t handle, int32_t offset, uint32_t count)
{
    if (ValidHandle(handle) && count > 0 && InPositions(offset, count)) {
        // Blocks set aside for the bytes to come spare the file system its
        // work page by page; the length is the writes' to set.
        fallocate(handle, FALLOC_FL_KEEP_SIZE, offset, count);
    }
}
