// vortalis-floor: the benchmark's floor. The same jobs as the program, on
// the same files and with the same results byte for byte, but only the I/O
// the journal's guarantees need and nothing else: no screen, no layers, no
// second journal. Run in the folder that holds the files, as the program is.
//   install WAD FUN BACKUP   checked as the program checks before it writes
//                            (with a frame index, each target's name and each
//                            replacement's CRC); the marker beside the WAD
//                            made, synced; the replacements mapped once; the
//                            originals copied into a new BACKUP with its
//                            restore record, synced with its folder; the
//                            replacements written in place (or appended
//                            where they do not fit or share bytes with
//                            another record), the directory and the header,
//                            synced; the backup marked complete, synced; the
//                            marker removed
//   restore WAD BACKUP       DOOM.WAD checked to be what the install left
//                            (length, directory, the fingerprint of the data
//                            it wrote); the marker made, synced; the
//                            originals put back, the directory, the header
//                            and the length as they were, synced; the backup
//                            marked restored, synced; the marker removed
//   build WAD CFG FUN        the patch set with its frame index made beside
//                            FUN, synced, renamed over it, the folder synced
//   same wad|backup|patchset A B
//                            whether the program's file A and the floor's B
//                            agree: 0 byte for byte, 3 where they differ only
//                            in what a later version of the program may add
//                            (the restore record; the patch set's header or
//                            the places of its entries) while every original,
//                            every frame and the frame index are the same, 1
//                            otherwise. What differs is said on standard
//                            output.
// With VORTALIS_BENCH_SKIP_FSYNC set, every sync is left out, as the
// program leaves out its own. Exit status 0 on success, 1 on failure.
#include "format/byteorder.h"
#include "format/flexcodec.h"
#include "format/frameindex.h"
#include "format/wadcodec.h"
#include "journal/crc32.h"
#include "journal/restoreinfo.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The frame table's layout (a 16-bit count, then 13-byte records: a 9-byte
// name, the frame count, the first entry).
constexpr uint32_t kTableHeader = 2;
constexpr uint32_t kTableRecord = 13;
constexpr uint32_t kCopyChunk = 1U << 30;

bool SkipSync()
{
    static const bool skip = std::getenv("VORTALIS_BENCH_SKIP_FSYNC") != nullptr;
    return skip;
}

bool Fail(const char* what, const std::string& path)
{
    std::fprintf(stderr, "vortalis-floor: %s: %s: %s\n", path.c_str(), what,
                 errno != 0 ? std::strerror(errno) : "bad data");
    return false;
}

// A file descriptor closed with its owner.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Where a record's new data go (format/storage.h's rule): over its old
// bytes when they fit, else at the end; a record with no place yet gets
// the end.
int32_t PlaceAt(int32_t offset, uint32_t oldSize, uint32_t size, int32_t end)
{
    return offset == 0 || oldSize < size ? end : offset;
}

bool ReadAt(int fd, uint64_t at, void* buffer, size_t size)
{
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        bytes += got;
        at += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool WriteAt(int fd, uint64_t at, const void* buffer, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t put = pwrite(fd, bytes, size, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes += put;
        at += static_cast<uint64_t>(put);
        size -= static_cast<size_t>(put);
    }
    return true;
}

// size bytes from one file to another inside the kernel; read and write
// where copy_file_range is refused (another file system, an old kernel).
bool Copy(int from, uint64_t fromAt, int to, uint64_t toAt, uint64_t size)
{
    while (size > 0) {
        auto in = static_cast<off_t>(fromAt);
        auto out = static_cast<off_t>(toAt);
        const ssize_t moved = copy_file_range(from, &in, to, &out, std::min<uint64_t>(size, kCopyChunk), 0);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved < 0 && (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL)) {
            std::vector<uint8_t> buffer(static_cast<size_t>(size));
            return ReadAt(from, fromAt, buffer.data(), buffer.size()) &&
                   WriteAt(to, toAt, buffer.data(), buffer.size());
        }
        if (moved <= 0) {
            return false;
        }
        fromAt += static_cast<uint64_t>(moved);
        toAt += static_cast<uint64_t>(moved);
        size -= static_cast<uint64_t>(moved);
    }
    return true;
}

bool Sync(int fd)
{
    return SkipSync() || fsync(fd) == 0;
}

// The folder that holds path, synced: a file made or renamed there is
// durable only then.
bool SyncFolderOf(const std::string& path)
{
    if (SkipSync()) {
        return true;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.ok() && fsync(fd.get()) == 0;
}

int64_t Length(int fd)
{
    struct stat info {};
    return fstat(fd, &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

// A name's key as the program compares names: up to 8 bytes, to the first
// NUL, a-z folded to A-Z.
uint64_t NameKey(const char* name)
{
    uint64_t key = 0;
    for (size_t i = 0; i < 8 && name[i] != '\0'; ++i) {
        auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'a' && c <= 'z') {
            c = static_cast<unsigned char>(c - 'a' + 'A');
        }
        key |= uint64_t{c} << (8 * i);
    }
    return key;
}

struct Wad {
    WadHeader header{};
    std::vector<WadRecord> directory;
    int64_t length = 0;
    // The first record of each name.
    std::unordered_map<uint64_t, int32_t> names;

    int32_t Find(const char* name)
    {
        if (names.empty()) {
            names.reserve(directory.size());
            for (size_t i = 0; i < directory.size(); ++i) {
                names.emplace(NameKey(directory[i].name), static_cast<int32_t>(i));
            }
        }
        const auto at = names.find(NameKey(name));
        return at == names.end() ? -1 : at->second;
    }
};

bool LoadWad(int fd, Wad& wad, bool takesPwad = false)
{
    uint8_t raw[kWadHeaderSize];
    wad.length = Length(fd);
    if (wad.length < kWadHeaderSize || !ReadAt(fd, 0, raw, sizeof raw)) {
        return false;
    }
    wad.header = WAD_DecodeHeader(raw);
    const bool iwad = std::memcmp(wad.header.magic, "IWAD", 4) == 0;
    if (!(iwad || (takesPwad && std::memcmp(wad.header.magic, "PWAD", 4) == 0)) ||
        !WAD_DirectoryInside(wad.header, kWadAnyLength)) {
        errno = 0;
        return false;
    }
    std::vector<uint8_t> bytes(size_t{wad.header.recordCount} * kWadRecordSize);
    if (!ReadAt(fd, static_cast<uint64_t>(wad.header.directoryOffset), bytes.data(), bytes.size())) {
        return false;
    }
    wad.directory.resize(wad.header.recordCount);
    for (size_t i = 0; i < wad.directory.size(); ++i) {
        wad.directory[i] = WAD_DecodeRecord(bytes.data() + i * kWadRecordSize);
    }
    return true;
}

std::vector<uint8_t> EncodeDirectory(const std::vector<WadRecord>& directory)
{
    std::vector<uint8_t> bytes(directory.size() * kWadRecordSize);
    for (size_t i = 0; i < directory.size(); ++i) {
        WAD_EncodeRecord(directory[i], bytes.data() + i * kWadRecordSize);
    }
    return bytes;
}

struct Flex {
    FlexHeader header{};
    std::vector<FlexEntry> index;
};

bool LoadFlex(int fd, Flex& flex)
{
    uint8_t raw[kFlexHeaderSize];
    if (!ReadAt(fd, 0, raw, sizeof raw)) {
        return false;
    }
    flex.header = FLEX_DecodeHeader(raw);
    if (flex.header.magic[0] != 'F' || flex.header.magic[1] != 'L' || flex.header.indexSize <= 0) {
        errno = 0;
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(flex.header.indexSize) * kFlexEntrySize);
    if (!ReadAt(fd, kFlexHeaderSize, bytes.data(), bytes.size())) {
        return false;
    }
    flex.index.resize(static_cast<size_t>(flex.header.indexSize));
    for (size_t i = 0; i < flex.index.size(); ++i) {
        flex.index[i] = FLEX_DecodeEntry(bytes.data() + i * kFlexEntrySize);
    }
    return true;
}

struct TableRecord {
    char name[9] = {};
    int16_t frameCount = 0;
    int16_t firstEntry = 0;
};

std::vector<TableRecord> DecodeTable(const std::vector<uint8_t>& bytes)
{
    std::vector<TableRecord> records;
    if (bytes.size() < kTableHeader) {
        return records;
    }
    const auto count = static_cast<int16_t>(LE_Get16(bytes.data()));
    for (int32_t i = 0; i < count && kTableHeader + (i + 1) * kTableRecord <= bytes.size(); ++i) {
        const uint8_t* at = bytes.data() + kTableHeader + i * kTableRecord;
        TableRecord record;
        std::memcpy(record.name, at, 8);
        record.frameCount = static_cast<int16_t>(LE_Get16(at + 9));
        record.firstEntry = static_cast<int16_t>(LE_Get16(at + 11));
        records.push_back(record);
    }
    return records;
}

int32_t RunLength(int32_t frameCount, int32_t found, int32_t recordCount)
{
    return frameCount <= 0 || found < 0 || found >= recordCount ? 0 : std::min(frameCount, recordCount - found);
}

std::string AbsolutePath(const char* path)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved)) {
        return resolved;
    }
    // A file not made yet: the folder it will be made in.
    char folder[PATH_MAX];
    return path[0] == '/' || !getcwd(folder, sizeof folder) ? std::string(path) : std::string(folder) + "/" + path;
}

