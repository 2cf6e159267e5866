// The positioned calls of DosFileHandler on POSIX: reads at an offset and
// gathered writes, the handle left where it stands.
#include "file/positioned_posix.h"

#include "file/doscall_posix.h"
#include "file/filehandler.h"
#include "file/hints_posix.h"
#include "file/keptreads_posix.h"
#include "file/powercut.h"
#include "file/seekcache_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace dosfile {
// The sum is taken in 64 bits so it cannot wrap. The end may stand one past INT32_MAX: offset
// 2147483647 passes with a count of 1 and fails with 2.
bool InPositions(int32_t offset, uint64_t count)
{
    return offset >= 0 && uint64_t(uint32_t(offset)) + count <= uint64_t{INT32_MAX} + 1;
}

bool StartReadAt(int16_t handle, int32_t offset, uint32_t count, FaultAction& fault, size_t& wanted)
{
    if (!StartTransfer(FileCall::Read, handle, count, fault, wanted)) {
        return false;
    }
    // Checked after StartTransfer, so its failures come first. The caller's whole count is judged,
    // whatever wanted has become.
    if (!InPositions(offset, count)) {
        lastError = kDosInvalidFunction;
        return false;
    }
    return true;
}

// Uses iov up as it goes, moving bases and cutting lengths, so the caller must fill it anew for
// another call. error is written only on failure and must come in as 0.
size_t WriteVector(int fd, std::vector<iovec>& iov, off_t offset, size_t limit, int& error)
{
    size_t stored = 0;
    size_t first = 0;
    // Cut to the limit: a short write's bytes stop there.
    size_t room = limit;
    size_t used = 0;
    // Lengths of 100 and 100 under a limit of 150 become 100 and 50; under a limit of 100 the
    // second piece is dropped by the resize.
    for (; used < iov.size() && room > 0; ++used) {
        iov[used].iov_len = std::min(iov[used].iov_len, room);
        room -= iov[used].iov_len;
    }
    iov.resize(used);
    while (first < iov.size()) {
        // The kernel refuses a vector of more than IOV_MAX pieces, so a longer one goes out in
        // several calls.
        const int pieces = static_cast<int>(std::min<size_t>(iov.size() - first, IOV_MAX));
        const ssize_t n = pwritev(fd, iov.data() + first, pieces, offset + static_cast<off_t>(stored));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return stored;
        }
        // Without this a write that stores nothing would be repeated forever.
        if (n == 0) {
            error = ENOSPC;
            return stored;
        }
        stored += static_cast<size_t>(n);
        // Steps over what was stored: with pieces of 10 and 20 bytes and n at 15, the first is
        // done and the second goes on 5 bytes in, with 15 left.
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

// got also counts the bytes read before a failure. Reaching the end of the file is no error: the
// result is 0 with got below count.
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
} // namespace dosfile

using namespace dosfile;

uint32_t DosFileHandler::ReadAt(int16_t handle, int32_t offset, void* buffer, uint32_t count)
{
    // The handle left where it stands: where the seeks put it.
    [[maybe_unused]] const int settled = SettlePlaced(handle);
    FaultAction fault;
    size_t wanted = 0;
    if (!StartReadAt(handle, offset, count, fault, wanted)) {
        return 0;
    }
    size_t got = 0;
    if (ServeKept(handle, offset, buffer, wanted)) {
        got = wanted;
    } else if (const int error = ReadFully(handle, static_cast<unsigned char*>(buffer), wanted, offset, got);
               error != 0) {
        return Fail<uint32_t>(DosCode(error));
    } else {
        KeepRead(handle, offset, buffer, got);
    }
    // Compared with the caller's count, not wanted, so a transfer that was cut down reports the
    // end of the file too.
    lastError = got == count ? 0 : kDosHandleEof;
    return static_cast<uint32_t>(got);
}

uint32_t DosFileHandler::WriteGather(int16_t handle, const FilePiece* pieces, uint16_t count)
{
    uint64_t total = 0;
    // A null list is accepted only with a count of 0. The loop stops at the first bad piece, and
    // the refusal waits until StartTransfer has had its say.
    bool placed = pieces != nullptr || count == 0;
    for (uint16_t i = 0; placed && i < count; ++i) {
        total += pieces[i].size;
        placed = InPositions(pieces[i].offset, pieces[i].size) && (pieces[i].bytes || pieces[i].size == 0);
    }
    [[maybe_unused]] const int settled = SettlePlaced(handle);
    FaultAction fault;
    size_t wanted = 0;
    // The total is capped only to fit the parameter; a larger one is refused just below, before a
    // byte is written.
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
    // Pieces at 0 (10 bytes), 10 (5) and 40 (5) make two vectors, 0 to 15 and 40 to 45. The first
    // piece of a group matches its own offset, so i moves on in every round.
    for (uint16_t i = 0; i < count && error == 0 && stored < wanted;) {
        // The pieces that follow each other in the file: one vector.
        const int32_t at = pieces[i].offset;
        int64_t next = at;
        iov.clear();
        for (; i < count && pieces[i].offset == next; ++i) {
            // Empty pieces stay out: a vector of nothing else would write 0 bytes, which
            // WriteVector takes for a full disk.
            if (pieces[i].size > 0) {
                iov.push_back({const_cast<void*>(pieces[i].bytes), pieces[i].size});
            }
            next += pieces[i].size;
        }
        const size_t group = WriteVector(handle, iov, at, wanted - stored, error);
        stored += group;
        // The pieces may come in any order of offset, so the furthest end is kept, not the last.
        end = std::max<int64_t>(end, at + static_cast<int64_t>(group));
    }
    if (Logged()) {
        // The stored bytes are the pieces' in order.
        size_t left = stored;
        // With 12 bytes stored of pieces of 10 and 5, the log is told of 10 and then 2.
        for (uint16_t i = 0; i < count && left > 0; ++i) {
            const size_t part = std::min<size_t>(left, pieces[i].size);
            powercut::Wrote(handle, pieces[i].offset, part);
            left -= part;
        }
    }
    // Short without a host error means that wanted was below the total; the caller still has to
    // see a failure.
    if (stored < total && error == 0) {
        error = fault.hostError != 0 ? fault.hostError : ENOSPC;
    }
    CountWritten(handle, stored);
    if (error == 0) {
        LearnWroteTo(handle, end);
    } else {
        LengthChanged(handle);
        Forget(handle);
    }
    lastError = error == 0 ? 0 : DosCode(error);
    return static_cast<uint32_t>(stored);
}
