// The power-cut log of the fault seam, over POSIX (see powercut.h).
#include "file/powercut.h"

#include "file/faultplan.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace powercut {
namespace {

using Key = std::pair<dev_t, ino_t>;

// Kept descriptors stay clear of the ones the program is handed.
constexpr int kFirstKept = 512;
// Pages are counted from the start of the file, not of the write, so a small write across a
// boundary can be half kept.
constexpr int64_t kPage = 4096;

// One entry of a file's log, in the order made. Its serial comes from the counter the name changes
// share, and decides with the seed whether the change survives.
struct Change {
    uint64_t serial = 0;
    bool truncate = false;
    int64_t offset = 0;  // a write's
    std::string bytes;   // what the write left there
    int64_t length = 0;  // a truncation's
};

// base and changes count only while pending is set; otherwise the file as it stands is what the
// disk holds.
struct File {
    int fd = -1;          // to read it, whatever its names
    bool pending = false; // changed since its last sync
    std::string base;     // its bytes at its last sync
    std::vector<Change> changes;
};

enum class NameKind : uint8_t { create, rename, remove };
// Both names are last components within the folder that owns the entry; a move between folders is
// logged as a remove and a create instead.
struct NameChange {
    uint64_t serial = 0;
    NameKind kind = NameKind::create;
    std::string name;
    std::string to;  // a rename's
    Key file{};
};

struct Folder {
    int fd = -1;
    // Each name changed since the folder's last sync, and the file it named then.
    std::map<std::string, std::optional<Key>> durable;
    std::vector<NameChange> changes;
};

// Keyed by device and inode, so a renamed file keeps its entry. The kept descriptor holds the
// inode in use after its last name is gone, so its number cannot pass to another file meanwhile.
std::map<Key, File> files;
std::map<Key, Folder> folders;
uint64_t serial = 0;
// Between a Before and its after.
bool createdNew = false;
// Set by BeforeDelete and BeforeRename and read by Deleted and Renamed, since the old name no
// longer leads to the file by then. There is room for one such change at a time.
std::optional<Key> removed;
std::optional<Key> renamed;

// The duplicate shares its file position with the program's handle, so the log reads with pread,
// which leaves that position alone.
int Keep(int fd)
{
    return fcntl(fd, F_DUPFD_CLOEXEC, kFirstKept);
}

std::optional<Key> KeyOf(int fd)
{
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return std::nullopt;
    }
    return Key{info.st_dev, info.st_ino};
}