std::vector<uint8_t> EncodeFrameIndex(const FrameIndex& index)
{
    std::vector<uint8_t> bytes(kFrameIndexFixedSize + kFrameIndexEntrySize * index.frames.size(), 0);
    std::memcpy(bytes.data(), kFrameIndexMagic, 4);
    LE_Put32(bytes.data() + 8, index.sourceRecords);
    LE_Put32(bytes.data() + 12, static_cast<uint32_t>(index.firstEntry));
    LE_Put32(bytes.data() + 16, static_cast<uint32_t>(index.frames.size()));
    uint8_t* at = bytes.data() + kFrameIndexFixedSize;
    for (const IndexedFrame& frame : index.frames) {
        std::memcpy(at, frame.name, 8);
        LE_Put32(at + 8, frame.size);
        LE_Put32(at + 12, frame.crc);
        at += kFrameIndexEntrySize;
    }
    LE_Put32(bytes.data() + 4, JRN_Crc32(0, bytes.data() + 8, bytes.size() - 8));
    return bytes;
}

// The marker beside the WAD ("DOOM.WA%", as the program's journal/marker.h
// lays it out: "VRM1", the CRC-32 of what follows, the length of the path,
// the backup's absolute path), by which a later start finds the journal of
// a run cut short: made and synced before the run's first write, removed
// once the run is done.
std::string MarkerPath(const char* wadPath)
{
    std::string path = AbsolutePath(wadPath);
    path.back() = path.back() == '%' ? '!' : '%';
    return path;
}

bool MarkWad(const char* wadPath, const char* backupPath)
{
    const std::string path = MarkerPath(wadPath);
    const std::string backup = AbsolutePath(backupPath);
    const auto pathLength = static_cast<uint16_t>(std::min<size_t>(backup.size(), 4096));
    std::vector<uint8_t> bytes(10 + size_t{pathLength}, 0);
    std::memcpy(bytes.data(), "VRM1", 4);
    LE_Put16(bytes.data() + 8, pathLength);
    std::memcpy(bytes.data() + 10, backup.data(), pathLength);
    LE_Put32(bytes.data() + 4, JRN_Crc32(0, bytes.data() + 8, bytes.size() - 8));
    const Fd marker(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    return (marker.ok() && WriteAt(marker.get(), 0, bytes.data(), bytes.size()) && Sync(marker.get())) ||
           Fail("Write Error", path);
}

bool UnmarkWad(const char* wadPath)
{
    const std::string path = MarkerPath(wadPath);
    return unlink(path.c_str()) == 0 || Fail("cannot be removed", path);
}

// A name field as the program compares it: to its first NUL, a-z as A-Z.
bool SameName(const char* a, const char* b)
{
    return NameKey(a) == NameKey(b);
}

// A record that is there for its name alone: S_START, P1_END...
bool IsMarkerName(const char* field)
{
    const std::string name(field, strnlen(field, 8));
    for (const char* tail : {"_START", "_END"}) {
        const size_t n = std::strlen(tail);
        if (name.size() > n && SameName(name.substr(name.size() - n).c_str(), tail)) {
            return true;
        }
    }
    return false;
}

// Per record, whether another directory entry covers some of its bytes: its
// replacement is appended, so that the other keeps its data. The program's
// own walk, in order of place.
std::vector<bool> SharedRecords(const std::vector<WadRecord>& directory)
{
    std::vector<bool> shared(directory.size(), false);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < directory.size(); ++i) {
        if (directory[i].size > 0) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return directory[a].offset < directory[b].offset; });
    int64_t reach = INT64_MIN;
    uint32_t reacher = 0;
    for (const uint32_t i : order) {
        if (directory[i].offset < reach) {
            shared[i] = true;
            shared[reacher] = true;
        }
        const int64_t end = int64_t{directory[i].offset} + directory[i].size;
        if (end > reach) {
            reach = end;
            reacher = i;
        }
    }
    return shared;
}

// Stretches closer than this lie apart only by a WAD's padding: they are
// read, and written, as one, the padding with them.
constexpr uint64_t kMaxGap = 64;
// Bytes between two stretches that are mapped with them, and between two
// writes that are written again with the bytes they hold, rather than cost
// calls of their own.
constexpr uint64_t kJoinGap = 16 * 1024;

struct Piece {
    const uint8_t* bytes;
    size_t size;
};

// pieces one after the other from at, in as few calls as the vectors allow.
bool WritePieces(int fd, uint64_t at, const std::vector<Piece>& pieces)
{
    std::vector<iovec> vectors;
    uint64_t left = 0;
    for (const Piece& piece : pieces) {
        if (piece.size == 0) {
            continue;
        }
        if (!vectors.empty() &&
            static_cast<const uint8_t*>(vectors.back().iov_base) + vectors.back().iov_len == piece.bytes) {
            vectors.back().iov_len += piece.size;
        } else {
            vectors.push_back({const_cast<uint8_t*>(piece.bytes), piece.size});
        }
        left += piece.size;
    }
    size_t first = 0;
    while (left > 0) {
        const auto count = static_cast<int>(std::min<size_t>(vectors.size() - first, IOV_MAX));
        const ssize_t put = pwritev(fd, vectors.data() + first, count, static_cast<off_t>(at));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        at += static_cast<uint64_t>(put);
        left -= static_cast<uint64_t>(put);
        for (auto done = static_cast<size_t>(put); done > 0;) {
            iovec& vector = vectors[first];
            const size_t taken = std::min(done, vector.iov_len);
            vector.iov_base = static_cast<uint8_t*>(vector.iov_base) + taken;
            vector.iov_len -= taken;
            done -= taken;
            first += vector.iov_len == 0 ? 1 : 0;
        }
    }
    return true;
}

