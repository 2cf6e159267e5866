/*
 * Feeds one input to the WAD or Flex code and aborts when the outcome differs from a model worked
 * out here from the same bytes. The input goes to a scratch file; a header the model refuses must
 * also be refused by the format's own check, and the run ends there. Otherwise a read-only open
 * must give the modelled status and directory. If that status is 0, a write pass edits file and
 * model side by side and compares them again after reopening. It relies on the read-only pass
 * having left the file unchanged, which is checked in between.
 */
#include "tests/format/fuzzing.h"

#include "format/flexfile.h"
#include "format/wadfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Bounds that keep one input quick; the format code itself has none of them.
// Records are read into buffers of at most the program's own transfer
// buffer, and no more than a few megabytes of them per input.
constexpr uint32_t kMaxBuffer = 70000;
// 4 << 20 is 4194304 bytes. The read checks subtract each record they read, and skip a record
// larger than what is left.
constexpr uint64_t kReadBudget = 4 << 20;
constexpr size_t kMaxReads = 1024;
constexpr size_t kMaxNames = 256;
constexpr uint32_t kMaxGrow = 4096;
constexpr int16_t kNewSize = 3;
constexpr int kShortRead = 38;
// Not a status itself: CheckStatus takes it to mean that some error is expected, whichever one.
constexpr int kAnyError = -1;

// What is being checked, for the message of a failed check.
const char* stage = "";

// Ends in abort, so atexit handlers do not run and the scratch file with the failing input stays
// on disk.
[[noreturn]] void Fail(const char* what, long long a, long long b)
{
    std::fprintf(stderr, "format fuzz check failed: %s: %s (%lld, %lld)\n", stage, what, a, b);
    std::abort();
}

void Check(bool ok, const char* what, long long a = 0, long long b = 0)
{
    if (!ok) {
        Fail(what, a, b);
    }
}

// With kAnyError a status other than 0 and 1 passes, since those two do not count as errors here;
// with another expectation the status must match exactly.
void CheckStatus(int16_t status, int expected, const char* what)
{
    if (expected == kAnyError) {
        Check(status != 0 && status != 1, what, status, expected);
    } else {
        Check(status == expected, what, status, expected);
    }
}

// The model's own little-endian reading, apart from the format code's.
uint32_t Le32(const uint8_t* p)
{
    // The bytes are widened to uint32_t before the shift, because a top byte of 0x80 or more
    // shifted by 24 as a signed int would not fit. Bytes 0C 00 00 00 give 12.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void WriteInput(const char* path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path, "wb");
    Check(f != nullptr, "scratch file");
    // An empty input still leaves an empty file, since "wb" truncates; the write is skipped
    // because data need not point anywhere then.
    if (size > 0) {
        Check(std::fwrite(data, 1, size, f) == size, "scratch write");
    }
    std::fclose(f);
}

size_t FileSize(const char* path)
{
    std::FILE* f = std::fopen(path, "rb");
    Check(f != nullptr, "scratch file");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fclose(f);
    return static_cast<size_t>(size);
}

// Bytes [offset, offset + count) of the input, cut at its end, at most a
// count of the bytes actually there.
size_t Present(size_t size, int64_t offset, uint64_t count)
{
    // A negative offset or one at or past the end yields 0, which also keeps the subtraction below
    // from wrapping. With size 100, offset 90 and count 16 the result is 10.
    if (offset < 0 || static_cast<uint64_t>(offset) >= size) {
        return 0;
    }
    return static_cast<size_t>(std::min<uint64_t>(count, size - static_cast<uint64_t>(offset)));
}

bool Overlaps(int64_t a, uint64_t aLength, int64_t b, uint64_t bLength)
{
    // The ranges are half-open, so neighbours do not overlap: [0, 12) and [12, 28) give false
    // because 12 < 12 fails. The sums are 64-bit, so a 32-bit offset plus a 32-bit size cannot
    // overflow.
    return a < b + static_cast<int64_t>(bLength) && b < a + static_cast<int64_t>(aLength);
}

