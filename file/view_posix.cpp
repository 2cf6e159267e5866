// The views of DosFileHandler on POSIX: a file's own pages mapped, or a copy
// read into memory where the host cannot map them.
#include "file/doscall_posix.h"
#include "file/filehandler.h"
#include "file/positioned_posix.h"
#include "file/seekcache_posix.h"

#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace dosfile;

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
    // read) gives none. Where the calls on the handle tell the file's end,
    // the host is not asked again: the run's files are locked against others.
    bool regular = true;
    int64_t size = 0;
    if (const std::optional<int64_t> known = KnownEnd(handle)) {
        size = *known;
    } else {
        struct stat info {};
        if (fstat(handle, &info) != 0) {
            return Fail<int16_t>(DosCode(errno));
        }
        regular = S_ISREG(info.st_mode);
        size = info.st_size;
    }
    const int64_t end = int64_t{offset} + count;
    if (wanted < count || (regular && size < end)) {
        return Fail<int16_t>(kDosHandleEof);
    }
    static const int64_t page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    const int64_t start = offset - offset % page;
    const auto length = static_cast<size_t>(end - start);
    // Populated at once: the callers move every byte of a view, and one call
    // maps them cheaper than a fault per few pages would.
    const bool mappable = regular && !(activeFaultPlan && activeFaultPlan->MappingRefused());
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
