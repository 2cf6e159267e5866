#pragma once
// The run the command line chose (APP_ParseArgs); the main window shows
// and starts it.
#include <cstdint>

// 0 = normal mode (apply a patch set), 1 = make mode (build one).
inline int16_t makeMode = 0;
// 1 = restore mode (put the backup's originals back); never with makeMode.
inline int16_t restoreMode = 0;
