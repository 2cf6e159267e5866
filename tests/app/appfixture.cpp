/*
 * Builds and parses the binary files that the tests feed to the program or read back: IWAD
 * archives, Flex files, frame tables and the CRC-guarded frame index. The builders put
 * little-endian numbers and fixed-width names together into byte strings, and the parsers check
 * sizes before they read. Parsers that return a struct set its valid flag only after the last
 * check and otherwise leave a reason in why. The fixture at the end runs a test with a temporary
 * directory as its working directory.
 */
#include "tests/app/appfixture.h"

#include <climits>
#include <unistd.h>

namespace apptest {

std::string Le16(uint16_t value)
{
    return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Starts at the highest byte and shifts down to the lowest, so 78 56 34 12 gives 0x12345678. The
// range is not checked here: the caller must know that four bytes exist at this position.
uint32_t GetLe32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        // Without the cast, a byte of 0x80 or more could be sign-extended where char is signed and
        // overwrite the higher bits.
        value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

uint16_t GetLe16(const std::string& bytes, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// Repeatable filler: the same length and seed give the same bytes, so a test can build its
// expected data again instead of storing it.
std::string Pattern(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        // Takes bits 16 to 23, because the low bits of a generator of this kind repeat after very
        // few steps.
        bytes[i] = static_cast<char>(state >> 16);
    }
    return bytes;
}

namespace {
// A name of eight characters fills the field and has no NUL behind it; a shorter one is padded, a
// longer one cut.
std::string NameField(const std::string& name)
{
    std::string field = name.substr(0, 8);
    field.resize(8, '\0');
    return field;
}
} // namespace

// Lays out the 12-byte header, the lump data, then the directory. Lumps of 5, 0 and 3 bytes get
// offsets 12, 0 and 17, and the directory starts at 20.
std::string MakeWad(const std::vector<Lump>& lumps)
{
    std::string data;
    std::string directory;
    uint32_t offset = 12;
    for (const Lump& lump : lumps) {
        directory += Le32(lump.data.empty() ? 0 : offset) + Le32(static_cast<uint32_t>(lump.data.size())) +
                     NameField(lump.name);
        data += lump.data;
        offset += static_cast<uint32_t>(lump.data.size());
    }
    return "IWAD" + Le32(static_cast<uint32_t>(lumps.size())) + Le32(offset) + data + directory;
}

// With duplicate names the first record wins; -1 means there is none.
int ParsedWad::Find(const std::string& name) const
{
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

ParsedWad ParseWad(const std::string& bytes)
{
    ParsedWad wad;
    if (bytes.size() < 12 || bytes.compare(0, 4, "IWAD") != 0) {
        wad.why = "no IWAD header";
        return wad;
    }
    const uint32_t count = GetLe32(bytes, 4);
    wad.directoryOffset = GetLe32(bytes, 8);
    // Summed in 64 bits, since a count of 0x10000000 times 16 would wrap to 0 in 32 bits and pass.
    if (wad.directoryOffset < 12 || uint64_t{wad.directoryOffset} + uint64_t{count} * 16 > bytes.size()) {
        wad.why = "directory outside the file";
        return wad;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = wad.directoryOffset + size_t{i} * 16;
        WadEntry entry;
        entry.offset = GetLe32(bytes, at);
        entry.size = GetLe32(bytes, at + 4);
        std::string field = bytes.substr(at + 8, 8);
        // In a full eight-character field find gives npos, and substr then takes the whole field.
        entry.name = field.substr(0, field.find('\0'));
        // An empty record keeps its stored offset, which is not checked because no data is read
        // from it.
        if (entry.size > 0) {
            if (uint64_t{entry.offset} + entry.size > bytes.size()) {
                wad.why = "record " + std::to_string(i) + " outside the file";
                return wad;
            }
            entry.data = bytes.substr(entry.offset, entry.size);
        }
        wad.records.push_back(entry);
    }
    wad.valid = true;
    return wad;
}

// The common reflected CRC-32, worked bit by bit without a table; "123456789" gives 0xCBF43926.
uint32_t Crc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction yields all ones when the low bit is set and zero otherwise, so the
            // polynomial is applied only for a set bit.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

ParsedIndex ParseFrameIndex(const std::string& data)
{
    ParsedIndex index;
    if (data.size() < 20 || data.compare(0, 4, "VFI1") != 0) {
        index.why = "no frame index";
        return index;
    }
    // The CRC covers everything behind itself, from byte 8 on, so the counts are guarded as well
    // as the frames.
    if (GetLe32(data, 4) != Crc32(data.substr(8))) {
        index.why = "the index's CRC does not match";
        return index;
    }
    index.sourceRecords = GetLe32(data, 8);
    index.firstEntry = GetLe32(data, 12);
    const uint32_t count = GetLe32(data, 16);
    // The size must match exactly, with no spare bytes at the end: two frames need 20 + 2 * 16 =
    // 52.
    if (data.size() != 20 + size_t{count} * 16) {
        index.why = "the index's size does not match its count";
        return index;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 20 + size_t{i} * 16;
        const std::string field = data.substr(at, 8);
        index.frames.push_back({field.substr(0, field.find('\0')), GetLe32(data, at + 8), GetLe32(data, at + 12)});
    }
    index.valid = true;
    return index;
}

// The body is built first because its CRC stands in front of it. The first entry is fixed at 1, as
// entry 0 of the Flex file holds the frame table.
std::string MakeFrameIndex(const std::vector<Lump>& frames, uint32_t sourceRecords)
{
    std::string body = Le32(sourceRecords) + Le32(1) + Le32(static_cast<uint32_t>(frames.size()));
    for (const Lump& frame : frames) {
        std::string name = frame.name;
        name.resize(8, '\0');
        body += name + Le32(static_cast<uint32_t>(frame.data.size())) + Le32(Crc32(frame.data));
    }
    return "VFI1" + Le32(Crc32(body)) + body;
}

// Returns an empty string when all is well, otherwise the first mismatch. The index is expected in
// the last entry, with names[i] belonging to entry i + 1.
std::string CheckFrameIndex(const ParsedFlex& flex, const std::vector<std::string>& names, uint32_t sourceRecords)
{
    if (flex.entries.size() < 2) {
        return "no entry for the frame index";
    }
    const FlexEntryBytes& last = flex.entries.back();
    // Compares positions in the file, not entry numbers: the index's data must start after that of
    // entry 0.
    if (last.offset <= flex.entries[0].offset) {
        return "the frame index is not written behind the table";
    }
    const ParsedIndex index = ParseFrameIndex(last.data);
    if (!index.valid) {
        return index.why;
    }
    if (index.sourceRecords != sourceRecords || index.firstEntry != 1 || index.frames.size() != names.size()) {
        return "the index describes " + std::to_string(index.frames.size()) + " frames of a source of " +
               std::to_string(index.sourceRecords) + " records";
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& data = flex.entries[i + 1].data;
        if (index.frames[i].name != names[i] || index.frames[i].size != data.size() ||
            index.frames[i].crc != Crc32(data)) {
            return "the index's frame " + std::to_string(i + 1) + " (" + index.frames[i].name +
                   ") does not describe entry " + std::to_string(i + 1);
        }
    }
    return "";
}

// Lays out a 64-byte header, 8 bytes of index per entry, then the data. For "abc" and an empty
// entry the data starts at 80, and the index holds 80, 3 and 0, 0.
std::string MakeFlex(const std::vector<std::string>& entries)
{
    const auto count = static_cast<uint32_t>(entries.size());
    const uint32_t dataOffset = 64 + 8 * count;
    std::string header = "FLIP" + Le16(1) + Le16(static_cast<uint16_t>(count)) + Le32(dataOffset);
    header.resize(64, '\0');
    std::string index;
    std::string data;
    uint32_t offset = dataOffset;
    for (const std::string& entry : entries) {
        index += entry.empty() ? Le32(0) + Le32(0) : Le32(offset) + Le32(static_cast<uint32_t>(entry.size()));
        data += entry;
        offset += static_cast<uint32_t>(entry.size());
    }
    return header + index + data;
}

ParsedFlex ParseFlex(const std::string& bytes)
{
    ParsedFlex flex;
    if (bytes.size() < 64 || bytes.compare(0, 2, "FL") != 0) {
        flex.why = "no Flex header";
        return flex;
    }
    // The count is read as signed, so 0xFFFF becomes -1 and is refused, as is an empty index.
    const auto count = static_cast<int16_t>(GetLe16(bytes, 6));
    if (count <= 0 || 64 + size_t(count) * 8 > bytes.size()) {
        flex.why = "index outside the file";
        return flex;
    }
    for (int16_t i = 0; i < count; ++i) {
        const size_t at = 64 + size_t(i) * 8;
        FlexEntryBytes entry;
        entry.offset = GetLe32(bytes, at);
        entry.size = GetLe32(bytes, at + 4);
        // A zero offset or size marks an empty entry. It is still added to the list, so that
        // positions there match the entry numbers in the file.
        if (entry.offset != 0 && entry.size != 0) {
            if (uint64_t{entry.offset} + entry.size > bytes.size()) {
                flex.why = "entry " + std::to_string(i) + " outside the file";
                return flex;
            }
            entry.data = bytes.substr(entry.offset, entry.size);
        }
        flex.entries.push_back(entry);
    }
    flex.valid = true;
    return flex;
}

std::string MakeFrameTable(const std::vector<TableRecord>& records)
{
    std::string bytes = Le16(static_cast<uint16_t>(records.size()));
    for (const TableRecord& record : records) {
        std::string name = record.name.substr(0, 8);
        // The name takes nine bytes, so even one of eight characters ends in a NUL; with two
        // 16-bit numbers a record is 13 bytes.
        name.resize(9, '\0');
        bytes += name + Le16(static_cast<uint16_t>(record.frameCount)) +
                 Le16(static_cast<uint16_t>(record.firstEntry));
    }
    return bytes;
}

// The list is emptied first, so it holds nothing after a false return. A count of 0 is valid, and
// bytes behind the last record are ignored.
bool ParseFrameTable(const std::string& bytes, std::vector<TableRecord>& records)
{
    records.clear();
    if (bytes.size() < 2) {
        return false;
    }
    const auto count = static_cast<int16_t>(GetLe16(bytes, 0));
    if (count < 0 || bytes.size() < 2 + size_t(count) * 13) {
        return false;
    }
    for (int16_t i = 0; i < count; ++i) {
        const size_t at = 2 + size_t(i) * 13;
        TableRecord record;
        std::string field = bytes.substr(at, 9);
        record.name = field.substr(0, field.find('\0'));
        record.frameCount = static_cast<int16_t>(GetLe16(bytes, at + 9));
        record.firstEntry = static_cast<int16_t>(GetLe16(bytes, at + 11));
        records.push_back(record);
    }
    return true;
}

void InTempDir::SetUp()
{
    char buffer[PATH_MAX] = {};
    ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
    // Kept for TearDown: the working directory belongs to the whole process, and without the way
    // back the next test would start in this one's directory.
    saved_ = buffer;
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
}

void InTempDir::TearDown()
{
    ASSERT_EQ(chdir(saved_.c_str()), 0);
}

void InTempDir::Put(const std::string& name, const std::string& bytes) const
{
    testsupport::WriteFileBytes(dir / name, bytes);
}

std::string InTempDir::Get(const std::string& name) const
{
    return testsupport::ReadFileBytes(dir / name);
}

bool InTempDir::Exists(const std::string& name) const
{
    return testsupport::PathExists(dir / name);
}

} // namespace apptest
