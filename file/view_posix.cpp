// The views of DosFileHandler on POSIX: a file's own pages mapped, or a copy
// read into memory where the host cannot map them.
#include "file/doscall_posix.h"
#include "file/filehandler.h"
#include "file/positioned_posix.h"
#include "file/seekcache_posix.h"
#include "file/view_posix.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Each handle's last mapping of its file, reused by the views that fall
// inside it: a run's views of one file come in order of place, many to a
// window, so a window costs one map for many views. A view keeps its
// window's pages mapped while it lives, also after the handle closes.
struct Window {
    std::shared_ptr<const void> mapping;
    int64_t start = 0;
    int64_t end = 0;
};
constexpr int kWindowHandles = 1024;
Window windows[kWindowHandles];
// Small: the pages a window's views touched stay mapped (and resident) until
// it goes, and a run holds views of several files at once; at 2 MiB the
// spread install's peak reached 8 MB, at this size it stays near 5.
constexpr int64_t kWindowBytes = 256 * 1024;

// The pages from start (a page boundary) to end of the file open as
// handle, mapped: those of its window where they lie inside it, else a new
// window. Null when the host cannot map them.
const uint8_t* MappedPages(int16_t handle, int64_t start, int64_t end, std::shared_ptr<const void>& mapping)
{
    Window* window = handle >= 0 && handle < kWindowHandles ? &windows[handle] : nullptr;
    if (!window || !window->mapping || start < window->start || end > window->end) {
        const auto length = static_cast<size_t>(std::max(end - start, kWindowBytes));
        void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, handle, static_cast<off_t>(start));
        if (mapped == MAP_FAILED) {
            return nullptr;
        }
        Window made{std::shared_ptr<const void>(mapped, [length](const void* pages) {
                        munmap(const_cast<void*>(pages), length);
                    }),
                    start, start + static_cast<int64_t>(length)};
        if (!window) {
            mapping = std::move(made.mapping);
            return static_cast<const uint8_t*>(mapped);
        }
        *window = std::move(made);
    }
    mapping = window->mapping;
    return static_cast<const uint8_t*>(window->mapping.get()) + (start - window->start);
}
} // namespace

namespace dosfile {
void ForgetWindow(int16_t handle)
{
    if (handle >= 0 && handle < kWindowHandles) {
        windows[handle] = Window{};
    }
}
} // namespace dosfile

using namespace dosfile;

void FileView::Release()
{
    mapping_.reset();
    copy_.reset();
    bytes_ = nullptr;
    size_ = 0;
}

int16_t DosFileHandler::View(int16_t handle, int32_t offset, uint32_t count, FileView& view)
{
    view.Release();
    [[maybe_unused]] const int settled = SettlePlaced(handle);
    FaultAction fault;
    size_t wanted = 0;
    if (!StartReadAt(handle, offset, count, fault, wanted)) {
        return 0;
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
    const bool mappable = regular && !(activeFaultPlan && activeFaultPlan->MappingRefused());
    std::shared_ptr<const void> mapping;
    if (const uint8_t* pages = mappable ? MappedPages(handle, start, end, mapping) : nullptr) {
        // Populated at once: the callers move every byte of a view, and one
        // call brings them in cheaper than a fault per few pages would. A
        // host that cannot leaves them to the faults.
        madvise(const_cast<uint8_t*>(pages), length, MADV_POPULATE_READ);
        view.mapping_ = std::move(mapping);
        view.bytes_ = pages + (offset - start);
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
