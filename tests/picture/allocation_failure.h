// One allocation made to fail on demand, for the code paths that only a
// lack of memory reaches. Linked into a test program, allocation_failure.cpp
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
