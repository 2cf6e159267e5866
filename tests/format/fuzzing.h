#pragma once
// One input through the WAD file or the Flex file: written to path, opened
// read-only and every record or entry read, then opened for writing, changed
// and read back. What comes out is checked against a model of the format
// written here; a mismatch aborts with a message.
//
// Inputs that the real program answers with a fatal report (the very check
// Open makes, or the "Read Error" of a file in error) are left there, since
// a report ends the process; the fuzz target would stop with it.
#include <cstddef>
#include <cstdint>

void FUZZ_Wad(const char* path, const uint8_t* data, size_t size);
void FUZZ_Flex(const char* path, const uint8_t* data, size_t size);

// The scratch file of a fuzz target: an absolute path that fits the base
// file's 47 characters, removed at exit.
const char* FUZZ_ScratchPath(const char* name);
