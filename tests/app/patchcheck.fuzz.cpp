// libFuzzer target: arbitrary bytes as a patch set and a Doom WAD through
// the install's checks.
#include "tests/app/appfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FUZZ_PatchCheck(data, size);
    return 0;
}
