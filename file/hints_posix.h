#pragma once
// What the hints of the DOS services keep per handle. Internal to the file
// layer's host files.
#include <cstdint>

namespace dosfile {
// bytes more were written through handle since the disk was last started.
void CountWritten(int16_t handle, uint64_t bytes);
// The handle closed: what it wrote is no longer waiting.
void ForgetWritten(int16_t handle);
} // namespace dosfile
