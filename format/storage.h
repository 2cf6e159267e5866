#pragma once
#include "file/basefile.h"

#include <cstdint>

// A write that stores less than it was given (a full disk) must not pass
// for done: the directory or index written next would claim data the file
// does not hold. A read-only file writes nothing by design and is left be.
inline uint32_t FMT_WriteAll(BaseFile& file, const void* buffer, uint32_t size)
{
    const uint32_t written = file.Write(buffer, size);
    if (written != size && file.mode != 0) {
        file.ReportError("Write Error");
    }
    return written;
}
