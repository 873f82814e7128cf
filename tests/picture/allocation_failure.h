// One allocation made to fail on demand, for the code paths that only a
// lack of memory reaches, and the allocations of a stretch of code counted. Linked into a test program, allocation_failure.cpp
// replaces malloc and calloc for the whole process, the libraries it loads
// included; every request it does not refuse goes to the C library's own.
#pragma once

#include <cstddef>

// The next malloc of exactly `bytes` bytes, or calloc of that many in all,
// from any caller and any thread, returns null. Only one request is refused.
void failNextAllocationOf(size_t bytes);

// Whether the request armed by failNextAllocationOf was made and refused.
// Disarms it either way.
bool allocationWasRefused(void);

// The `n`th malloc or calloc from now (1: the next) made by the calling
// thread, of any size, returns null. Only one request is refused;
// allocationWasRefused says whether it was.
void failAllocationNumber(size_t n);

// What the calling thread has requested and released since
// startCountingAllocations: requests that got memory, their bytes, and
// calls of free with a pointer.
struct AllocationCount {
    size_t requests;
    size_t bytes;
    size_t frees;
};

void startCountingAllocations(void);
AllocationCount countedAllocations(void);