// A stretch of a file to read, mapped and populated at once: the bytes go
// on to another file without a copy of their own (read into memory where
// the file cannot be mapped).
class Mapping {
public:
    Mapping() = default;
    ~Mapping()
    {
        if (base_ != MAP_FAILED) {
            munmap(base_, length_);
        }
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    bool Map(int fd, uint64_t start, uint64_t end)
    {
        static const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096);
        const uint64_t from = start - start % page;
        length_ = static_cast<size_t>(end - from);
        base_ = mmap(nullptr, length_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, static_cast<off_t>(from));
        if (base_ != MAP_FAILED) {
            bytes_ = static_cast<const uint8_t*>(base_) + (start - from);
            return true;
        }
        copy_.resize(static_cast<size_t>(end - start));
        bytes_ = copy_.data();
        return ReadAt(fd, start, copy_.data(), copy_.size());
    }
    const uint8_t* Bytes() const { return bytes_; }

private:
    void* base_ = MAP_FAILED;
    size_t length_ = 0;
    const uint8_t* bytes_ = nullptr;
    std::vector<uint8_t> copy_;
};

// The stretches of a file that places of given sizes cover, those within
// gap bytes of each other as one, and which stretch holds each place.
struct Stretches {
    struct Stretch {
        uint64_t start = 0;
        uint64_t end = 0;
        bool gaps = false; // bytes between its places
        std::unique_ptr<Mapping> bytes;
    };
    std::vector<Stretch> list;
    std::vector<size_t> of; // per place; unset for an empty one

