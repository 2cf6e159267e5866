// libFuzzer target: arbitrary bytes as VORTALIS.CFG through the reader.
#include "tests/app/appfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FUZZ_Config(data, size);
    return 0;
}
