#pragma once
// What the views keep per handle. Internal to the file layer's host files.
#include <cstdint>

namespace dosfile {
// The handle closed: its window goes with it (the views made in it keep
// their pages).
void ForgetWindow(int16_t handle);
} // namespace dosfile
