// libFuzzer target: arbitrary bytes as a Flex file.
#include "tests/format/fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FUZZ_Flex(FUZZ_ScratchPath("FUZZ.FUN"), data, size);
    return 0;
}
