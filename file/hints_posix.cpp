// The hints of DosFileHandler on POSIX: the disk started on what was written,
// and room set aside ahead of the writes. Neither fails a run.
#include "file/hints_posix.h"

#include "file/doscall_posix.h"
#include "file/filehandler.h"
#include "file/positioned_posix.h"

#include <fcntl.h>

namespace dosfile {
namespace {
// Bytes written through each handle since the disk was last started on its
// file: a start is a walk over the whole file's dirty pages, worth it only
// once there is a good deal to write.
constexpr uint64_t kStartSyncBytes = 1024 * 1024;
constexpr int kCountedHandles = 1024;
uint64_t unstarted[kCountedHandles];
} // namespace

void CountWritten(int16_t handle, uint64_t bytes)
{
    if (handle >= 0 && handle < kCountedHandles) {
        unstarted[handle] += bytes;
    }
}

void ForgetWritten(int16_t handle)
{
    if (handle >= 0 && handle < kCountedHandles) {
        unstarted[handle] = 0;
    }
}
} // namespace dosfile

using namespace dosfile;

void DosFileHandler::StartSync(int16_t handle)
{
    if (ValidHandle(handle) && !SkipFsync()) {
        if (handle < kCountedHandles) {
            if (unstarted[handle] < kStartSyncBytes) {
                return;
            }
            unstarted[handle] = 0;
        }
        // The disk writes while the run goes on; a failure shows in Sync.
        sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
}

void DosFileHandler::Reserve(int16_t handle, int32_t offset, uint32_t count)
{
    if (ValidHandle(handle) && count > 0 && InPositions(offset, count)) {
        // Blocks set aside for the bytes to come spare the file system its
        // work page by page; the length is the writes' to set.
        fallocate(handle, FALLOC_FL_KEEP_SIZE, offset, count);
    }
}
