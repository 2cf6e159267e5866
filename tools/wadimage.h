#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A whole IWAD held in memory, for the project's own data tools. Kept apart
// from the program's WadFile on purpose: the tools make the data that the
// program is checked against, so they must not share its reader.
struct WadLump {
    std::string name; // up to 8 characters as stored, without the NUL padding
    std::vector<uint8_t> data;
};

struct WadImage {
    std::vector<WadLump> lumps;
};

// Fills image from the bytes of an IWAD. Every offset and size is checked
// against the file before it is used; on failure error says why.
bool WI_Decode(const std::vector<uint8_t>& bytes, WadImage& image, std::string& error);
// Header, then the lumps' data in order, then the directory.
std::vector<uint8_t> WI_Encode(const WadImage& image);

bool WI_ReadFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool WI_WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

uint16_t WI_Get16(const uint8_t* p);
uint32_t WI_Get32(const uint8_t* p);
void WI_Put16(std::vector<uint8_t>& out, uint16_t value);
void WI_Put32(std::vector<uint8_t>& out, uint32_t value);