std::string ReadAll(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

// The entry for the file open at fd, with a descriptor of its own.
File* FileOf(int fd)
{
    const std::optional<Key> key = KeyOf(fd);
    if (!key) {
        return nullptr;
    }
    // Entries of a std::map stay in place as others are added, so the pointer handed out holds
    // until Reset.
    File& file = files[*key];
    if (file.fd < 0) {
        file.fd = Keep(fd);
    }
    return &file;
}

// "/a/b" gives "/a" and "b", "/b" gives "/" and "b", and a bare "b" gives "." and "b".
std::pair<std::string, std::string> Split(const char* path)
{
    const std::string text = path;
    const size_t slash = text.find_last_of('/');
    if (slash == std::string::npos) {
        return {".", text};
    }
    return {slash == 0 ? "/" : text.substr(0, slash), text.substr(slash + 1)};
}

Folder* FolderOf(const std::string& folderPath)
{
    const int fd = open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    const std::optional<Key> key = KeyOf(fd);
    if (!key) {
        close(fd);
        return nullptr;
    }
    Folder& folder = folders[*key];
    if (folder.fd < 0) {
        folder.fd = Keep(fd);
    }
    close(fd);
    return &folder;
}

// The file the name holds now, kept open.
std::optional<Key> FileNamed(int folderFd, const std::string& name)
{
    // O_NOFOLLOW makes a symbolic link count as no file, and O_NONBLOCK keeps the open of a pipe
    // from waiting for a writer.
    const int fd = openat(folderFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<Key> key;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        key = Key{info.st_dev, info.st_ino};
        FileOf(fd);
    }
    close(fd);
    return key;
}

// The name is about to change: what it held until then is what the disk
// holds, until the folder is synced.
std::optional<Key> Touch(const char* path, Folder** folderOut = nullptr)
{
    const auto [folderPath, name] = Split(path);
    Folder* folder = FolderOf(folderPath);
    if (folderOut) {
        *folderOut = folder;
    }
    if (!folder) {
        return std::nullopt;
    }
    const std::optional<Key> now = FileNamed(folder->fd, name);
    // emplace leaves an existing entry alone, so the first change since the sync decides: a name
    // created and then deleted stays recorded as absent.
    folder->durable.emplace(name, now);
    return now;
}

void AddName(const char* path, NameKind kind, const std::optional<Key>& file, const char* to = nullptr)
{
    // Names that held no regular file are not logged as changes.
    if (!file) {
        return;
    }
    const auto [folderPath, name] = Split(path);
    Folder* folder = FolderOf(folderPath);
    if (!folder) {
        return;
    }
    NameChange change;
    change.serial = ++serial;
    change.kind = kind;
    change.name = name;
    change.to = to ? Split(to).second : std::string();
    change.file = *file;
    folder->changes.push_back(change);
}

uint64_t Mix(uint64_t value)
{
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// The answer depends on the seed, serial and page alone, so the same run with the same seed is cut
// the same way. The multiplier keeps the pages of neighbouring serials apart as long as page
// numbers stay below 0x10001.
bool Kept(uint32_t seed, uint64_t serialNumber, uint64_t page)
{
    return seed != 0 && (Mix(Mix(seed) ^ Mix(serialNumber * 0x10001ull + page)) & 1) != 0;
}

// What the disk holds of the file.
std::string DiskBytes(const File& file, uint32_t seed)
{
    if (!file.pending) {
        return ReadAll(file.fd);
    }
    std::string bytes = file.base;
    for (const Change& change : file.changes) {
        if (change.truncate) {
            if (Kept(seed, change.serial, 0)) {
                bytes.resize(static_cast<size_t>(change.length));
            }
            continue;
        }
        const int64_t end = change.offset + static_cast<int64_t>(change.bytes.size());
        for (int64_t at = change.offset; at < end;) {
            // A write of 5000 bytes at 3000 is decided in two parts, 3000 to 4096 as page 0 and
            // 4096 to 8000 as page 1.
            const int64_t pageEnd = std::min(end, (at / kPage + 1) * kPage);
            if (Kept(seed, change.serial, static_cast<uint64_t>(at / kPage))) {
                // Growing fills with zeros: if 8192 bytes went to an empty file and only page 1 is
                // kept, the first 4096 bytes read as zeros.
                if (bytes.size() < static_cast<size_t>(pageEnd)) {
                    bytes.resize(static_cast<size_t>(pageEnd));
                }
                bytes.replace(static_cast<size_t>(at), static_cast<size_t>(pageEnd - at), change.bytes,
                              static_cast<size_t>(at - change.offset), static_cast<size_t>(pageEnd - at));
            }
            at = pageEnd;
        }
    }
    return bytes;
}

// Writes from offset 0 and does not shorten the file, so callers hand it an emptied or a new one.
bool WriteAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A file reopened for writing through its kept descriptor.
int Reopen(int fd)
{
    // The kept descriptor may be read-only, and the file may have lost its name; the link in /proc
    // opens the same inode anew with write access.
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    return open(link.c_str(), O_WRONLY | O_CLOEXEC);
}
} // namespace

void Reset()
{
    for (auto& [key, file] : files) {
        close(file.fd);
    }
    for (auto& [key, folder] : folders) {
        close(folder.fd);
    }
    files.clear();
    folders.clear();
    // Serials start over, so a run after a reset draws the same decisions for the same changes.
    serial = 0;
}

void BeforeData(int handle)
{
    File* file = FileOf(handle);
    // Only the first change since a sync takes the copy; a later one would take in bytes that are
    // not durable yet. It has to run before the change itself.
    if (file && !file->pending) {
        file->base = ReadAll(file->fd);
        file->pending = true;
        file->changes.clear();
    }
}

void Wrote(int handle, int64_t offset, uint64_t bytes)
{
    File* file = FileOf(handle);
    if (!file || bytes == 0) {
        return;
    }
    Change change;
    change.serial = ++serial;
    change.offset = offset;
    change.bytes.resize(bytes);
    // The caller gives only the range, so the bytes are read back from the file, which must
    // already hold them.
    const ssize_t got = pread(file->fd, change.bytes.data(), bytes, offset);
    change.bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    file->changes.push_back(std::move(change));
}

void Truncated(int handle, int64_t length)
{
    if (File* file = FileOf(handle)) {
        Change change;
        change.serial = ++serial;
        change.truncate = true;
        change.length = length;
        file->changes.push_back(std::move(change));
    }
}

void Synced(int handle)
{
    // Only the data becomes durable here. A new file's name stays pending in its folder until
    // FolderSynced.
    if (File* file = FileOf(handle)) {
        file->pending = false;
        file->base.clear();
        file->changes.clear();
    }
}

void BeforeCreate(const char* path)
{
    const std::optional<Key> before = Touch(path);
    createdNew = !before;
    if (before) {
        // The create cuts the file that was there: a change of its data.
        BeforeData(files[*before].fd);
    }
}

void Created(const char* path, int handle)
{
    int fd = handle;
    // The file was closed at once, so it is opened by name just long enough for FileOf to take its
    // own descriptor.
    if (fd < 0) {
        fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            return;
        }
    }
    File* file = FileOf(fd);
    const std::optional<Key> key = KeyOf(fd);
    if (handle < 0) {
        close(fd);
    }
    if (!file || !key) {
        return;
    }
    if (createdNew) {
        // A new file: empty on the disk until synced, and its name too.
        file->pending = true;
        file->base.clear();
        file->changes.clear();
        AddName(path, NameKind::create, key);
    } else {
        // The old content was saved by BeforeCreate. The name already led to this file, so no name
        // change is logged.
        Truncated(file->fd, 0);
    }
}

