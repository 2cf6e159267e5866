#pragma once
// Shared by the app tests: files made and read back byte by byte, without
// the program's own WadFile or FlexFile, and a temporary working directory.
#include "tests/support/tempdir.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace apptest {

struct Lump {
    std::string name;  // up to 8 characters
    std::string data;
};

// An IWAD: header, the records' data one after another, the directory last.
std::string MakeWad(const std::vector<Lump>& lumps);

struct WadEntry {
    std::string name;  // the name field up to its first NUL
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string data;  // the bytes the entry names
};

struct ParsedWad {
    bool valid = false;
    std::string why;  // what is wrong when not valid
    uint32_t directoryOffset = 0;
    std::vector<WadEntry> records;
    // The index of the first record of that name (exact), or -1.
    int Find(const std::string& name) const;
};

// Valid: "IWAD", the directory inside the file, every record's data inside
// the file.
ParsedWad ParseWad(const std::string& bytes);

struct FlexEntryBytes {
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string data;
};

struct ParsedFlex {
    bool valid = false;
    std::string why;
    std::vector<FlexEntryBytes> entries;
};

// A Flex file: header, index, then the entries' data in index order; an
// empty entry gets offset 0 and size 0.
std::string MakeFlex(const std::vector<std::string>& entries);
ParsedFlex ParseFlex(const std::string& bytes);

struct TableRecord {
    std::string name;  // up to 8 characters (9 bytes with NUL written)
    int16_t frameCount = 0;
    int16_t firstEntry = 0;
};
std::string MakeFrameTable(const std::vector<TableRecord>& records);
// False when the bytes are no whole table.
bool ParseFrameTable(const std::string& bytes, std::vector<TableRecord>& records);

// CRC-32 (the IEEE polynomial), bit by bit: the tests' own.
uint32_t Crc32(const std::string& bytes);

// The frame index make mode writes as a patch set's last entry.
struct IndexFrame {
    std::string name;  // the name field up to its first NUL
    uint32_t size = 0;
    uint32_t crc = 0;
};
struct ParsedIndex {
    bool valid = false;
    std::string why;
    uint32_t sourceRecords = 0;
    uint32_t firstEntry = 0;
    std::vector<IndexFrame> frames;
};
ParsedIndex ParseFrameIndex(const std::string& data);
// The index's bytes for these frames (name and data each), first entry 1.
std::string MakeFrameIndex(const std::vector<Lump>& frames, uint32_t sourceRecords);
// What is wrong with a built patch set's index (empty when nothing is):
// it must be the last entry, written behind the table, and describe
// entries 1 on by the names given, their sizes and their bytes' CRCs.
std::string CheckFrameIndex(const ParsedFlex& flex, const std::vector<std::string>& names, uint32_t sourceRecords);

std::string Le16(uint16_t value);
std::string Le32(uint32_t value);
uint32_t GetLe32(const std::string& bytes, size_t at);
uint16_t GetLe16(const std::string& bytes, size_t at);

// Bytes that differ per seed and length, so a record put in the wrong place
// shows.
std::string Pattern(size_t length, unsigned seed);

// A test whose working directory is a fresh temporary directory.
class InTempDir : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Put(const std::string& name, const std::string& bytes) const;
    std::string Get(const std::string& name) const;
    bool Exists(const std::string& name) const;

    testsupport::TempDir dir;

private:
    std::string saved_;
};

} // namespace apptest
