/*
 * Converts between the bytes of an IWAD and a list of named lumps in memory, and moves such bytes
 * to and from disk. Decoding walks the directory and copies out each record's name and data;
 * encoding lays everything out afresh, so the original offsets are not kept. Both directions go
 * through the little-endian helpers, which do no bounds checks of their own. Failures are reported
 * as false plus a message in error.
 */
#include "tools/wadimage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

uint16_t WI_Get16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t WI_Get32(const uint8_t* p)
{
    // Each byte is widened before shifting, since a promoted int would have its sign bit hit by a
    // top byte of 0x80 or more shifted by 24.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void WI_Put16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void WI_Put32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
    }
}

bool WI_Decode(const std::vector<uint8_t>& bytes, WadImage& image, std::string& error)
{
    image.lumps.clear();
    const uint64_t fileSize = bytes.size();
    // The length test comes first so that memcmp and the two header reads below stay within the 12
    // bytes.
    if (fileSize < 12 || std::memcmp(bytes.data(), "IWAD", 4) != 0) {
        error = "not an IWAD";
        return false;
    }
    const uint64_t count = WI_Get32(&bytes[4]);
    const uint64_t dirOffset = WI_Get32(&bytes[8]);
    // 64-bit sums: a hostile count or offset must not wrap past the check.
    if (dirOffset > fileSize || count * 16 > fileSize - dirOffset) {
        error = "directory lies outside the file";
        return false;
    }
    // The count is bounded by the file size by now, so a false header cannot force a huge
    // reservation.
    image.lumps.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = &bytes[static_cast<size_t>(dirOffset + 16 * i)];
        const uint64_t offset = WI_Get32(entry);
        const uint64_t size = WI_Get32(entry + 4);
        // An empty record may carry any offset, as nothing is read from it. For the others,
        // testing offset first keeps the subtraction from wrapping below zero.
        if (size != 0 && (offset > fileSize || size > fileSize - offset)) {
            error = "record " + std::to_string(i) + " lies outside the file";
            image.lumps.clear();
            return false;
        }
        WadLump lump;
        size_t length = 0;
        // A name that fills all 8 bytes has no NUL, so the length bound must be tested before the
        // byte.
        while (length < 8 && entry[8 + length] != 0) {
            ++length;
        }
        lump.name.assign(reinterpret_cast<const char*>(entry + 8), length);
        // The offset of an empty record was not checked, so both iterators stay at the start of
        // the file.
        lump.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(size == 0 ? 0 : offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(size == 0 ? 0 : offset + size));
        image.lumps.push_back(std::move(lump));
    }
    return true;
}

std::vector<uint8_t> WI_Encode(const WadImage& image)
{
    std::vector<uint8_t> out;
    // Lumps of 5 and 0 bytes give 12 + 32 + 5 = 49, with the directory at 17.
    size_t total = 12 + 16 * image.lumps.size();
    for (const WadLump& lump : image.lumps) {
        total += lump.data.size();
    }
    out.reserve(total);
    for (char ch : {'I', 'W', 'A', 'D'}) {
        out.push_back(static_cast<uint8_t>(ch));
    }
    WI_Put32(out, static_cast<uint32_t>(image.lumps.size()));
    WI_Put32(out, 0); // directory offset, patched below
    std::vector<uint32_t> offsets;
    offsets.reserve(image.lumps.size());
    for (const WadLump& lump : image.lumps) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out.insert(out.end(), lump.data.begin(), lump.data.end());
    }
    const uint32_t dirOffset = static_cast<uint32_t>(out.size());
    for (size_t i = 0; i < image.lumps.size(); ++i) {
        const WadLump& lump = image.lumps[i];
        WI_Put32(out, lump.data.empty() ? 0 : offsets[i]);
        WI_Put32(out, static_cast<uint32_t>(lump.data.size()));
        // Short names are padded with NULs and longer ones cut at 8, keeping each entry at 16
        // bytes.
        for (size_t k = 0; k < 8; ++k) {
            out.push_back(k < lump.name.size() ? static_cast<uint8_t>(lump.name[k]) : 0);
        }
    }
    for (int shift = 0; shift < 32; shift += 8) {
        out[8 + static_cast<size_t>(shift / 8)] = static_cast<uint8_t>((dirOffset >> shift) & 0xFF);
    }
    return out;
}

bool WI_ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    bytes.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // A zero from fread means either end of file or an error; the stream must be asked before it
    // is closed.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        error = path + ": read failed";
        return false;
    }
    return true;
}

bool WI_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // A full disk may only show at the close that flushes.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = path + ": write failed";
        return false;
    }
    return true;
}
