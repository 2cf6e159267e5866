#pragma once
// Shared by the format tests: a temporary working directory, and the file
// layouts built and taken apart by hand, independently of the code under
// test, so the two cannot agree on a mistake.
#include "file/faultplan.h"
#include "file/filehandler.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace formattest {

inline std::string U32(uint32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) {
        s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

inline std::string U16(uint16_t v)
{
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline uint32_t GetU32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(static_cast<unsigned char>(s.at(at + i))) << (8 * i);
    }
    return v;
}

inline uint16_t GetU16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<unsigned char>(s.at(at)) |
                                 static_cast<unsigned char>(s.at(at + 1)) << 8);
}

// An 8-byte name field: the name, NUL-padded (or cut) to 8.
inline std::string Name8(const std::string& name)
{
    std::string field = name.substr(0, 8);
    field.resize(8, '\0');
    return field;
}

inline std::string WadHeaderBytes(uint32_t count, uint32_t directoryOffset, const std::string& magic = "IWAD")
{
    return magic + U32(count) + U32(directoryOffset);
}

inline std::string WadEntryBytes(uint32_t offset, uint32_t size, const std::string& name)
{
    return U32(offset) + U32(size) + Name8(name);
}

struct Lump {
    std::string name;
    std::string data;
};

// The usual layout: header, the lumps' data in order, then the directory.
inline std::string MakeWad(const std::vector<Lump>& lumps)
{
    std::string data;
    std::string directory;
    for (const Lump& lump : lumps) {
        directory += WadEntryBytes(static_cast<uint32_t>(12 + data.size()), static_cast<uint32_t>(lump.data.size()),
                                   lump.name);
        data += lump.data;
    }
    return WadHeaderBytes(static_cast<uint32_t>(lumps.size()), static_cast<uint32_t>(12 + data.size())) + data +
           directory;
}

struct DirEntry {
    uint32_t offset = 0;
    uint32_t size = 0;
    std::string name;  // the whole 8-byte field
    bool operator==(const DirEntry&) const = default;
};

// The directory as the file's header gives it.
inline std::vector<DirEntry> ParseWadDirectory(const std::string& bytes)
{
    const uint32_t count = GetU32(bytes, 4);
    const uint32_t at = GetU32(bytes, 8);
    std::vector<DirEntry> entries;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t p = at + 16 * size_t{i};
        entries.push_back({GetU32(bytes, p), GetU32(bytes, p + 4), bytes.substr(p + 8, 8)});
    }
    return entries;
}

inline std::string FlexHeaderBytes(int16_t indexSize, uint32_t dataOffset, const std::string& text = "",
                                   const std::string& magic = "FLIP", uint16_t version = 1)
{
    std::string t = text;
    t.resize(52, '\0');
    return magic + U16(version) + U16(static_cast<uint16_t>(indexSize)) + U32(dataOffset) + t;
}

inline std::string FlexEntryBytes(uint32_t offset, uint32_t size)
{
    return U32(offset) + U32(size);
}

// A Flex file with its index right behind the header and the entries' data
// in order behind the index.
inline std::string MakeFlex(const std::vector<std::string>& entries)
{
    const auto n = static_cast<uint32_t>(entries.size());
    std::string index;
    std::string data;
    const uint32_t base = 64 + 8 * n;
    for (const std::string& e : entries) {
        index += e.empty() ? FlexEntryBytes(0, 0)
                           : FlexEntryBytes(static_cast<uint32_t>(base + data.size()), static_cast<uint32_t>(e.size()));
        data += e;
    }
    return FlexHeaderBytes(static_cast<int16_t>(n), base) + index + data;
}

// Bytes 0, 1, 2 ... wrapping at 251, offset by seed.
inline std::string Pattern(size_t length, unsigned seed = 0)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>((i + seed) % 251);
    }
    return bytes;
}

// Three records behind the header, directory at the end:
// TROOA1 (10 bytes at 12), SHTGA0 (20 at 22), an empty slot.
inline std::string SampleWad()
{
    std::string bytes = WadHeaderBytes(3, 42) + Pattern(10, 1) + Pattern(20, 2);
    bytes += WadEntryBytes(12, 10, "TROOA1") + WadEntryBytes(22, 20, "SHTGA0") + WadEntryBytes(0, 0, "");
    return bytes;
}

// Three entries: 10 bytes at 88, none, 6 bytes at 98.
inline std::string SampleFlex()
{
    return MakeFlex({Pattern(10, 1), "", Pattern(6, 2)});
}

// A whole file at once (the real IWADs are 28 MB); empty when unreadable.
inline std::string Slurp(const std::string& path)
{
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char chunk[1 << 16];
        size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
            bytes.append(chunk, n);
        }
        std::fclose(f);
    }
    return bytes;
}

// A temporary directory that is the working directory while a test runs,
// so the short DOS-style names fit the base file's 47 characters.
class InTempDir : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
        ASSERT_EQ(chdir(dir.Path().c_str()), 0);
        lastError = 0;
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(saved_), 0);
    }

    void Put(const std::string& name, const std::string& bytes)
    {
        testsupport::WriteFileBytes(dir / name, bytes);
    }
    std::string Get(const std::string& name) const
    {
        return Slurp(dir / name);
    }

    // Runs the format driver in this directory.
    testsupport::ProcessResult Driver(std::vector<std::string> args) const
    {
        args.insert(args.begin(), testsupport::DriverPath("format_reports"));
        testsupport::RunOptions options;
        options.workDir = dir.Path();
        return testsupport::RunProcess(args, options);
    }

    testsupport::TempDir dir;

private:
    char saved_[4096] = {};
};

// The fatal report as the user sees it.
inline std::string Report(const std::string& reason)
{
    return "\nError...\nReason:" + reason + "\n";
}

inline std::string FileReport(const std::string& file, const std::string& error)
{
    return Report("Filename:" + file + " - Error:" + error);
}

// Counts the file service calls made while it lives.
class CallCounter {
public:
    CallCounter()
    {
        plan_.Install();
    }
    uint32_t operator()(FileCall call) const
    {
        return plan_.Count(call);
    }
    uint32_t Total() const
    {
        return plan_.Total();
    }
    void Reset()
    {
        plan_.ResetCounts();
    }

private:
    FaultPlan plan_;
};

} // namespace formattest
