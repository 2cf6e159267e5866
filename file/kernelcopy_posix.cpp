// CopyRange of DosFileHandler on POSIX: in the kernel where it can copy
// between the two files, else through memory.
#include "file/doscall_posix.h"
#include "file/filehandler.h"
#include "file/positioned_posix.h"
#include "file/powercut.h"
#include "file/seekcache_posix.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <unistd.h>
#include <vector>

namespace {
// Kernels and file systems that cannot copy between these two files say so
// with one of these; the copy then goes through memory.
bool KernelCopyUnsupported(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// Bounds the memory a copy takes, whatever its count: 150 KiB go through the buffer as 64, 64 and
// 22 KiB.
constexpr size_t kCopyPiece = 64 * 1024;
} // namespace

using namespace dosfile;

uint32_t DosFileHandler::CopyRange(int16_t from, int32_t fromOffset, int16_t to, int32_t toOffset, uint32_t count)
{
    [[maybe_unused]] const int fromSettled = SettlePlaced(from);
    [[maybe_unused]] const int toSettled = SettlePlaced(to);
    FaultAction fault;
    size_t wanted = 0;
    // wanted, not count, bounds the loop below; where it comes back smaller, the shortfall is
    // turned into an error after the loop.
    if (!StartTransfer(FileCall::Copy, from, count, fault, wanted)) {
        return 0;
    }
    if (!ValidHandle(to)) {
        return Fail<uint32_t>(kDosInvalidHandle);
    }
    // Ranges are half-open and summed in 64 bits, so an offset near the 32-bit limit cannot wrap.
    // With count 100 from offset 0, a copy to 100 in the same file passes and one to 99 is
    // refused.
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
    // copied is the only progress kept: each turn works out both offsets from it, so an
    // interrupted or partial step resumes at the first byte not yet stored.
    while (copied < wanted && error == 0 && !sourceEnded) {
        const auto in = static_cast<off_t>(fromOffset) + static_cast<off_t>(copied);
        const auto out = static_cast<off_t>(toOffset) + static_cast<off_t>(copied);
        if (kernel) {
            // The kernel advances the offsets it is given and leaves the handles' own positions
            // alone, hence the copies.
            off_t inAt = in;
            off_t outAt = out;
            const ssize_t n = copy_file_range(from, &inAt, to, &outAt, wanted - copied, 0);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                // Only a refusal before the first byte switches to memory; the same code after
                // some bytes went over ends the copy as an error.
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
            // An interrupted read leaves error at 0, so the loop tries it again; any other code
            // ends it.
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
    // Reached when wanted was below count: with 100 asked and 60 wanted, 60 are copied and the
    // call still fails, as a full disk unless the fault names another error.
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
    // Without an error, only the source's end leaves the copy short: 40 bytes left of 100 asked
    // return 40.
    lastError = copied == count ? 0 : kDosHandleEof;
    return static_cast<uint32_t>(copied);
}
