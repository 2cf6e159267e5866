#include "format/wadfile.h"

#include "core/error.h"
#include "format/byteorder.h"
#include "format/explain.h"
#include "format/storage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {
constexpr char kWadMagic[4] = {'I', 'W', 'A', 'D'};

// Eight name bytes as one word, so a directory scan compares a record in one
// step. Host order on both sides of every comparison, so it never matters.
uint64_t NameWord(const char* name)
{
    uint64_t word = 0;
    std::memcpy(&word, name, sizeof word);
    return word;
}

// a-z become A-Z in all eight bytes at once; every other byte, those from
// 0x80 up included, stays as it is.
uint64_t FoldWord(uint64_t word)
{
    constexpr uint64_t ones = 0x0101010101010101;
    constexpr uint64_t high = 0x8080808080808080;
    const uint64_t low7 = word & ~high;
    const uint64_t atLeastA = low7 + ones * (0x80 - 'a');
    const uint64_t pastZ = low7 + ones * (0x80 - 'z' - 1);
    const uint64_t lower = atLeastA & ~pastZ & ~word & high;
    return word ^ (lower >> 2);
}

// A name's key: its bytes up to the first NUL (at most 8), folded and
// zero-padded. Two names match exactly when their keys are equal.
uint64_t NameKey(const char* name)
{
    char bytes[8] = {};
    for (size_t length = 0; name && length < 8 && name[length] != '\0'; ++length) {
        bytes[length] = name[length];
    }
    return FoldWord(NameWord(bytes));
}

// The key of a directory's 8-byte name field, the same as NameKey's of the
// name it holds: all eight bytes read at once, those from the first NUL on
// cleared.
uint64_t FieldKey(const char* field)
{
    uint8_t bytes[8];
    std::memcpy(bytes, field, sizeof bytes);
    bool ended = false;
    for (uint8_t& byte : bytes) {
        ended = ended || byte == 0;
        byte = ended ? 0 : byte;
    }
    return FoldWord(NameWord(reinterpret_cast<const char*>(bytes)));
}

// Every bit of the result depends on every byte of the name (the splitmix64
// finaliser), so names that differ only in their last characters, as
// numbered ones do, still spread over the table.
size_t NameHash(uint64_t key)
{
    key ^= key >> 30;
    key *= 0xBF58476D1CE4E5B9ULL;
    key ^= key >> 27;
    key *= 0x94D049BB133111EBULL;
    key ^= key >> 31;
    return static_cast<size_t>(key);
}
} // namespace

bool WAD_SameNameField(const char* a, const char* b)
{
    return a && b ? FieldKey(a) == FieldKey(b) : a == b;
}

WadHeaderCheck WAD_CheckHeader(const WadHeader& header, int16_t directorySize, int32_t fileLength)
{
    if (std::memcmp(header.magic, kWadMagic, 4) != 0) {
        return WadHeaderCheck::notWad;
    }
    if (header.recordCount == 0) {
        return directorySize > 0 ? WadHeaderCheck::ok : WadHeaderCheck::noNewSize;
    }
    // A file cut short keeps the count its header had, so a directory that
    // runs past the end is still read as far as it goes. A count above the
    // file's length in bytes, though, claims sixteen times what the whole
    // file could hold: that comes from no real file, and is refused before
    // anything is allocated for it.
    if (header.recordCount > kWadMaxRecords || fileLength < 0 ||
        header.recordCount > static_cast<uint32_t>(fileLength)) {
        return WadHeaderCheck::tooManyRecords;
    }
    return WadHeaderCheck::ok;
}

WadFile::WadFile(const char* path, int16_t openMode, int16_t directorySize, FileHandler& fileHandler)
{
    Open(path, openMode, directorySize, fileHandler);
}

WadFile::~WadFile()
{
    Close();
}