    Stretches(const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& sizes, uint64_t gap = kMaxGap)
        : of(offsets.size(), 0)
    {
        std::vector<size_t> order;
        for (size_t i = 0; i < offsets.size(); ++i) {
            if (sizes[i] > 0) {
                order.push_back(i);
            }
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
        for (size_t i : order) {
            const uint64_t end = offsets[i] + sizes[i];
            if (!list.empty() && offsets[i] <= list.back().end + gap) {
                list.back().gaps = list.back().gaps || offsets[i] > list.back().end;
                list.back().end = std::max(list.back().end, end);
            } else {
                list.push_back({offsets[i], end, false, nullptr});
            }
            of[i] = list.size() - 1;
        }
    }
    bool Gapless() const
    {
        return std::none_of(list.begin(), list.end(), [](const Stretch& stretch) { return stretch.gaps; });
    }
    // Each stretch mapped (only those with gaps, unless all).
    bool Map(int fd, bool all)
    {
        for (Stretch& stretch : list) {
            if ((all || stretch.gaps) && !stretch.bytes) {
                stretch.bytes = std::make_unique<Mapping>();
                if (!stretch.bytes->Map(fd, stretch.start, stretch.end)) {
                    return false;
                }
            }
        }
        return true;
    }
    // The bytes at offset, which lie in the stretch of place.
    const uint8_t* At(size_t place, uint64_t offset) const
    {
        const Stretch& stretch = list[of[place]];
        return stretch.bytes->Bytes() + (offset - stretch.start);
    }
};

// Places that follow each other in both files go in one copy inside the
// kernel, from the last run to the first.
bool CopyRuns(int from, const std::vector<uint64_t>& fromAt, int to, const std::vector<uint64_t>& toAt,
              const std::vector<uint64_t>& sizes)
{
    for (size_t i = sizes.size(); i > 0;) {
        size_t first = i - 1;
        uint64_t bytes = sizes[first];
        while (first > 0 && fromAt[first - 1] + sizes[first - 1] == fromAt[first] &&
               toAt[first - 1] + sizes[first - 1] == toAt[first]) {
            --first;
            bytes += sizes[first];
        }
        if (bytes > 0 && !Copy(from, fromAt[first], to, toAt[first], bytes)) {
            return false;
        }
        i = first;
    }
    return true;
}

// ---- install ----

struct Frame {
    JournalFrame journal;
    int32_t from = 0; // the replacement's place in the patch set
    int32_t entry = 0;
};

enum class IndexFound : uint8_t { none, ok, damaged };

// The patch set's frame index, when its last entry holds one: no run of
// the table uses that entry and it lies inside the file.
IndexFound ReadFrameIndex(int fd, const Flex& flex, const std::vector<TableRecord>& table, FrameIndex& index)
{
    const auto last = static_cast<int32_t>(flex.index.size()) - 1;
    if (last < 1) {
        return IndexFound::none;
    }
    const FlexEntry& entry = flex.index[static_cast<size_t>(last)];
    const int64_t fileSize = Length(fd);
    if (entry.offset <= 0 || entry.size < kFrameIndexFixedSize ||
        entry.size > kFrameIndexFixedSize + kFrameIndexEntrySize * uint32_t{INT16_MAX} ||
        static_cast<int64_t>(entry.offset) + entry.size > fileSize) {
        return IndexFound::none;
    }
    for (const TableRecord& record : table) {
        if (record.firstEntry >= 0 && record.frameCount > 0 && int32_t{record.firstEntry} + record.frameCount > last) {
            return IndexFound::none;
        }
    }
    std::vector<uint8_t> bytes(entry.size);
    if (!ReadAt(fd, static_cast<uint32_t>(entry.offset), bytes.data(), bytes.size())) {
        return IndexFound::damaged;
    }
    if (std::memcmp(bytes.data(), kFrameIndexMagic, 4) != 0) {
        return IndexFound::none;
    }
    const uint32_t frames = LE_Get32(bytes.data() + 16);
    const auto first = static_cast<int32_t>(LE_Get32(bytes.data() + 12));
    if (LE_Get32(bytes.data() + 4) != JRN_Crc32(0, bytes.data() + 8, bytes.size() - 8) ||
        frames != (bytes.size() - kFrameIndexFixedSize) / kFrameIndexEntrySize ||
        (bytes.size() - kFrameIndexFixedSize) % kFrameIndexEntrySize != 0 || first < 1 ||
        int64_t{first} + frames > last) {
        return IndexFound::damaged;
    }
    index.sourceRecords = LE_Get32(bytes.data() + 8);
    index.firstEntry = first;
    index.frames.resize(frames);
    const uint8_t* at = bytes.data() + kFrameIndexFixedSize;
    for (IndexedFrame& frame : index.frames) {
        std::memcpy(frame.name, at, 8);
        frame.size = LE_Get32(at + 8);
        frame.crc = LE_Get32(at + 12);
        at += kFrameIndexEntrySize;
    }
    return IndexFound::ok;
}

bool Install(const char* wadPath, const char* funPath, const char* backupPath)
{
    const Fd fun(open(funPath, O_RDONLY | O_CLOEXEC));
    Flex flex;
    if (!fun.ok() || !LoadFlex(fun.get(), flex)) {
        return Fail("cannot read the patch set", funPath);
    }
    std::vector<uint8_t> tableBytes(flex.index[0].size);
    if (flex.index[0].offset <= 0 ||
        !ReadAt(fun.get(), static_cast<uint64_t>(flex.index[0].offset), tableBytes.data(), tableBytes.size())) {
        return Fail("cannot read the frame table", funPath);
    }
    const Fd doom(open(wadPath, O_RDWR | O_CLOEXEC));
    Wad wad;
    if (!doom.ok() || !LoadWad(doom.get(), wad)) {
        return Fail("cannot read the WAD", wadPath);
    }

    const std::vector<TableRecord> table = DecodeTable(tableBytes);
    FrameIndex frameIndex;
    const IndexFound indexFound = ReadFrameIndex(fun.get(), flex, table, frameIndex);
    if (indexFound == IndexFound::damaged) {
        errno = 0;
        return Fail("its frame index is damaged", funPath);
    }
    const bool indexed = indexFound == IndexFound::ok;
    // The backup's slots as a set without the index would give them.
    const size_t slotBase = indexed ? flex.index.size() - 1 : flex.index.size();

    // The frames in install order, planned as the journal plans them.
    RestoreInfo info;
    info.wadPath = AbsolutePath(wadPath);
    info.originalLength = static_cast<uint32_t>(wad.length);
    WAD_EncodeHeader(wad.header, info.originalHeader);
    std::vector<WadRecord> planned = wad.directory;
    auto plannedEnd = static_cast<int32_t>(wad.length);
    bool changed = false;
    std::vector<Frame> frames;
    const auto recordCount = static_cast<int32_t>(wad.directory.size());
    const std::vector<bool> shared = SharedRecords(wad.directory);
    for (const TableRecord& record : table) {
        const int32_t found = record.firstEntry < 0 ? -1 : wad.Find(record.name);
        if (record.firstEntry < 0 || (record.frameCount > 0 && found < 0)) {
            continue;
        }
        if (indexed && found + record.frameCount > recordCount) {
            errno = 0;
            return Fail("a run lies past the end of the WAD", funPath);
        }
        for (int32_t k = 0; k < record.frameCount && found + k < recordCount; ++k) {
            const size_t entry = static_cast<size_t>(record.firstEntry) + static_cast<size_t>(k);
            if (entry >= flex.index.size()) {
                errno = 0;
                return Fail("a run lies outside the index", funPath);
            }
            const FlexEntry& source = flex.index[entry];
            const uint32_t replacementSize = source.offset == 0 ? 0 : source.size;
            const auto index = static_cast<size_t>(found + k);
            // Before anything is written, as the program checks: the name
            // the index gives, and no picture over a marker.
            const IndexedFrame* wanted = frameIndex.Describe(static_cast<int32_t>(entry));
            if (indexed && (!wanted || wanted->size != replacementSize)) {
                errno = 0;
                return Fail("its frame index does not describe an entry", funPath);
            }
            if (indexed && !SameName(wanted->name, wad.directory[index].name)) {
                errno = 0;
                return Fail("was made from another WAD", funPath);
            }
            if (replacementSize > 0 && wad.directory[index].size == 0 && IsMarkerName(wad.directory[index].name)) {
                errno = 0;
                return Fail("would write over a marker", funPath);
            }
            Frame frame;
            frame.from = source.offset;
            frame.entry = static_cast<int32_t>(entry);
            frame.journal.record = static_cast<int16_t>(index);
            frame.journal.offset = wad.directory[index].offset;
            frame.journal.size = wad.directory[index].size;
            frame.journal.replacementSize = replacementSize;
            WadRecord& slot = planned[index];
            // A shared record's replacement is appended while it still
            // points at the bytes it shares.
            const bool unshared = shared[index] && replacementSize > 0 && slot.offset == wad.directory[index].offset;
            const bool appends = slot.offset == 0 || slot.size < replacementSize || unshared;
            slot.offset = unshared ? plannedEnd : PlaceAt(slot.offset, slot.size, replacementSize, plannedEnd);
            if (replacementSize > 0) {
                slot.size = replacementSize;
                changed = true;
                if (appends) {
                    plannedEnd += static_cast<int32_t>(replacementSize);
                }
            }
            frame.journal.newOffset = slot.offset;
            frame.journal.newSize = slot.size;
            frames.push_back(frame);
        }
    }
    const size_t slots = std::max<size_t>(slotBase, frames.size() + 1);

    // The new backup: its header now, the originals behind it.
    if (!frames.empty() && !MarkWad(wadPath, backupPath)) {
        return false;
    }
    unlink(backupPath);
    const Fd backup(open(backupPath, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!backup.ok()) {
        return Fail("cannot be made", backupPath);
    }
    if (frames.empty()) {
        // No frame: an empty backup, as the program makes it.
        const WadHeader header{{'I', 'W', 'A', 'D'}, static_cast<uint32_t>(slotBase), 0};
        uint8_t raw[kWadHeaderSize];
        WAD_EncodeHeader(header, raw);
        return (WriteAt(backup.get(), 0, raw, sizeof raw) && Sync(backup.get()) && SyncFolderOf(backupPath)) ||
               Fail("Write Error", backupPath);
    }
    std::vector<WadRecord> backupDirectory(slots, WadRecord{});
    uint32_t end = kWadHeaderSize;
    for (size_t i = 0; i < frames.size(); ++i) {
        JournalFrame& frame = frames[i].journal;
        frame.backupOffset = static_cast<int32_t>(end);
        backupDirectory[i] = {frame.backupOffset, frame.size, {}};
        std::memcpy(backupDirectory[i].name, wad.directory[static_cast<size_t>(frame.record)].name, 8);
        end += frame.size;
    }
    // Room for them set aside at once (a hint, as the program gives it).
    fallocate(backup.get(), FALLOC_FL_KEEP_SIZE, kWadHeaderSize, static_cast<off_t>(end - kWadHeaderSize));
    // The originals mapped where they lie together in DOOM.WAD, padding
    // and all, and written to their slots in one gathered write; the
    // writes to DOOM.WAD take the bytes between the records from here too.
    std::vector<uint64_t> offsets, sizes;
    for (const Frame& frame : frames) {
        offsets.push_back(static_cast<uint32_t>(frame.journal.offset));
        sizes.push_back(frame.journal.size);
    }
    Stretches originals(offsets, sizes, kJoinGap);
    if (!originals.Map(doom.get(), true)) {
        return Fail("cannot read the originals", wadPath);
    }
    std::vector<Piece> copied;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].journal.size > 0) {
            copied.push_back({originals.At(i, offsets[i]), frames[i].journal.size});
        }
    }
    if (!WritePieces(backup.get(), kWadHeaderSize, copied)) {
        return Fail("cannot copy the originals", backupPath);
    }
    // Each original's CRC-32 from the same mapping, and the copies durable
    // before the record that makes the journal valid points at them.
    for (size_t i = 0; i < frames.size(); ++i) {
        info.originalCrcs.push_back(JRN_Crc32(0, originals.At(i, offsets[i]), frames[i].journal.size));
    }
    if (!Sync(backup.get())) {
        return Fail("Write Error", backupPath);
    }

    // The replacements mapped once, where they lie together in the patch
    // set: the fingerprint and the writes take them from there.
    offsets.clear();
    sizes.clear();
    for (const Frame& frame : frames) {
        offsets.push_back(static_cast<uint32_t>(frame.from));
        sizes.push_back(frame.journal.replacementSize);
    }
    Stretches sources(offsets, sizes, kJoinGap);
    if (!sources.Map(fun.get(), true)) {
        return Fail("cannot read the replacements", funPath);
    }
    auto replacement = [&](size_t i) { return sources.At(i, offsets[i]); };

    // The restore record: the fingerprint is the CRC-32 of the length and
    // the directory the install leaves, followed by the data of each
    // written record in record order (the last frame that wrote it).
    const std::vector<uint8_t> directory = EncodeDirectory(changed ? planned : wad.directory);
    info.finalLength = static_cast<uint32_t>(plannedEnd);
    info.hasDetail = true;
    info.directoryCrc = JRN_Crc32(0, directory.data(), directory.size());
    info.dataCrcs.assign(frames.size(), 0);
    std::vector<std::pair<int16_t, size_t>> written;
    for (size_t i = 0; i < frames.size(); ++i) {
        info.frames.push_back(frames[i].journal);
        if (frames[i].journal.replacementSize > 0) {
            written.emplace_back(frames[i].journal.record, i);
        }
    }
    std::sort(written.begin(), written.end());
    // With an index every replacement is checked against its CRC before a
    // byte of DOOM.WAD is written, and the fingerprint takes those CRCs;
    // without one it takes the CRCs of the bytes.
    std::vector<uint32_t> crcs(frames.size(), 0);
    for (size_t i = 0; indexed && i < frames.size(); ++i) {
        const uint32_t size = frames[i].journal.replacementSize;
        if (size > 0) {
            crcs[i] = frameIndex.Describe(frames[i].entry)->crc;
            if (JRN_Crc32(0, replacement(i), size) != crcs[i]) {
                // Nothing of DOOM.WAD written: nothing to finish.
                unlink(backupPath);
                UnmarkWad(wadPath);
                errno = 0;
                return Fail("is damaged: a frame's bytes differ from its frame index", funPath);
            }
        }
    }
    uint8_t raw[4];
    LE_Put32(raw, info.finalLength);
    uint32_t fingerprint = JRN_Crc32(JRN_Crc32(0, raw, 4), directory.data(), directory.size());
    for (size_t k = 0; k < written.size(); ++k) {
        if (k + 1 < written.size() && written[k + 1].first == written[k].first) {
            continue;
        }
        const size_t i = written[k].second;
        const uint32_t size = frames[i].journal.replacementSize;
        const uint32_t crc = indexed ? crcs[i] : JRN_Crc32(0, replacement(i), size);
        info.dataCrcs[i] = crc;
        fingerprint = JRN_Crc32Combine(fingerprint, crc, size);
    }
    info.fingerprint = fingerprint;
    info.state = JournalState::begun;
    const std::string record = JRN_EncodeInfo(info);
    const uint32_t recordAt = end;
    backupDirectory[frames.size()] = {static_cast<int32_t>(recordAt), static_cast<uint32_t>(record.size()), {}};
    std::memcpy(backupDirectory[frames.size()].name, kJournalRecordName, 8);
    const uint32_t directoryAt = recordAt + static_cast<uint32_t>(record.size());
    std::vector<uint8_t> tail(record.begin(), record.end());
    const std::vector<uint8_t> backupBytes = EncodeDirectory(backupDirectory);
    tail.insert(tail.end(), backupBytes.begin(), backupBytes.end());
    const WadHeader backupHeader{{'I', 'W', 'A', 'D'}, static_cast<uint32_t>(slots), static_cast<int32_t>(directoryAt)};
    uint8_t header[kWadHeaderSize];
    WAD_EncodeHeader(backupHeader, header);
    if (!WriteAt(backup.get(), recordAt, tail.data(), tail.size()) ||
        !WriteAt(backup.get(), 0, header, sizeof header) || !Sync(backup.get()) || !SyncFolderOf(backupPath)) {
        return Fail("Write Error", backupPath);
    }

    // Only now DOOM.WAD: the replacements where they were planned, in
    // order of place; those that follow each other, or lie apart by less
    // than a few pages of the originals mapped above (written again with
    // the bytes they hold: cheaper than a call more), in one write. Where
    // two frames write one place, in install order, one by one.
    std::vector<size_t> order;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].journal.replacementSize > 0) {
            order.push_back(i);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return frames[a].journal.newOffset < frames[b].journal.newOffset; });
    bool overlap = false;
    for (size_t k = 1; k < order.size(); ++k) {
        const JournalFrame& before = frames[order[k - 1]].journal;
        overlap = overlap || frames[order[k]].journal.newOffset <
                                 before.newOffset + static_cast<int64_t>(before.replacementSize);
    }
    if (overlap) {
        std::sort(order.begin(), order.end());
    }
    std::deque<std::vector<uint8_t>> gapBytes;
    std::vector<Piece> pieces;
    for (size_t k = 0; k < order.size();) {
        const size_t first = order[k];
        uint64_t reach = static_cast<uint64_t>(frames[first].journal.newOffset) + frames[first].journal.replacementSize;
        pieces.assign(1, {replacement(first), frames[first].journal.replacementSize});
        size_t next = k + 1;
        for (; !overlap && next < order.size(); ++next) {
            const size_t before = order[next - 1];
            const size_t frame = order[next];
            const auto place = static_cast<uint64_t>(frames[frame].journal.newOffset);
            if (place != reach) {
                // The bytes between from the originals mapped before: only
                // behind a record written in place, inside what was mapped.
                // Copied first, as the write changes the file they map.
                const JournalFrame& last = frames[before].journal;
                const bool inPlace = last.newOffset == last.offset && last.size > 0;
                if (!inPlace || place - reach > kJoinGap ||
                    place > originals.list[originals.of[before]].end) {
                    break;
                }
                const uint8_t* between = originals.At(before, reach);
                gapBytes.emplace_back(between, between + (place - reach));
                pieces.push_back({gapBytes.back().data(), gapBytes.back().size()});
            }
            pieces.push_back({replacement(frame), frames[frame].journal.replacementSize});
            reach = place + frames[frame].journal.replacementSize;
        }
        if (!WritePieces(doom.get(), static_cast<uint32_t>(frames[first].journal.newOffset), pieces)) {
            return Fail("Write Error", wadPath);
        }
        k = next;
    }
    if (changed && (!WriteAt(doom.get(), static_cast<uint64_t>(wad.header.directoryOffset), directory.data(),
                             directory.size()) ||
                    !WriteAt(doom.get(), 0, info.originalHeader, kWadHeaderSize))) {
        return Fail("Write Error", wadPath);
    }
    if (!Sync(doom.get())) {
        return Fail("Write Error", wadPath);
    }
    LE_Put32(raw, static_cast<uint32_t>(JournalState::complete));
    if (!WriteAt(backup.get(), recordAt + kJournalStateOffset, raw, 4) || !Sync(backup.get())) {
        return Fail("Write Error", backupPath);
    }
    return UnmarkWad(wadPath);
}

