// libFuzzer target: arbitrary bytes as a WAD file.
#include "tests/format/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FUZZ_Wad(FUZZ_ScratchPath("FUZZ.WAD"), data, size);
    return 0;
}
