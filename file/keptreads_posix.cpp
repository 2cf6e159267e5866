// The reads kept past a handle's close (file/keptreads_posix.h). Plain
// arrays, as the exit functions that read files run while the statics go
// down; a handful of files and a bounded pool of bytes.
#include "file/keptreads_posix.h"

#include "file/seekcache_posix.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <unistd.h>

namespace dosfile {
namespace {
struct Entry {
    uint32_t serial = 0;  // 0: free
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified {};
    timespec changed {};
    // A read-only descriptor of the file, kept past its handle (-1: none).
    int fd = -1;
};
struct Piece {
    uint32_t serial = 0;  // the entry's; 0: free
    int64_t at = 0;
    uint32_t from = 0;  // in pool
    uint32_t size = 0;
};
constexpr size_t kEntries = 4;
constexpr size_t kPieces = 32;
constexpr uint32_t kPoolBytes = 256 * 1024;
// A header, an index, a table: what is read more than once is small.
constexpr size_t kLargestPiece = 64 * 1024;

Entry entries[kEntries];
Piece pieces[kPieces];
unsigned char pool[kPoolBytes];
uint32_t poolUsed = 0;
uint32_t lastSerial = 0;

bool Same(const timespec& a, const timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The file of entry as info finds it: the same, unchanged since.
bool Unchanged(const Entry& entry, const struct stat& info)
{
    return entry.serial != 0 && entry.device == info.st_dev && entry.inode == info.st_ino &&
           entry.size == info.st_size && Same(entry.modified, info.st_mtim) && Same(entry.changed, info.st_ctim);
}

bool Before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

Entry* EntryOf(uint32_t serial)
{
    if (serial == 0) {
        return nullptr;
    }
    for (Entry& entry : entries) {
        if (entry.serial == serial) {
            return &entry;
        }
    }
    return nullptr;
}

void Drop(Entry& entry)
{
    bool left = false;
    for (Piece& piece : pieces) {
        if (piece.serial == entry.serial) {
            piece = Piece{};
        }
        left = left || piece.serial != 0;
    }
    if (entry.fd >= 0) {
        close(entry.fd);
    }
    entry = Entry{};
    if (!left) {
        poolUsed = 0;
    }
}
} // namespace

// The file's last change lies before the clock the kernel stamps files
// with has moved on, so that whatever changes it from now on gets another
// time. Stamps of whole seconds may come from a file system that keeps
// only those (or two of them): two seconds must lie between.
bool ChangedBeforeNow(const struct stat& info)
{
    timespec now {};
    if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) {
        return false;
    }
    if (info.st_ctim.tv_nsec == 0 && info.st_mtim.tv_nsec == 0) {
        return info.st_ctim.tv_sec + 2 <= now.tv_sec;
    }
    return Before(info.st_ctim, now);
}

void AttachKept(int16_t handle, const struct stat& info)
{
    KnownFile* known = Known(handle);
    if (!known || !S_ISREG(info.st_mode)) {
        return;
    }
    Entry* oldest = &entries[0];
    for (Entry& entry : entries) {
        if (entry.serial != 0 && entry.device == info.st_dev && entry.inode == info.st_ino) {
            if (Unchanged(entry, info)) {
                known->kept = entry.serial;
                known->keptServes = true;
                return;
            }
            Drop(entry);
        }
        if (entry.serial < oldest->serial) {
            oldest = &entry;
        }
    }
    if (!ChangedBeforeNow(info)) {
        return;
    }
    if (oldest->serial != 0) {
        Drop(*oldest);
    }
    *oldest = Entry{++lastSerial, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    known->kept = oldest->serial;
    known->keptServes = false;
}

void ForgetKept(dev_t device, ino_t inode)
{
    for (Entry& entry : entries) {
        if (entry.serial != 0 && entry.device == device && entry.inode == inode) {
            Drop(entry);
        }
    }
}

bool ServeKept(int16_t handle, int64_t offset, void* buffer, size_t count)
{
    const KnownFile* known = Known(handle);
    if (!known || !known->keptServes || count == 0 || !EntryOf(known->kept)) {
        return false;
    }
    for (const Piece& piece : pieces) {
        if (piece.serial == known->kept && piece.at <= offset &&
            offset + static_cast<int64_t>(count) <= piece.at + piece.size) {
            std::memcpy(buffer, pool + piece.from + (offset - piece.at), count);
            return true;
        }
    }
    return false;
}

void KeepRead(int16_t handle, int64_t offset, const void* bytes, size_t count)
{
    const KnownFile* known = Known(handle);
    if (!known || count == 0 || count > kLargestPiece || kPoolBytes - poolUsed < count || offset < 0 ||
        !EntryOf(known->kept)) {
        return;
    }
    Piece* free = nullptr;
    for (Piece& piece : pieces) {
        if (piece.serial == known->kept && piece.at <= offset &&
            offset + static_cast<int64_t>(count) <= piece.at + piece.size) {
            return;
        }
        if (!free && piece.serial == 0) {
            free = &piece;
        }
    }
    if (!free) {
        return;
    }
    std::memcpy(pool + poolUsed, bytes, count);
    *free = Piece{known->kept, offset, poolUsed, static_cast<uint32_t>(count)};
    poolUsed += static_cast<uint32_t>(count);
}
bool KeepDescriptor(int16_t handle)
{
    const KnownFile* known = Known(handle);
    Entry* entry = known ? EntryOf(known->kept) : nullptr;
    if (!entry || entry->fd >= 0 || !HostAtStart(handle)) {
        return false;
    }
    entry->fd = handle;
    return true;
}

int TakeDescriptor(const struct stat& info)
{
    for (Entry& entry : entries) {
        // Its entry was made only of a file whose last change lay before a
        // tick of the clock: any change since stamps it anew.
        if (entry.fd >= 0 && Unchanged(entry, info)) {
            const int fd = entry.fd;
            entry.fd = -1;
            return fd;
        }
    }
    return -1;
}

bool KeepsDescriptor(int fd)
{
    return fd >= 0 && std::any_of(std::begin(entries), std::end(entries), [fd](const Entry& entry) {
               return entry.fd == fd;
           });
}
} // namespace dosfile
