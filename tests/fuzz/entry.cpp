// The entry point of one fuzz target, named by ZK_FUZZ_TARGET at build time.
#include <stddef.h>
#include <stdint.h>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const fuzz::TargetFunction run = fuzz::target(ZK_FUZZ_TARGET);
    run(data, size);
    return 0;
}