// ---- restore ----

// The originals mapped from the backup, written over their records where
// those lie together in DOOM.WAD with the padding between them, in one
// gathered write; where two frames wrote one record, last frame first, one
// by one, so that the first frame's copy, the true original, is left.
bool PutBackMapped(int backup, int doom, Stretches& saved, Stretches& places, const std::vector<uint64_t>& offsets,
                   const std::vector<uint64_t>& sizes, const std::vector<uint64_t>& copies)
{
    if (!saved.Map(backup, true)) {
        return false;
    }
    if (!places.Map(doom, false)) {
        return false;
    }
    std::vector<std::vector<size_t>> inStretch(places.list.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        if (sizes[i] > 0) {
            inStretch[places.of[i]].push_back(i);
        }
    }
    std::vector<Piece> pieces;
    std::deque<std::vector<uint8_t>> gapBytes;
    for (size_t k = 0; k < places.list.size(); ++k) {
        std::vector<size_t>& list = inStretch[k];
        std::stable_sort(list.begin(), list.end(), [&](size_t a, size_t b) { return offsets[a] < offsets[b]; });
        bool overlap = false;
        for (size_t j = 1; j < list.size(); ++j) {
            overlap = overlap || offsets[list[j]] < offsets[list[j - 1]] + sizes[list[j - 1]];
        }
        if (overlap) {
            std::sort(list.rbegin(), list.rend());
            for (size_t i : list) {
                if (!WriteAt(doom, offsets[i], saved.At(i, copies[i]), static_cast<size_t>(sizes[i]))) {
                    return false;
                }
            }
            continue;
        }
        pieces.clear();
        uint64_t reach = places.list[k].start;
        for (size_t i : list) {
            if (offsets[i] > reach) {
                const uint8_t* between = places.At(i, reach);
                gapBytes.emplace_back(between, between + (offsets[i] - reach));
                pieces.push_back({gapBytes.back().data(), gapBytes.back().size()});
            }
            pieces.push_back({saved.At(i, copies[i]), static_cast<size_t>(sizes[i])});
            reach = offsets[i] + sizes[i];
        }
        if (!WritePieces(doom, places.list[k].start, pieces)) {
            return false;
        }
    }
    return true;
}


// The restore record of the backup, and the slot it lies in.
bool LoadInfo(int fd, const Wad& backup, RestoreInfo& info, uint32_t& recordAt)
{
    for (const WadRecord& slot : backup.directory) {
        if (std::memcmp(slot.name, kJournalRecordName, 8) != 0) {
            continue;
        }
        std::vector<uint8_t> bytes(slot.size);
        InfoProblem why = InfoProblem::none;
        if (slot.offset <= 0 || !ReadAt(fd, static_cast<uint64_t>(slot.offset), bytes.data(), bytes.size()) ||
            !JRN_DecodeInfo(bytes.data(), bytes.size(), info, why)) {
            return false;
        }
        recordAt = static_cast<uint32_t>(slot.offset);
        return true;
    }
    return false;
}