std::string Pattern(uint32_t length, uint8_t seed)
{
    // Seed 1 gives 1, 8, 15 and so on. As 7 is odd, the values repeat only after 256 bytes, so
    // data shifted by a few bytes does not compare equal; different seeds tell the writes of one
    // pass apart.
    std::string bytes(length, '\0');
    for (uint32_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    }
    return bytes;
}

// A rewrite that stays in place: the same size, or a smaller one.
uint32_t KeptSize(uint32_t size)
{
    // 10 stays 10, 7 becomes 3, and 1 stays 1 through the max. For a size above 0 the result is
    // thus between 1 and the old size, which an in-place rewrite needs.
    return size % 2 == 0 ? size : std::max<uint32_t>(1, size / 2);
}

// ---- WAD ---------------------------------------------------------------

struct Record {
    // Signed, so a stored value of 0x80000000 or more becomes negative, and Present then counts no
    // bytes for it.
    int32_t offset = 0;
    uint32_t size = 0;
    char name[8] = {};
};

// The name as given to FindRecord, and its folded form.
std::string NameOf(const Record& r)
{
    // A name of the full 8 characters has no terminator in the field, so the length has to be
    // bounded.
    return std::string(r.name, strnlen(r.name, 8));
}

std::string Folded(std::string name)
{
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return name;
}

struct WadModel {
    // An input shorter than 12 bytes overwrites just the front of this default. Input "IW"
    // therefore still models as "IWAD" with a count of 0, not as a refused header.
    uint8_t raw[12] = {'I', 'W', 'A', 'D'};
    bool refused = false;
    bool existing = false;
    int32_t directoryOffset = 0;
    std::vector<Record> records;
    int status = 0;  // after a read-only open
};

WadModel ModelWad(const uint8_t* data, size_t size)
{
    WadModel m;
    std::memcpy(m.raw, data, std::min<size_t>(size, 12));
    const uint32_t count = Le32(m.raw + 4);
    m.directoryOffset = static_cast<int32_t>(Le32(m.raw + 8));
    // Indexes are int16_t, hence the limit of 32767. The comparison with the file size keeps the
    // allocations below in proportion to the input.
    if (std::memcmp(m.raw, "IWAD", 4) != 0 || count > 32767 || count > size) {
        m.refused = true;
        return m;
    }
    // A count of 0 is modelled as a new WAD: kNewSize blank records, with the directory offset of
    // the input ignored. The open is then expected to succeed if all 12 header bytes were there.
    m.existing = count != 0;
    if (!m.existing) {
        m.records.resize(kNewSize);
        m.directoryOffset = 0;
        m.status = size >= 12 ? 0 : kShortRead;
        return m;
    }
    m.records.resize(count);
    // No directory can be read from a negative offset, so the records stay blank and the exact
    // error is left open.
    if (m.directoryOffset < 0) {
        m.status = kAnyError;
        return m;
    }
    // Zero-filled, so what the file does not hold is expected as zeros. With two records, a
    // directory at 12 and a file of 40 bytes, 28 of 32 bytes are present: the second record keeps
    // its offset, its size and four name bytes, and the status is kShortRead.
    std::vector<uint8_t> bytes(16 * size_t{count}, 0);
    const size_t got = Present(size, m.directoryOffset, bytes.size());
    if (got > 0) {
        std::memcpy(bytes.data(), data + m.directoryOffset, got);
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = bytes.data() + 16 * i;
        m.records[i].offset = static_cast<int32_t>(Le32(p));
        m.records[i].size = Le32(p + 4);
        std::memcpy(m.records[i].name, p + 8, 8);
    }
    m.status = got == bytes.size() ? 0 : kShortRead;
    return m;
}