void BeforeRename(const char* from, const char* to)
{
    // Both names are looked up before the rename. The file that to held is kept open through this,
    // so Cut can bring it back.
    renamed = Touch(from);
    Touch(to);
}

void Renamed(const char* from, const char* to)
{
    if (Split(from).first == Split(to).first) {
        AddName(from, NameKind::rename, renamed, to);
        return;
    }
    // Between folders: two changes, each durable with its own folder.
    AddName(from, NameKind::remove, renamed);
    AddName(to, NameKind::create, renamed);
}

void BeforeDelete(const char* path)
{
    removed = Touch(path);
}

void Deleted(const char* path)
{
    AddName(path, NameKind::remove, removed);
}

void FolderSynced(const char* path)
{
    if (Folder* folder = FolderOf(Split(path).first)) {
        // Names without an entry are left by Cut as they stand, which is what a synced folder
        // calls for. The data of the files in it stays pending.
        folder->durable.clear();
        folder->changes.clear();
    }
}

void Cut(uint32_t seed)
{
    // Each file's bytes are worked out once and shared by both passes, as a file can be rewritten
    // in place and then put back under a name.
    std::map<Key, std::string> disk;
    auto bytesOf = [&](const Key& key) -> const std::string& {
        auto found = disk.find(key);
        if (found == disk.end()) {
            found = disk.emplace(key, DiskBytes(files[key], seed)).first;
        }
        return found->second;
    };
    // The data of every file changed since its sync, in place.
    for (auto& [key, file] : files) {
        if (file.pending) {
            const std::string& bytes = bytesOf(key);
            const int fd = Reopen(file.fd);
            if (fd >= 0) {
                if (ftruncate(fd, 0) != 0 || !WriteAll(fd, bytes)) {
                    std::perror("power cut");
                }
                close(fd);
            }
        }
    }
    // The names, as the folder's changes that reached the disk leave them.
    for (auto& [folderKey, folder] : folders) {
        // Starts from the names at the last sync and replays the kept changes over them; names
        // that did not change are not touched.
        std::map<std::string, std::optional<Key>> names = folder.durable;
        for (const NameChange& change : folder.changes) {
            if (!Kept(seed, change.serial, 0)) {
                continue;
            }
            std::optional<Key>& from = names[change.name];
            switch (change.kind) {
            case NameKind::create:
                from = change.file;
                break;
            case NameKind::rename:
                // If the create of a was dropped, a does not hold the file, so a kept rename of a
                // to b is skipped and b stays what it was.
                if (from == change.file) {
                    from.reset();
                    names[change.to] = change.file;
                }
                break;
            case NameKind::remove:
                if (from == change.file) {
                    from.reset();
                }
                break;
            }
        }
        for (const auto& [name, file] : names) {
            // The name is cleared first: an absent one is then finished, and for the others O_EXCL
            // needs it free. The content can still be read through the kept descriptor.
            unlinkat(folder.fd, name.c_str(), 0);
            if (!file) {
                continue;
            }
            const std::string& bytes = bytesOf(*file);
            struct stat info {};
            // The file comes back as a new inode, so its mode is copied from the old one. It is
            // set with fchmod after the write, as the umask would trim the mode given to openat.
            const mode_t mode = fstat(files[*file].fd, &info) == 0 ? info.st_mode & 07777 : 0644;
            const int fd = openat(folder.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0 || !WriteAll(fd, bytes) || fchmod(fd, mode) != 0) {
                std::perror("power cut");
            }
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    // Leaves without running exit handlers or destructors or flushing stdio buffers, which could
    // still change files after the cut.
    _exit(kFaultDeathStatus);
}

} // namespace powercut