// The fingerprint of the DOOM.WAD at fd, whose directory is given, as the
// install made it: its length and directory, then the data of each record
// a frame wrote, in record order.
bool SameFingerprint(int fd, const RestoreInfo& info, const std::vector<uint8_t>& directory)
{
    std::vector<int16_t> written;
    for (const JournalFrame& frame : info.frames) {
        if (frame.replacementSize > 0) {
            written.push_back(frame.record);
        }
    }
    std::sort(written.begin(), written.end());
    written.erase(std::unique(written.begin(), written.end()), written.end());
    std::vector<uint64_t> offsets, sizes;
    for (int16_t record : written) {
        if (record < 0 || static_cast<size_t>(record) * kWadRecordSize >= directory.size()) {
            return false;
        }
        const WadRecord now = WAD_DecodeRecord(directory.data() + static_cast<size_t>(record) * kWadRecordSize);
        if (uint64_t{static_cast<uint32_t>(now.offset)} + now.size > info.finalLength) {
            return false;
        }
        offsets.push_back(static_cast<uint32_t>(now.offset));
        sizes.push_back(now.size);
    }
    Stretches data(offsets, sizes, kJoinGap);
    if (!data.Map(fd, true)) {
        return false;
    }
    uint8_t raw[4];
    LE_Put32(raw, info.finalLength);
    uint32_t fingerprint = JRN_Crc32(JRN_Crc32(0, raw, 4), directory.data(), directory.size());
    for (size_t i = 0; i < written.size(); ++i) {
        const uint32_t crc = sizes[i] > 0 ? JRN_Crc32(0, data.At(i, offsets[i]), static_cast<size_t>(sizes[i])) : 0;
        fingerprint = JRN_Crc32Combine(fingerprint, crc, sizes[i]);
    }
    return fingerprint == info.fingerprint;
}

bool Restore(const char* wadPath, const char* backupPath)
{
    const Fd backup(open(backupPath, O_RDWR | O_CLOEXEC));
    Wad backupWad;
    RestoreInfo info;
    uint32_t recordAt = 0;
    if (!backup.ok() || !LoadWad(backup.get(), backupWad) || !LoadInfo(backup.get(), backupWad, info, recordAt) ||
        info.state != JournalState::complete) {
        return Fail("holds no completed install", backupPath);
    }
    const Fd doom(open(wadPath, O_RDWR | O_CLOEXEC));
    if (!doom.ok()) {
        return Fail("cannot be opened", wadPath);
    }
    // The file the install left, as far as its length and directory tell.
    const WadHeader header = WAD_DecodeHeader(info.originalHeader);
    std::vector<uint8_t> directory(size_t{header.recordCount} * kWadRecordSize);
    errno = 0;
    if (Length(doom.get()) != info.finalLength ||
        !ReadAt(doom.get(), static_cast<uint64_t>(header.directoryOffset), directory.data(), directory.size()) ||
        (info.hasDetail && JRN_Crc32(0, directory.data(), directory.size()) != info.directoryCrc)) {
        return Fail("is not the file the install left", wadPath);
    }
    // And as far as its fingerprint tells: the data of every record the
    // install wrote, each read once, before a byte of it is written.
    if (!SameFingerprint(doom.get(), info, directory)) {
        errno = 0;
        return Fail("is not the file the install left", wadPath);
    }
    // The originals from the backup over their records: in the kernel
    // where no padding lies between them, else mapped.
    std::vector<uint64_t> offsets, sizes, copies;
    for (const JournalFrame& frame : info.frames) {
        offsets.push_back(static_cast<uint32_t>(frame.offset));
        sizes.push_back(frame.size);
        copies.push_back(static_cast<uint32_t>(frame.backupOffset));
    }
    Stretches saved(copies, sizes);
    Stretches places(offsets, sizes);
    // Each original's copy against the CRC-32 the install saved, read once
    // before a byte is written, as the program's restore refuses a damaged
    // backup.
    if (!info.originalCrcs.empty()) {
        if (info.originalCrcs.size() != info.frames.size() || !saved.Map(backup.get(), true)) {
            return Fail("holds no completed install", backupPath);
        }
        for (size_t i = 0; i < info.frames.size(); ++i) {
            const uint32_t crc = sizes[i] > 0 ? JRN_Crc32(0, saved.At(i, copies[i]), static_cast<size_t>(sizes[i])) : 0;
            if (crc != info.originalCrcs[i]) {
                errno = 0;
                return Fail("is damaged", backupPath);
            }
        }
    }
    if (!MarkWad(wadPath, backupPath)) {
        return false;
    }
    if (places.Gapless()) {
        if (!CopyRuns(backup.get(), copies, doom.get(), offsets, sizes)) {
            return Fail("Write Error", wadPath);
        }
    } else if (!PutBackMapped(backup.get(), doom.get(), saved, places, offsets, sizes, copies)) {
        return Fail("Write Error", wadPath);
    }
    for (const JournalFrame& frame : info.frames) {
        if (frame.record < 0 || static_cast<uint32_t>(frame.record) >= header.recordCount) {
            errno = 0;
            return Fail("the restore record names no record", backupPath);
        }
        uint8_t* at = directory.data() + static_cast<size_t>(frame.record) * kWadRecordSize;
        LE_Put32(at, static_cast<uint32_t>(frame.offset));
        LE_Put32(at + 4, frame.size);
    }
    if (!WriteAt(doom.get(), static_cast<uint64_t>(header.directoryOffset), directory.data(), directory.size()) ||
        !WriteAt(doom.get(), 0, info.originalHeader, kWadHeaderSize) ||
        ftruncate(doom.get(), static_cast<off_t>(info.originalLength)) != 0 || !Sync(doom.get())) {
        return Fail("Write Error", wadPath);
    }
    uint8_t raw[4];
    LE_Put32(raw, static_cast<uint32_t>(JournalState::undone));
    if (!WriteAt(backup.get(), recordAt + kJournalStateOffset, raw, 4) || !Sync(backup.get())) {
        return Fail("Write Error", backupPath);
    }
    return UnmarkWad(wadPath);
}

// ---- build ----

bool ReadConfig(const char* path, std::vector<uint8_t>& table, int32_t& frames)
{
    FILE* file = std::fopen(path, "r");
    if (!file) {
        return Fail("cannot be read", path);
    }
    std::vector<std::string> words;
    std::string word;
    for (int c = std::getc(file);; c = std::getc(file)) {
        if (c == EOF || std::isspace(c)) {
            if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
            if (c == EOF) {
                break;
            }
        } else {
            word += static_cast<char>(c);
        }
    }
    std::fclose(file);
    errno = 0;
    const long count = words.empty() ? -1 : std::strtol(words[0].c_str(), nullptr, 10);
    if (count < 0 || words.size() < 1 + 2 * static_cast<size_t>(count)) {
        return Fail("is not a configuration", path);
    }
    table.assign(kTableHeader + kTableRecord * static_cast<size_t>(count), 0);
    LE_Put16(table.data(), static_cast<uint16_t>(count));
    frames = 0;
    for (long i = 0; i < count; ++i) {
        uint8_t* at = table.data() + kTableHeader + i * kTableRecord;
        const std::string& name = words[1 + 2 * static_cast<size_t>(i)];
        std::memcpy(at, name.data(), std::min<size_t>(name.size(), 8));
        const auto frameCount = static_cast<int16_t>(std::strtol(words[2 + 2 * static_cast<size_t>(i)].c_str(), nullptr, 10));
        LE_Put16(at + 9, static_cast<uint16_t>(frameCount));
        frames += frameCount > 0 ? frameCount : 0;
    }
    return true;
}

