// libFuzzer entry point; FUZZ_TARGET names the target function to build.
#include "backup/support/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return FUZZ_TARGET(data, size);
}