void WadFile::ReportNotWad(uint32_t got, bool pwad) const
{
    char shown[kFileNameSize];
    ERR_PrintableCopy(fileName, shown, sizeof shown);
    if (pwad) {
        ERR_Fatal("%s is a PWAD, not an IWAD.", shown);
    }
    // Its first bytes as text where they are printable, else in hex.
    bool text = true;
    for (uint32_t i = 0; i < got; ++i) {
        text = text && header.magic[i] >= 0x20 && header.magic[i] < 0x7F;
    }
    char start[16] = {};
    size_t at = 0;
    if (text) {
        at += static_cast<size_t>(std::snprintf(start, sizeof start, "\"%.*s\"", static_cast<int>(got), header.magic));
    }
    for (uint32_t i = 0; !text && i < got; ++i) {
        at += static_cast<size_t>(std::snprintf(start + at, sizeof start - at, i == 0 ? "%02X" : " %02X",
                                                static_cast<uint8_t>(header.magic[i])));
    }
    ERR_Fatal("%s is not a WAD file: it starts with %s.", shown, start);
}

int16_t WadFile::Open(const char* path, int16_t openMode, int16_t directorySize, FileHandler& fileHandler)
{
    directory.reset();
    namesIndexed = false;
    directoryChanged = 0;
    BaseFile::Open(path, openMode, &fileHandler);

    // A file shorter than the header keeps the rest of this one; an empty
    // file keeps all of it.
    header = WadHeader{{'I', 'W', 'A', 'D'}, 0, 0};
    uint8_t raw[kWadHeaderSize];
    WAD_EncodeHeader(header, raw);
    const uint32_t got = Read(raw, kWadHeaderSize);
    header = WAD_DecodeHeader(raw);
    // A PWAD's header and directory are an IWAD's; only its magic differs.
    const bool pwad = got >= 4 && std::memcmp(header.magic, "PWAD", 4) == 0;
    if (pwad && takesPwad) {
        std::memcpy(header.magic, kWadMagic, 4);
    }

    const bool fresh = header.recordCount == 0;
    const int32_t length = fresh ? 0 : Seek(0, kSeekEnd);
    switch (WAD_CheckHeader(header, directorySize, length)) {
    case WadHeaderCheck::ok:
        break;
    case WadHeaderCheck::notWad:
        ReportNotWad(std::min(got, 4u), pwad);
    case WadHeaderCheck::noNewSize:
        FMT_ExplainEmpty(*this, kWadHeaderSize, "records");
        ReportError("No Index size of New Wad file.");
    case WadHeaderCheck::tooManyRecords:
        ReportError("Too many WadRecords in WAD file.");
    }
    if (fresh) {
        header.recordCount = static_cast<uint32_t>(directorySize);
        header.directoryOffset = 0;
    }

    const uint32_t count = header.recordCount;
    directory.reset(new (std::nothrow) WadRecord[count]());
    if (!directory) {
        ERR_OutOfMemory();
    }
    if (!fresh) {
        const uint32_t bytes = count * kWadRecordSize;
        // Zeroed, so records past the end of a short file stay cleared.
        std::unique_ptr<uint8_t[]> raws(new (std::nothrow) uint8_t[bytes]());
        if (!raws) {
            ERR_OutOfMemory();
        }
        // A seek that fails (a negative offset) would leave the read at
        // whatever the position was; its error code is then what Open
        // returns, as for a directory the file cannot give.
        if (status == 0 && header.directoryOffset >= 0) {
            // In one positioned read: the handle's place means nothing after Open.
            ReadAt(header.directoryOffset, raws.get(), bytes);
        } else if (Seek(header.directoryOffset, kSeekStart) == header.directoryOffset) {
            Read(raws.get(), bytes);
        }
        for (uint32_t i = 0; i < count; ++i) {
            directory[i] = WAD_DecodeRecord(raws.get() + i * kWadRecordSize);
        }
    }
    directoryChanged = 0;
    if (fresh && status == 0 && mode != 0) {
        Seek(0, kSeekStart);
        WAD_EncodeHeader(header, raw);
        Write(raw, kWadHeaderSize);
    }
    return RefreshStatus();
}

