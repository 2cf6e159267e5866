#pragma once
// What the install and the build share (app/install.cpp, build.cpp).
#include <cstdint>

class TransferBuffer;

// A fatal report when the two paths name one file.
void APP_RefuseSameFile(const char* first, const char* second);
// Before a procedure reads or writes the WAD (and the backup, unless null):
// both locked until the process ends, and whatever a run cut short left of
// them finished. A fatal report, with nothing written, when another run
// holds one of them ("in use by another run"), or when a journal cannot be
// finished yet (then naming the backup with unfinished).
void APP_Claim(const char* wad, const char* backup, const char* unfinished);
// The buffer made to hold size bytes, or "Out of Memory".
void APP_Reserve(TransferBuffer& buffer, uint32_t size);
