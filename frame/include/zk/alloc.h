// Heap seam of the modules.  Every block a module owns comes from here, so
// tests can count allocations and make the next ones fail.
#ifndef ZK_ALLOC_H
#define ZK_ALLOC_H

#include <stddef.h>

namespace zk {

void *allocate(size_t bytes);                     // null on failure
void *allocateZeroed(size_t count, size_t size);  // null on failure or overflow
void *reallocate(void *block, size_t bytes);      // null on failure, block kept
void release(void *block);                        // null is fine

// Test seam: the number of successful allocations so far, the number of
// blocks currently held, and a budget of allocations that may still
// succeed (negative: unlimited).  A reallocate counts as an allocation.
// failAllocation makes one allocation fail alone: the one `index` places
// on from now (0: the next), while those before and after it succeed
// (within the budget); negative: none.
long allocationCount();
long liveBlockCount();
void setAllocationBudget(long budget);
void failAllocation(long index);

}  // namespace zk

#endif
