#pragma once
// What the install and the build share (app/install.cpp, build.cpp).
#include <cstdint>

class TransferBuffer;

// A fatal report when the two paths name one file.
void APP_RefuseSameFile(const char* first, const char* second);
// The buffer made to hold size bytes, or "Out of Memory".
void APP_Reserve(TransferBuffer& buffer, uint32_t size);