// Records that lie near each other in one file (in the order given, each
// after the last) to one stretch of another from at: read a stretch at a
// time, padding and all, with one call, into a block, and the block written
// with one gathered call once it is full. A block small enough to stay in
// the processor's cache between the two is cheaper here than a mapping of
// it all. Each record's CRC-32 is taken from the block on the way.
bool MoveThroughBlock(int from, const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& sizes, int to,
                      uint64_t at, std::vector<uint32_t>& crcs)
{
    constexpr uint64_t kBlock = 256 * 1024;
    std::vector<uint8_t> block(kBlock);
    std::vector<Piece> pieces;
    uint64_t used = 0;
    uint64_t pending = 0;
    auto flush = [&] {
        if (!WritePieces(to, at, pieces)) {
            return false;
        }
        at += pending;
        pieces.clear();
        used = 0;
        pending = 0;
        return true;
    };
    for (size_t i = 0; i < offsets.size();) {
        const uint64_t start = offsets[i];
        uint64_t end = start;
        size_t j = i;
        for (; j < offsets.size() && offsets[j] >= end && offsets[j] <= end + kMaxGap &&
               offsets[j] + sizes[j] - start <= kBlock;
             ++j) {
            end = offsets[j] + sizes[j];
        }
        if (j == i) {
            // Larger than the block, or not after the last: on its own.
            std::vector<uint8_t> bytes(static_cast<size_t>(sizes[i]));
            if (!flush() || !ReadAt(from, offsets[i], bytes.data(), bytes.size())) {
                return false;
            }
            crcs[i] = JRN_Crc32(0, bytes.data(), bytes.size());
            if (!WriteAt(to, at, bytes.data(), bytes.size())) {
                return false;
            }
            at += sizes[i];
            ++i;
            continue;
        }
        if (used + (end - start) > kBlock && !flush()) {
            return false;
        }
        uint8_t* const stretch = block.data() + used;
        if (!ReadAt(from, start, stretch, static_cast<size_t>(end - start))) {
            return false;
        }
        for (size_t k = i; k < j; ++k) {
            pieces.push_back({stretch + (offsets[k] - start), static_cast<size_t>(sizes[k])});
            crcs[k] = JRN_Crc32(0, pieces.back().bytes, pieces.back().size);
            pending += sizes[k];
        }
        used += end - start;
        i = j;
    }
    return flush();
}

bool Build(const char* wadPath, const char* configPath, const char* funPath)
{
    std::vector<uint8_t> table;
    int32_t frames = 0;
    if (!ReadConfig(configPath, table, frames)) {
        return false;
    }
    const Fd doom(open(wadPath, O_RDONLY | O_CLOEXEC));
    Wad wad;
    if (!doom.ok() || !LoadWad(doom.get(), wad, true)) {
        return Fail("cannot read the WAD", wadPath);
    }
    // The frames' entries, entry 0 for the table, and the frame index last.
    const auto indexSize = static_cast<int16_t>(frames + 2);
    std::vector<FlexEntry> index(static_cast<size_t>(indexSize), FlexEntry{0, 0});
    uint32_t end = kFlexHeaderSize + kFlexEntrySize * static_cast<uint32_t>(indexSize);
    // Each run's records, in order, to the patch set's end.
    std::vector<size_t> records;
    const auto recordCount = static_cast<int32_t>(wad.directory.size());
    int16_t entry = 1;
    const auto count = static_cast<int16_t>(LE_Get16(table.data()));
    for (int16_t i = 0; i < count; ++i) {
        uint8_t* at = table.data() + kTableHeader + i * kTableRecord;
        char name[9] = {};
        std::memcpy(name, at, 8);
        const int32_t found = wad.Find(name);
        if (found < 0) {
            LE_Put16(at + 11, static_cast<uint16_t>(-1));
            continue;
        }
        LE_Put16(at + 11, static_cast<uint16_t>(entry));
        const auto frameCount = static_cast<int16_t>(LE_Get16(at + 9));
        const int32_t length = RunLength(frameCount, found, recordCount);
        if (frameCount > 0 && length < frameCount) {
            LE_Put16(at + 9, static_cast<uint16_t>(length));
        }
        for (int32_t k = 0; k < length; ++k) {
            const auto record = static_cast<size_t>(found + k);
            index[static_cast<size_t>(entry + k)] = {static_cast<int32_t>(end), wad.directory[record].size};
            records.push_back(record);
            end += wad.directory[record].size;
        }
        entry = static_cast<int16_t>(entry + length);
    }
    index[0] = {static_cast<int32_t>(end), static_cast<uint32_t>(table.size())};
    FrameIndex frameIndex;
    frameIndex.sourceRecords = wad.header.recordCount;
    for (size_t record : records) {
        IndexedFrame& frame = frameIndex.frames.emplace_back();
        std::memcpy(frame.name, wad.directory[record].name, 8);
        frame.size = wad.directory[record].size;
    }
    // Its size is known now; its CRCs come with the records' bytes.
    const uint32_t indexAt = end + static_cast<uint32_t>(table.size());
    const auto indexBytes =
        static_cast<uint32_t>(kFrameIndexFixedSize + kFrameIndexEntrySize * frameIndex.frames.size());
    index.back() = {static_cast<int32_t>(indexAt), indexBytes};

    // Made beside the old one under its name with the last character
    // changed, and renamed over it once durable.
    std::string temporary = funPath;
    temporary.back() = temporary.back() == '$' ? '~' : '$';
    unlink(temporary.c_str());
    const Fd fun(open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fun.ok()) {
        return Fail("cannot be made", temporary);
    }
    // Room for the whole file set aside at once (a hint: the file system
    // need not find it piece by piece).
    fallocate(fun.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(indexAt + indexBytes));
    // The records, one after the other, through a block that their CRCs
    // are taken from (measured faster than a copy inside the kernel with
    // the CRCs from a mapping, as the spread set's runs each need one).
    std::vector<uint64_t> offsets, sizes;
    for (size_t record : records) {
        offsets.push_back(static_cast<uint32_t>(wad.directory[record].offset));
        sizes.push_back(wad.directory[record].size);
    }
    std::vector<uint32_t> crcs(records.size(), 0);
    if (!MoveThroughBlock(doom.get(), offsets, sizes, fun.get(), kFlexHeaderSize + kFlexEntrySize * index.size(),
                          crcs)) {
        return Fail("Write Error", temporary);
    }
    for (size_t i = 0; i < records.size(); ++i) {
        frameIndex.frames[i].crc = crcs[i];
    }
    const std::vector<uint8_t> encodedIndex = EncodeFrameIndex(frameIndex);
    FlexHeader header = FLEX_NewHeader(indexSize);
    header.indexSize = indexSize;
    std::vector<uint8_t> head(kFlexHeaderSize + index.size() * kFlexEntrySize);
    FLEX_EncodeHeader(header, head.data());
    for (size_t i = 0; i < index.size(); ++i) {
        FLEX_EncodeEntry(index[i], head.data() + kFlexHeaderSize + i * kFlexEntrySize);
    }
    // The table and the index behind it in one write.
    if (!WritePieces(fun.get(), end, {{table.data(), table.size()}, {encodedIndex.data(), encodedIndex.size()}}) ||
        !WriteAt(fun.get(), 0, head.data(), head.size()) || !Sync(fun.get())) {
        return Fail("Write Error", temporary);
    }
    if (rename(temporary.c_str(), funPath) != 0 || !SyncFolderOf(funPath)) {
        return Fail("cannot replace it", funPath);
    }
    return true;
}

// ---- same ----

