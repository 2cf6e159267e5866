#pragma once
// One input through the installer's checks, as the program makes them: the
// patch-set check over a patch set and a Doom WAD, and the configuration
// reader. Whatever the checks let through is then used as the install and
// the build use it, in buffers of exactly the size they allocate, so a
// check that lets too much through shows under AddressSanitizer; a broken
// promise aborts with a message.
#include <cstddef>
#include <cstdint>

// data: 4 bytes of the patch set's length n (little-endian), n bytes of
// patch set, then the Doom WAD.
void FUZZ_PatchCheck(const uint8_t* data, size_t size);
void FUZZ_Config(const uint8_t* data, size_t size);