void WadFile::Close()
{
    if (status != 0) {
        return;
    }
    // A read-only file takes no writes anyway; this spares the calls.
    if (directoryChanged && mode != 0) {
        WriteDirectory();
    }
    directory.reset();
    namesIndexed = false;
    BaseFile::Close();
}

bool WadFile::Flush()
{
    return !directoryChanged || (mode != 0 && WriteDirectory());
}

bool WadFile::WriteRecordAndFlush(const void* buffer, uint32_t size, int16_t index)
{
    if (!Valid(index) || status != 0 || mode == 0 || size == 0) {
        return WriteRecord(buffer, size, index) && Flush();
    }
    WadRecord& slot = At(index);
    int32_t end = 0;
    if (!FMT_End(*this, end)) {
        return false;
    }
    const int32_t offset = FMT_PlaceAt(slot.offset, slot.size, size, end);
    if (int64_t{offset} + size > INT32_MAX) {
        return WriteRecord(buffer, size, index) && Flush();
    }
    const FilePiece lead{offset, buffer, size};
    // What the directory written next says of the record; a write that
    // fails to store it all is reported, so it never stands for the file.
    slot.offset = offset;
    slot.size = size;
    directoryChanged = 1;
    return WriteDirectory(&lead, end);
}

bool WadFile::WriteDirectory(const FilePiece* lead, int32_t end)
{
    const uint32_t count = header.recordCount;
    const uint32_t bytes = count * kWadRecordSize;
    std::unique_ptr<uint8_t[]> raws(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]);
    if (!raws) {
        ERR_OutOfMemory();
    }
    for (uint32_t i = 0; i < count; ++i) {
        WAD_EncodeRecord(directory[i], raws.get() + i * kWadRecordSize);
    }
    // A new directory goes to the end, and only a directory wholly written
    // is named by the header.
    int32_t offset = header.directoryOffset;
    if (offset == 0 && lead) {
        const int64_t after = std::max<int64_t>(end, int64_t{lead->offset} + lead->size);
        if (after + bytes > INT32_MAX) {
            ReportError("Write Error");
        }
        offset = static_cast<int32_t>(after);
    } else if (offset == 0 && !FMT_End(*this, offset)) {
        return false;
    }
    // A directory of one piece goes as every transfer does, a seek and a
    // write; a larger one, or one with a record's data before it, in one
    // positioned call rather than a write a piece, so that what follows
    // each other in the file goes out in one host write.
    if (lead || bytes > kPieceSize) {
        const FilePiece pieces[2] = {lead ? *lead : FilePiece{}, {offset, raws.get(), bytes}};
        if (!FMT_WriteGather(*this, lead ? pieces : pieces + 1, lead ? 2 : 1)) {
            return false;
        }
    } else if (!FMT_WriteAt(*this, offset, raws.get(), bytes)) {
        return false;
    }
    WadHeader written = header;
    written.directoryOffset = offset;
    uint8_t raw[kWadHeaderSize];
    WAD_EncodeHeader(written, raw);
    if (!FMT_WriteAt(*this, 0, raw, kWadHeaderSize)) {
        return false;
    }
    header.directoryOffset = offset;
    directoryChanged = 0;
    return true;
}

bool WadFile::Valid(int16_t index) const
{
    return directory && index >= 0 && static_cast<uint32_t>(index) < header.recordCount;
}

int16_t WadFile::FindRecord(const char* name) const
{
    if (!directory) {
        return -1;
    }
    if (!namesIndexed) {
        IndexNames();
    }
    const uint64_t key = NameKey(name);
    const size_t last = nameSlots.size() - 1;
    for (size_t slot = NameHash(key) & last; nameSlots[slot] >= 0; slot = (slot + 1) & last) {
        if (nameKeys[slot] == key) {
            return nameSlots[slot];
        }
    }
    return -1;
}

