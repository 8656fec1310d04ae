#include "zk/alloc.h"

#include <stdint.h>
#include <stdlib.h>

namespace zk {

namespace {

long allocations = 0;
long liveBlocks = 0;
long budget = -1;
long failing = -1;

// Consumes one unit of the test budget; false when it is spent or this is
// the allocation made to fail.
bool mayAllocate() {
    if (failing >= 0 && failing-- == 0) return false;
    if (budget == 0) return false;
    if (budget > 0) --budget;
    return true;
}

}  // namespace

void *allocate(size_t bytes) {
    if (!mayAllocate()) return nullptr;
    // A zero-byte request still yields a block of its own, so null always
    // means failure.
    void *block = malloc(bytes == 0 ? 1 : bytes);
    if (block != nullptr) {
        ++allocations;
        ++liveBlocks;
    }
    return block;
}

void *allocateZeroed(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    if (!mayAllocate()) return nullptr;
    void *block = calloc(count == 0 || size == 0 ? 1 : count, size == 0 ? 1 : size);
    if (block != nullptr) {
        ++allocations;
        ++liveBlocks;
    }
    return block;
}

void *reallocate(void *block, size_t bytes) {
    if (!mayAllocate()) return nullptr;
    void *grown = realloc(block, bytes == 0 ? 1 : bytes);
    if (grown != nullptr) {
        ++allocations;
        if (block == nullptr) ++liveBlocks;
    }
    return grown;
}

void release(void *block) {
    if (block == nullptr) return;
    --liveBlocks;
    free(block);
}

long allocationCount() { return allocations; }

long liveBlockCount() { return liveBlocks; }

void setAllocationBudget(long newBudget) { budget = newBudget; }

void failAllocation(long index) { failing = index; }

}  // namespace zk
