// The DOS-style sequential calls of DosFileHandler on POSIX: read, write and
// seek where the handle stands, the seek answered from the cache where it can.
#include "file/doscall_posix.h"
#include "file/filehandler.h"
#include "file/keptreads_posix.h"
#include "file/powercut.h"
#include "file/seekcache_posix.h"

#include <cerrno>
#include <optional>
#include <unistd.h>

using namespace dosfile;

uint16_t DosFileHandler::Read(void* buffer, uint16_t count, int16_t handle)
{
    FaultAction fault;
    size_t wanted = 0;
    if (!StartTransfer(FileCall::Read, handle, count, fault, wanted)) {
        return 0;
    }
    // Where a seek was answered without the host, the read goes there by
    // its offset and the host stays put.
    const std::optional<int64_t> at = DeferredPlace(handle);
    auto* bytes = static_cast<unsigned char*>(buffer);
    // Where the handle stands, when the calls on it tell.
    const KnownFile* known = Known(handle);
    const std::optional<int64_t> from =
        at ? at : known && known->place.Known() ? std::optional<int64_t>(known->place.Position()) : std::nullopt;
    // A file made empty in the run holds only what its handle wrote: at or
    // past the end the place knows, there is nothing to read.
    if (const std::optional<int64_t> end = KnownEnd(handle); from && known->made && end && *from >= *end) {
        lastError = count == 0 ? 0 : kDosHandleEof;
        return 0;
    }
    // The host's handle stays where it stands, as after a deferred seek
    // from the end: nothing but this layer goes by its place, which puts it
    // there before a call that does.
    if (from && ServeKept(handle, *from, bytes, wanted) &&
        DeferSeek(handle, *from + static_cast<int64_t>(wanted), true)) {
        lastError = wanted == count ? 0 : kDosHandleEof;
        return static_cast<uint16_t>(wanted);
    }
    size_t got = 0;
    while (got < wanted) {
        ssize_t n = at ? pread(handle, bytes + got, wanted - got, static_cast<off_t>(*at + static_cast<int64_t>(got)))
                       : read(handle, bytes + got, wanted - got);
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
    if (from) {
        KeepRead(handle, *from, bytes, got);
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
    const std::optional<int64_t> at = DeferredPlace(handle);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    size_t stored = 0;
    int error = 0;
    const off_t from = !Logged() ? 0 : at ? static_cast<off_t>(*at) : lseek(handle, 0, SEEK_CUR);
    if (Logged()) {
        powercut::BeforeData(handle);
    }
    while (stored < wanted) {
        ssize_t n = at ? pwrite(handle, bytes + stored, wanted - stored,
                                static_cast<off_t>(*at + static_cast<int64_t>(stored)))
                       : write(handle, bytes + stored, wanted - stored);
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
        // Answered without the host: the reads and writes that follow go
        // by their offsets, and the host moves only for a call that leaves
        // the handle where it stands.
        if (target && DeferSeek(handle, *target, dosOrigin == kSeekEnd)) {
            lastError = 0;
            return static_cast<int32_t>(static_cast<uint32_t>(*target));
        }
    }
    off_t position = lseek(handle, offset, origin);
    if (position < 0) {
        Forget(handle);
        return Fail<int32_t>(DosCode(errno));
    }
    if (known && Identified(*known)) {
        known->place.Sought(position, offset, dosOrigin);
    }
    Settled(handle);
    lastError = 0;
    // DOS positions are 32 bits.
    return static_cast<int32_t>(static_cast<uint32_t>(position));
}
