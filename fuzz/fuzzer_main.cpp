// libFuzzer entry of one target; KELO_FUZZ_ENTRY names its harness function,
// KELO_FUZZ_STARTUP what must exist before the fuzzer counts coverage.
#include "harness/FuzzTargets.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KELO_FUZZ_STARTUP();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return KELO_FUZZ_ENTRY(data, size);
}