bool ReadWhole(const char* path, std::vector<uint8_t>& bytes)
{
    const Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    const int64_t length = fd.ok() ? Length(fd.get()) : -1;
    if (length < 0) {
        return Fail("cannot be read", path);
    }
    bytes.resize(static_cast<size_t>(length));
    return ReadAt(fd.get(), 0, bytes.data(), bytes.size()) || Fail("cannot be read", path);
}

std::string FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) {
        ++i;
    }
    return "first difference at byte " + std::to_string(i) + " (lengths " + std::to_string(a.size()) + " and " +
           std::to_string(b.size()) + ")";
}

// The stretch of bytes a directory slot or an index entry names, empty
// when it lies outside the file.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, int64_t offset, uint64_t size)
{
    if (offset < 0 || static_cast<uint64_t>(offset) + size > bytes.size()) {
        return {};
    }
    return {bytes.begin() + offset, bytes.begin() + offset + static_cast<int64_t>(size)};
}

bool DecodeWadBytes(const std::vector<uint8_t>& bytes, WadHeader& header, std::vector<WadRecord>& directory)
{
    if (bytes.size() < kWadHeaderSize) {
        return false;
    }
    header = WAD_DecodeHeader(bytes.data());
    if (!WAD_DirectoryInside(header, static_cast<int64_t>(bytes.size()))) {
        return false;
    }
    const auto at = static_cast<size_t>(header.directoryOffset);
    directory.resize(header.recordCount);
    for (size_t i = 0; i < directory.size(); ++i) {
        directory[i] = WAD_DecodeRecord(bytes.data() + at + i * kWadRecordSize);
    }
    return true;
}

int SameBackup(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    WadHeader headerA{}, headerB{};
    std::vector<WadRecord> slotsA, slotsB;
    if (!DecodeWadBytes(a, headerA, slotsA) || !DecodeWadBytes(b, headerB, slotsB) ||
        headerA.recordCount != headerB.recordCount) {
        std::printf("the backups differ in their header: %s\n", FirstDifference(a, b).c_str());
        return 1;
    }
    bool recordDiffers = false;
    for (size_t i = 0; i < slotsA.size(); ++i) {
        const WadRecord& x = slotsA[i];
        const WadRecord& y = slotsB[i];
        const bool journalX = std::memcmp(x.name, kJournalRecordName, 8) == 0;
        const bool journalY = std::memcmp(y.name, kJournalRecordName, 8) == 0;
        if (journalX && journalY) {
            if (x.offset != y.offset || Slice(a, x.offset, x.size) != Slice(b, y.offset, y.size)) {
                recordDiffers = true;
            }
            continue;
        }
        if (std::memcmp(x.name, y.name, 8) != 0 || x.offset != y.offset || x.size != y.size ||
            Slice(a, x.offset, x.size) != Slice(b, y.offset, y.size)) {
            std::printf("the backups differ in slot %zu, an original\n", i);
            return 1;
        }
    }
    if (!recordDiffers) {
        std::printf("the backups differ outside their slots: %s\n", FirstDifference(a, b).c_str());
        return 1;
    }
    std::printf("the backups hold the same originals; their restore records differ: %s\n",
                FirstDifference(a, b).c_str());
    return 3;
}

bool DecodeFlexBytes(const std::vector<uint8_t>& bytes, std::vector<FlexEntry>& index)
{
    if (bytes.size() < kFlexHeaderSize) {
        return false;
    }
    const FlexHeader header = FLEX_DecodeHeader(bytes.data());
    if (header.indexSize <= 0 ||
        kFlexHeaderSize + static_cast<uint64_t>(header.indexSize) * kFlexEntrySize > bytes.size()) {
        return false;
    }
    index.resize(static_cast<size_t>(header.indexSize));
    for (size_t i = 0; i < index.size(); ++i) {
        index[i] = FLEX_DecodeEntry(bytes.data() + kFlexHeaderSize + i * kFlexEntrySize);
    }
    return true;
}

int SamePatchSet(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<FlexEntry> indexA, indexB;
    if (!DecodeFlexBytes(a, indexA) || !DecodeFlexBytes(b, indexB)) {
        std::printf("the patch sets differ in their header: %s\n", FirstDifference(a, b).c_str());
        return 1;
    }
    const std::vector<TableRecord> tableA = DecodeTable(Slice(a, indexA[0].offset, indexA[0].size));
    const std::vector<TableRecord> tableB = DecodeTable(Slice(b, indexB[0].offset, indexB[0].size));
    if (tableA.size() != tableB.size()) {
        std::printf("the frame tables hold %zu and %zu runs\n", tableA.size(), tableB.size());
        return 1;
    }
    // Run by run, frame by frame: the same data, wherever the index puts them.
    for (size_t i = 0; i < tableA.size(); ++i) {
        const TableRecord& x = tableA[i];
        const TableRecord& y = tableB[i];
        if (std::memcmp(x.name, y.name, 8) != 0 || x.frameCount != y.frameCount || (x.firstEntry < 0) != (y.firstEntry < 0)) {
            std::printf("the frame tables differ at run %zu\n", i);
            return 1;
        }
        for (int32_t k = 0; x.firstEntry >= 0 && k < x.frameCount; ++k) {
            const auto ea = static_cast<size_t>(x.firstEntry + k);
            const auto eb = static_cast<size_t>(y.firstEntry + k);
            if (ea >= indexA.size() || eb >= indexB.size() || indexA[ea].size != indexB[eb].size ||
                Slice(a, indexA[ea].offset, indexA[ea].size) != Slice(b, indexB[eb].offset, indexB[eb].size)) {
                std::printf("the patch sets differ in frame %d of run %zu\n", k, i);
                return 1;
            }
        }
    }
    // The frame index names and checks every frame: where both have one,
    // its bytes are the program's or the floor's install would differ.
    const std::vector<uint8_t> lastA = Slice(a, indexA.back().offset, indexA.back().size);
    const std::vector<uint8_t> lastB = Slice(b, indexB.back().offset, indexB.back().size);
    const auto indexed = [](const std::vector<uint8_t>& bytes) {
        return bytes.size() >= kFrameIndexFixedSize && std::memcmp(bytes.data(), kFrameIndexMagic, 4) == 0;
    };
    if (indexed(lastA) != indexed(lastB) || (indexed(lastA) && lastA != lastB)) {
        std::printf("the frame indexes differ: %s\n", FirstDifference(lastA, lastB).c_str());
        return 1;
    }
    std::printf("the patch sets hold the same frames; they differ elsewhere: %s\n", FirstDifference(a, b).c_str());
    return 3;
}

int Same(const char* kind, const char* pathA, const char* pathB)
{
    std::vector<uint8_t> a, b;
    if (!ReadWhole(pathA, a) || !ReadWhole(pathB, b)) {
        return 1;
    }
    if (a == b) {
        return 0;
    }
    if (std::strcmp(kind, "backup") == 0) {
        return SameBackup(a, b);
    }
    if (std::strcmp(kind, "patchset") == 0) {
        return SamePatchSet(a, b);
    }
    std::printf("the files differ: %s\n", FirstDifference(a, b).c_str());
    return 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: vortalis-floor install WAD FUN BACKUP\n"
                         "       vortalis-floor restore WAD BACKUP\n"
                         "       vortalis-floor build WAD CFG FUN\n"
                         "       vortalis-floor same wad|backup|patchset A B\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "install" && argc == 5) {
        return Install(argv[2], argv[3], argv[4]) ? 0 : 1;
    }
    if (mode == "restore" && argc == 4) {
        return Restore(argv[2], argv[3]) ? 0 : 1;
    }
    if (mode == "build" && argc == 5) {
        return Build(argv[2], argv[3], argv[4]) ? 0 : 1;
    }
    if (mode == "same" && argc == 5) {
        return Same(argv[2], argv[3], argv[4]);
    }
    return Usage();
}