// Compares the whole in-memory directory with the model, and sets stage so that a failure tells at
// which point of the run it happened. Names are compared over all 8 bytes, including what follows
// a NUL.
void CheckDirectory(const WadFile& wad, const std::vector<Record>& records, const char* when)
{
    stage = when;
    Check(wad.header.recordCount == records.size(), "record count", wad.header.recordCount,
          static_cast<long long>(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        const auto index = static_cast<int16_t>(i);
        Check(wad.RecordName(index) != nullptr && std::memcmp(wad.RecordName(index), records[i].name, 8) == 0,
              "record name", static_cast<long long>(i));
        Check(wad.RecordSize(index) == records[i].size, "record size", static_cast<long long>(i),
              wad.RecordSize(index));
        Check(wad.RecordOffset(index) == records[i].offset, "record offset", static_cast<long long>(i),
              wad.RecordOffset(index));
    }
    // The index one past the end fits int16_t, since the model refuses counts above 32767.
    Check(wad.RecordName(-1) == nullptr && wad.RecordName(static_cast<int16_t>(records.size())) == nullptr,
          "invalid index");
}

void CheckFind(const WadFile& wad, const std::vector<Record>& records)
{
    // Holds the lowest index for each folded name, as emplace leaves an existing key alone.
    // Stopping at kMaxNames does no harm, because the records are visited in index order and the
    // first holder of a collected name has already been seen.
    std::map<std::string, int16_t> first;
    for (size_t i = 0; i < records.size() && first.size() < kMaxNames; ++i) {
        first.emplace(Folded(NameOf(records[i])), static_cast<int16_t>(i));
    }
    for (const auto& [folded, index] : first) {
        // The name is looked up in its stored case, not folded, so the lookup has to ignore case
        // to arrive at the same index.
        const std::string given = NameOf(records[static_cast<size_t>(index)]);
        Check(wad.FindRecord(given.c_str()) == index, "FindRecord", index, wad.FindRecord(given.c_str()));
    }
}

void CheckReads(WadFile& wad, const std::vector<Record>& records, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buffer;
    uint64_t budget = kReadBudget;
    for (size_t i = 0; i < records.size() && i < kMaxReads; ++i) {
        const Record& r = records[i];
        // A skipped record uses no budget, so smaller ones after it are still read.
        if (r.size > kMaxBuffer || r.size > budget) {
            continue;
        }
        budget -= r.size;
        // The fill value shows which bytes the read touched: the part of the record inside the
        // file must equal the input, the rest must still be 0xA5.
        buffer.assign(r.size, 0xA5);
        wad.ReadRecord(buffer.data(), static_cast<int16_t>(i));
        const size_t got = Present(size, r.offset, r.size);
        Check(got == 0 || std::memcmp(buffer.data(), data + r.offset, got) == 0, "record data",
              static_cast<long long>(i));
        for (size_t k = got; k < r.size; ++k) {
            Check(buffer[k] == 0xA5, "read past the file's bytes", static_cast<long long>(i),
                  static_cast<long long>(k));
        }
    }
}

struct Written {
    int16_t index;
    std::string data;
};

// Makes up to four edits (grow, rewrite in place, add, delete) on the file and on a copy of the
// model's records, then reopens the file to compare. It expects a file whose read-only open gave
// status 0, so header and directory are complete.
void WadWritePass(const char* path, size_t size, const WadModel& m)
{
    std::vector<Record> records = m.records;
    std::vector<Written> written;
    bool wroteData = false;
    {
        // This object's block ends before the file is opened again below, so the second open sees
        // what reached the disk.
        WadFile wad;
        CheckStatus(wad.Open(path, 2, kNewSize), 0, "read/write open");
        // The running end of the file: each append is expected to start here and moves it on by
        // its length.
        int64_t end = static_cast<int64_t>(m.existing ? size : std::max<size_t>(size, 12));
        Check(static_cast<int64_t>(FileSize(path)) == end, "length after open", end);
        // In-place rewrites stay inside what the file held, apart from data appended here.
        const int64_t held = end;

        // Grown: appended at the end.
        if (records[0].size < kMaxGrow) {
            // One byte more than before no longer fits the old place. A record of 10 bytes is
            // rewritten with 11, and the model then expects it at the old end of the file.
            const std::string bytes = Pattern(records[0].size + 1, 1);
            wad.WriteRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
            wroteData = true;
            records[0].offset = static_cast<int32_t>(end);
            records[0].size = static_cast<uint32_t>(bytes.size());
            end += static_cast<int64_t>(bytes.size());
            written.push_back({0, bytes});
        }
        // Shrunk or kept: rewritten in place, where that lies in the file.
        if (records.size() > 1) {
            Record& r = records[1];
            // The bound is held, not end, so the rewrite cannot reach the bytes just appended for
            // record 0. The sum is 64-bit because offset and size come straight from the input.
            if (r.offset > 0 && r.size > 0 && r.offset + int64_t{r.size} <= held) {
                const std::string bytes = Pattern(KeptSize(r.size), 2);
                wad.WriteRecord(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
                wroteData = true;
                r.size = static_cast<uint32_t>(bytes.size());
                written.push_back({1, bytes});
            }
        }
        // A new name in the first empty slot, its data appended.
        const auto empty = std::find_if(records.begin(), records.end(), [](const Record& r) { return r.name[0] == 0; });
        // The name must not be in use yet, or the later lookup and delete by name could mean
        // another record.
        if (wad.FindRecord("FUZZADD") < 0 && empty != records.end()) {
            const auto index = static_cast<int16_t>(empty - records.begin());
            Check(wad.AddRecord("FUZZADD") == index, "AddRecord", index);
            // Eight bytes are the seven letters and the terminator, which fills the name field
            // exactly.
            std::memcpy(empty->name, "FUZZADD", 8);
            const std::string bytes = Pattern(7, 3);
            wad.WriteRecord(bytes.data(), 7, index);
            wroteData = true;
            empty->offset = static_cast<int32_t>(end);
            empty->size = 7;
            end += 7;
            // The empty slot may be record 0 or 1, written a moment ago; its earlier data is no
            // longer what the slot should return.
            std::erase_if(written, [&](const Written& w) { return w.index == index; });
            written.push_back({index, bytes});
        }
        // The last name deleted where it is first found.
        if (records.size() > 2) {
            const std::string name = NameOf(records.back());
            // Deleting goes by name and hits the first match, which need not be the last record.
            // With names A, B, A the record cleared is 0, so the model has to clear that one too.
            const int16_t found = wad.FindRecord(name.c_str());
            Check(found >= 0, "FindRecord of a held name");
            wad.DeleteRecord(name.c_str());
            records[static_cast<size_t>(found)] = Record{};
            std::erase_if(written, [&](const Written& w) { return w.index == found; });
        }
        CheckDirectory(wad, records, "directory before Close");
    }
    // Without a record write the directory edits stay in memory.
    if (!wroteData) {
        records = m.records;
    }

    // The header is written after the directory; where a hostile directory
    // starts inside the header, the two overlap and nothing more can be said.
    if (m.existing && m.directoryOffset < 12) {
        // The model gives a new WAD a directory offset of 0, which is why existing is tested along
        // with the offset.
        return;
    }
    WadFile wad;
    CheckStatus(wad.Open(path, 0, 0), 0, "reopen");
    CheckDirectory(wad, records, "directory after Close");
    // Taken from the reopened header, since the model does not predict where a new WAD gets its
    // directory.
    const int64_t directoryAt = wad.header.directoryOffset;
    const uint64_t directoryLength = 16 * uint64_t{wad.header.recordCount};
    for (const Written& w : written) {
        const Record& r = records[static_cast<size_t>(w.index)];
        // Header and directory are written after the data and may replace bytes of a record that
        // shares their range, so such a record cannot be expected to read back.
        if (Overlaps(r.offset, r.size, 0, 12) || Overlaps(r.offset, r.size, directoryAt, directoryLength)) {
            continue;
        }
        std::string back(r.size, '\0');
        wad.ReadRecord(back.data(), w.index);
        Check(back == w.data, "written data read back", w.index);
    }
}

// ---- Flex --------------------------------------------------------------

struct Entry {
    int32_t offset = 0;
    uint32_t size = 0;
};

struct FlexModel {
    uint8_t raw[64] = {};
    bool refused = false;
    bool existing = false;
    std::vector<Entry> entries;
    int status = 0;
};

FlexModel ModelFlex(const uint8_t* data, size_t size)
{
    FlexModel m;
    // The default header has a count of 0 in bytes 6 and 7, and byte 8 is 64 + 8 * 3 = 88. A
    // shorter input overlays only its own bytes, so an empty one models as a new file with a short
    // read.
    std::memcpy(m.raw, "FLIP\x01\x00\x00\x00", 8);
    m.raw[8] = static_cast<uint8_t>(64 + 8 * kNewSize);
    std::memcpy(m.raw, data, std::min<size_t>(size, 64));
    const auto n = static_cast<int16_t>(Le16(m.raw + 6));
    // Only the first two letters are compared. The count is signed, so 0xFFFF reads as -1 and is
    // refused.
    if (m.raw[0] != 'F' || m.raw[1] != 'L' || n < 0 || static_cast<size_t>(n) > size) {
        m.refused = true;
        return m;
    }
    m.existing = n != 0;
    if (!m.existing) {
        m.entries.resize(kNewSize);
        m.status = size >= 64 ? 0 : kShortRead;
        return m;
    }
    m.entries.resize(static_cast<size_t>(n));
    std::vector<uint8_t> bytes(8 * m.entries.size(), 0);
    // The index directly follows the 64-byte header, 8 bytes an entry: offset, then size. Missing
    // bytes stay zero, as in ModelWad.
    const size_t got = Present(size, 64, bytes.size());
    if (got > 0) {
        std::memcpy(bytes.data(), data + 64, got);
    }
    for (size_t i = 0; i < m.entries.size(); ++i) {
        m.entries[i] = {static_cast<int32_t>(Le32(bytes.data() + 8 * i)), Le32(bytes.data() + 8 * i + 4)};
    }
    m.status = got == bytes.size() ? 0 : kShortRead;
    return m;
}

void CheckIndex(const FlexFile& flex, const std::vector<Entry>& entries, const char* when)
{
    stage = when;
    Check(flex.IndexSize() == static_cast<int32_t>(entries.size()), "index size", flex.IndexSize(),
          static_cast<long long>(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto e = static_cast<int16_t>(i);
        Check(flex.EntrySize(e) == entries[i].size, "entry size", e, flex.EntrySize(e));
        Check(flex.EntryOffset(e) == entries[i].offset, "entry offset", e, flex.EntryOffset(e));
    }
    Check(flex.EntrySize(-1) == 0 && flex.EntrySize(static_cast<int16_t>(entries.size())) == 0, "invalid entry");
}

void CheckEntryReads(FlexFile& flex, const std::vector<Entry>& entries, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buffer;
    uint64_t budget = kReadBudget;
    for (size_t i = 0; i < entries.size() && i < kMaxReads; ++i) {
        const Entry& e = entries[i];
        if (e.size > kMaxBuffer || e.size > budget) {
            continue;
        }
        budget -= e.size;
        buffer.assign(e.size, 0xA5);
        const uint32_t got = flex.ReadEntry(buffer.data(), static_cast<int16_t>(i));
        // An entry with offset 0 counts as empty whatever its size, so nothing may be read for it.
        // Unlike a WAD record read, ReadEntry returns a count, which must equal the bytes present.
        const size_t present = e.offset == 0 || e.size == 0 ? 0 : Present(size, e.offset, e.size);
        Check(got == present, "entry read count", static_cast<long long>(i), got);
        Check(present == 0 || std::memcmp(buffer.data(), data + e.offset, present) == 0, "entry data",
              static_cast<long long>(i));
        for (size_t k = present; k < e.size; ++k) {
            Check(buffer[k] == 0xA5, "read past the file's bytes", static_cast<long long>(i),
                  static_cast<long long>(k));
        }
    }
}

void FlexWritePass(const char* path, size_t size, const FlexModel& m)
{
    std::vector<Entry> entries = m.entries;
    std::vector<Written> written;
    // End of header and index, 88 for three entries. A new file is expected to be extended to this
    // length on opening, so the first append starts no earlier.
    const int64_t indexEnd = 64 + 8 * static_cast<int64_t>(entries.size());
    {
        FlexFile flex;
        CheckStatus(flex.Open(path, 2, kNewSize), 0, "read/write open");
        int64_t end = m.existing ? static_cast<int64_t>(size) : std::max<int64_t>(static_cast<int64_t>(size), indexEnd);
        Check(static_cast<int64_t>(FileSize(path)) == end, "length after open", end);
        const int64_t held = end;

        if (entries[0].size < kMaxGrow) {
            const std::string bytes = Pattern(entries[0].size + 1, 4);
            Check(flex.WriteEntry(bytes.data(), 0, static_cast<uint32_t>(bytes.size())) == bytes.size(), "append");
            // The model moves entry 0 to the old end with its new size; it is then the first item
            // in written, which the copy below relies on.
            entries[0] = {static_cast<int32_t>(end), static_cast<uint32_t>(bytes.size())};
            end += static_cast<int64_t>(bytes.size());
            written.push_back({0, bytes});
        }
        if (entries.size() > 1) {
            Entry& e = entries[1];
            if (e.offset > 0 && e.size > 0 && e.offset + int64_t{e.size} <= held) {
                const std::string bytes = Pattern(KeptSize(e.size), 5);
                Check(flex.WriteEntry(bytes.data(), 1, static_cast<uint32_t>(bytes.size())) == bytes.size(),
                      "in place");
                e.size = static_cast<uint32_t>(bytes.size());
                written.push_back({1, bytes});
            }
        }
        // Checked after reopening. The index must hold the edits even if no entry data was
        // written, so there is no return to the old entries as in the WAD pass.
        flex.SetText("fuzz");
        if (entries.size() > 2) {
            flex.ClearEntry(static_cast<int16_t>(entries.size() - 1));
            entries.back() = Entry{};
            std::erase_if(written, [&](const Written& w) { return w.index == static_cast<int16_t>(entries.size() - 1); });
        }
        // Entry 0 now lies wholly in the file; its copy grows the destination.
        // Entry 0 now lies wholly in the file; a copy that grows its
        // destination goes to the end, apart from everything else.
        const auto to = static_cast<int16_t>(entries.size() - 2);
        // More than three entries make the destination at least 2, apart from entries 0 and 1. The
        // front of written must be entry 0, so that the copied bytes are known. Sizes are compared
        // as signed, so a stored size of 0x80000000 or more counts as smaller.
        if (entries.size() > 3 && !written.empty() && written.front().index == 0 &&
            entries[static_cast<size_t>(to)].offset >= 0 &&
            static_cast<int32_t>(entries[static_cast<size_t>(to)].size) < static_cast<int32_t>(entries[0].size)) {
            FlexFile::CopyEntry(flex, 0, flex, to);
            entries[static_cast<size_t>(to)] = {static_cast<int32_t>(end), entries[0].size};
            end += entries[0].size;
            std::erase_if(written, [&](const Written& w) { return w.index == to; });
            written.push_back({to, written.front().data});
        }
        CheckIndex(flex, entries, "index before Close");
    }

    FlexFile flex;
    CheckStatus(flex.Open(path, 0, 0), 0, "reopen");
    CheckIndex(flex, entries, "index after Close");
    Check(std::memcmp(flex.header.text, "fuzz", 4) == 0, "text");
    for (const Written& w : written) {
        const Entry& e = entries[static_cast<size_t>(w.index)];
        // Data in the range of header and index may have been replaced when those were written.
        if (Overlaps(e.offset, e.size, 0, static_cast<uint64_t>(indexEnd))) {
            continue;
        }
        std::string back(e.size, '\0');
        Check(flex.ReadEntry(back.data(), w.index) == e.size, "read back count", w.index);
        Check(back == w.data, "written data read back", w.index);
    }
}

// A file object in error keeps its handle until the process ends, as the
// program has it; a fuzz run goes on for a million inputs, so the harness
// gives the handle back itself.
void Release(BaseFile& file)
{
    // Setting the status to 1 afterwards makes a second call do nothing.
    if (file.status != 0 && file.status != 1) {
        file.handler->Close(file.handle);
        file.status = 1;
    }
}

// Every handle an input opened on the scratch file is closed again. (Only
// those: the fuzzing engine opens pipes of its own as it goes.)
void CheckNoHandleLeft(const char* path)
{
    char wanted[PATH_MAX];
    // The links under /proc/self/fd hold resolved paths, so the scratch path is resolved before
    // comparing. Where that or the directory is unavailable, the check is skipped.
    if (!realpath(path, wanted)) {
        return;
    }
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) {
        return;
    }
    while (const dirent* entry = readdir(fds)) {
        char link[sizeof "/proc/self/fd/" + sizeof entry->d_name];
        char target[PATH_MAX] = {};
        std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        // readlink adds no terminator; the zeroed buffer and the byte held back supply it. It
        // fails for "." and "..", which are not links.
        if (readlink(link, target, sizeof target - 1) > 0 && std::strcmp(target, wanted) == 0) {
            closedir(fds);
            Fail("a file handle left open", std::atoll(entry->d_name), 0);
        }
    }
    closedir(fds);
}

std::string scratchDir;
std::string scratchFile;

void RemoveScratch()
{
    // The file goes first, because rmdir removes only an empty directory.
    if (!scratchFile.empty()) {
        unlink(scratchFile.c_str());
    }
    if (!scratchDir.empty()) {
        rmdir(scratchDir.c_str());
    }
}

} // namespace

void FUZZ_Wad(const char* path, const uint8_t* data, size_t size)
{
    WriteInput(path, data, size);
    const WadModel m = ModelWad(data, size);
    // What Open will make of the header, by the check it makes itself.
    uint8_t raw[kWadHeaderSize];
    std::memcpy(raw, m.raw, sizeof raw);
    // The check gets the model's padded header bytes, so a short input is judged on the same 12
    // bytes by both sides.
    const WadHeaderCheck check = WAD_CheckHeader(WAD_DecodeHeader(raw), kNewSize, static_cast<int32_t>(size));
    Check(m.refused == (check != WadHeaderCheck::ok), "refusal", m.refused, static_cast<long long>(check));
    if (m.refused) {
        CheckNoHandleLeft(path);
        return;  // the real program ends here in its report
    }

    int16_t status = 0;
    {
        WadFile wad;
        status = wad.Open(path, 0, kNewSize);
        CheckStatus(status, m.status, "read-only open");
        // Compared even after a failed open: what was read of a cut directory must match the model
        // too.
        CheckDirectory(wad, m.records, "directory");
        CheckFind(wad, m.records);
        // A WAD file in error reports "Read Error" at its first read.
        if (status == 0) {
            CheckReads(wad, m.records, data, size);
        }
        Release(wad);
    }
    Check(FileSize(path) == size, "a read-only open changed the file");
    if (status == 0) {
        WadWritePass(path, size, m);
    }
    CheckNoHandleLeft(path);
}

void FUZZ_Flex(const char* path, const uint8_t* data, size_t size)
{
    WriteInput(path, data, size);
    const FlexModel m = ModelFlex(data, size);
    const FlexHeaderCheck check = FLEX_CheckHeader(FLEX_DecodeHeader(m.raw), kNewSize, static_cast<int32_t>(size));
    Check(m.refused == (check != FlexHeaderCheck::ok), "refusal", m.refused, static_cast<long long>(check));
    if (m.refused) {
        CheckNoHandleLeft(path);
        return;  // the real program ends here in its report
    }

    int16_t status = 0;
    {
        FlexFile flex;
        status = flex.Open(path, 0, kNewSize);
        CheckStatus(status, m.status, "read-only open");
        CheckIndex(flex, m.entries, "index");
        if (status == 0) {
            CheckEntryReads(flex, m.entries, data, size);
        }
        Release(flex);
    }
    Check(FileSize(path) == size, "a read-only open changed the file");
    if (status == 0) {
        FlexWritePass(path, size, m);
    }
    CheckNoHandleLeft(path);
}

const char* FUZZ_ScratchPath(const char* name)
{
    // The first call creates the directory and fixes the name; later calls return the same path
    // and ignore their argument.
    if (scratchFile.empty()) {
        char templ[] = "/tmp/vortalis-fuzz-XXXXXX";
        Check(mkdtemp(templ) != nullptr, "scratch directory");
        scratchDir = templ;
        scratchFile = scratchDir + "/" + name;
        Check(scratchFile.size() < BaseFile::kFileNameSize, "scratch path fits");
        // Registered after the two strings were constructed, so the handler runs before they are
        // destroyed.
        std::atexit(RemoveScratch);
    }
    return scratchFile.c_str();
}