// One pass over the directory instead of one per lookup: a build looks up
// thousands of names in a directory of up to 32767 records.
void WadFile::IndexNames() const
{
    const auto count = static_cast<int16_t>(header.recordCount);
    size_t size = 16;
    while (size < 2 * static_cast<size_t>(count)) {
        size *= 2;
    }
    nameSlots.assign(size, -1);
    nameKeys.assign(size, 0);
    for (int16_t i = 0; i < count; ++i) {
        // The field may lack a terminator; NameKey stops at 8 bytes.
        const uint64_t key = FieldKey(At(i).name);
        size_t slot = NameHash(key) & (size - 1);
        while (nameSlots[slot] >= 0 && nameKeys[slot] != key) {
            slot = (slot + 1) & (size - 1);
        }
        // The first record of a name keeps the slot.
        if (nameSlots[slot] < 0) {
            nameSlots[slot] = i;
            nameKeys[slot] = key;
        }
    }
    namesIndexed = true;
}

int16_t WadFile::AddRecord(const char* name)
{
    if (FindRecord(name) >= 0) {
        char shown[64];
        // The name may come from a file.
        ERR_PrintableCopy(name, shown, sizeof shown);
        ERR_Fatal("WadRecord '%s' exists", shown);
    }
    if (directory) {
        const auto count = static_cast<int16_t>(header.recordCount);
        for (int16_t i = 0; i < count; ++i) {
            if (At(i).name[0] == '\0') {
                SetRecordName(i, name);
                SetRecordSize(i, 0);
                return i;
            }
        }
    }
    ERR_Fatal("WadFile overflow");
}

void WadFile::DeleteRecord(const char* name)
{
    const int16_t index = FindRecord(name);
    if (index >= 0) {
        namesIndexed = false;
        At(index) = WadRecord{};
    }
}

bool WadFile::ReadRecord(void* buffer, int16_t index)
{
    if (!Valid(index)) {
        return false;
    }
    const WadRecord& record = At(index);
    // A failed seek (a negative offset) would read from wherever the file
    // stood; the buffer keeps its bytes, as after a short read.
    if (Seek(record.offset, kSeekStart) != record.offset && status == 0) {
        return false;
    }
    return Read(buffer, record.size) == record.size;
}

bool WadFile::WriteRecord(const void* buffer, uint32_t size, int16_t index)
{
    return Valid(index) && FMT_WriteSlot(*this, At(index), buffer, size, directoryChanged);
}

const char* WadFile::RecordName(int16_t index) const
{
    return Valid(index) ? At(index).name : nullptr;
}

uint32_t WadFile::RecordSize(int16_t index) const
{
    return Valid(index) ? At(index).size : 0;
}

int32_t WadFile::RecordOffset(int16_t index) const
{
    return Valid(index) ? At(index).offset : 0;
}

void WadFile::SetRecordName(int16_t index, const char* name)
{
    if (!Valid(index)) {
        return;
    }
    // At most 8 bytes are looked at: the name may be another directory's
    // field, which has no terminator when 8 characters long.
    namesIndexed = false;
    char* field = At(index).name;
    size_t n = 0;
    for (; name && n < 8 && name[n] != '\0'; ++n) {
        field[n] = name[n];
    }
    for (; n < 8; ++n) {
        field[n] = '\0';
    }
}

void WadFile::SetRecordSize(int16_t index, uint32_t size)
{
    if (Valid(index)) {
        At(index).size = size;
    }
}

void WadFile::SetRecordOffset(int16_t index, int32_t offset)
{
    if (Valid(index)) {
        At(index).offset = offset;
    }
}

void WadFile::PlaceRecord(int16_t index, int32_t offset, uint32_t size, bool written)
{
    if (!Valid(index)) {
        return;
    }
    WadRecord& record = At(index);
    if (written || record.size != size) {
        directoryChanged = 1;
    }
    record.offset = offset;
    record.size = size;
}
