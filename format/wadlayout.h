#pragma once
// A WAD's layout, its length, header and directory, read through a file
// handler with every call checked and nothing reported: the one reader of
// a WAD's layout beside WadFile (which keeps its own for the file it has
// open), and the bounds a directory must keep, in one place.
#include "file/filehandler.h"
#include "format/wadfile.h"

#include <cstdint>
#include <string>
#include <vector>

enum class LayoutRead : uint8_t {
    read,
    outside,  // the file is shorter than a header, or the directory lies outside it
    failed    // a file call failed
};

struct WadLayout {
    int32_t length = 0;
    uint8_t raw[kWadHeaderSize] = {};  // the header as the file holds it
    WadHeader header{};
};
// The file's length and, where it is long enough to hold one, its header.
LayoutRead WAD_ReadHeader(FileHandler& handler, int16_t handle, WadLayout& layout);
// The directory where header puts it (the file's own header, or the one a
// file had before), inside a file of length bytes: header.recordCount
// entries of kWadRecordSize bytes into directory, which has room for them.
LayoutRead WAD_ReadDirectory(FileHandler& handler, int16_t handle, const WadHeader& header, int64_t length,
                             uint8_t* directory);
// The file's length, header and directory, the directory where its own
// header puts it.
LayoutRead WAD_ReadLayout(FileHandler& handler, int16_t handle, WadLayout& layout, std::vector<uint8_t>& directory);

// The 8-byte name field of each of count entries of a directory as read.
std::vector<std::string> WAD_NameFields(const uint8_t* directory, uint32_t count);
// The name fields of the directory of the WAD open at handle; false when
// it could not be read whole.
bool WAD_ReadNameFields(FileHandler& handler, int16_t handle, std::vector<std::string>& names);
