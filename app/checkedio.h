#pragma once
// Record and entry transfers in which every file call is checked. The
// container classes let a failed or short call in mid-file pass silently
// (only the byte count shows it, and not at all for a seek); the install
// rewrites the user's only copy of the game file in place, so it must know
// of each failure before it takes the next step.
#include "file/basefile.h"

#include <cstdint>

class WadFile;
class FlexFile;

bool IO_SeekTo(BaseFile& file, int32_t offset);
// The file's length; false when the seek failed.
bool IO_End(BaseFile& file, int32_t& end);
bool IO_ReadAt(BaseFile& file, int32_t offset, void* buffer, uint32_t size);
bool IO_WriteAt(BaseFile& file, int32_t offset, const void* buffer, uint32_t size);

// The placement of WadFile::WriteRecord (in place when the data fit the
// record's old size, else at the end of the file; an unplaced record gets
// the end), with the record's offset and size changed in memory only once
// the data are wholly written.
bool IO_WriteRecord(WadFile& wad, const void* buffer, uint32_t size, int16_t index);
// The same for FlexFile::WriteEntry.
bool IO_WriteEntry(FlexFile& flex, const void* buffer, uint32_t size, int16_t entry);
// Reads the record whole.
bool IO_ReadRecord(WadFile& wad, void* buffer, int16_t index);

// What WadFile::Close and FlexFile::Close write: the directory (in place, or
// appended when it has no place yet) and the header; the index and the
// header. They leave the object with nothing more to write at its Close.
bool IO_WriteDirectory(WadFile& wad);
bool IO_WriteIndex(FlexFile& flex);

// The same through the file handler alone, for the exit path: no report, no
// status test, no break check can stop it halfway.
bool IO_RawWriteAt(FileHandler& handler, int16_t handle, int32_t offset, const void* buffer, uint32_t size);
bool IO_RawReadAt(FileHandler& handler, int16_t handle, int32_t offset, void* buffer, uint32_t size);
