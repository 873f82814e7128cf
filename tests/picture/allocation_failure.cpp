#include "tests/picture/allocation_failure.h"

#include <atomic>
#include <cerrno>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void __libc_free(void *pointer);

namespace {

std::atomic<size_t> armedBytes{0};
std::atomic<bool> refused{false};
// This thread's: the request still to come that is refused (0: none), and
// the counts, while `counting`.
thread_local size_t requestsToRefusal = 0;
thread_local bool counting = false;
thread_local AllocationCount counted = {0, 0, 0};

// Whether this request is the one armed, which it then disarms.
bool refuses(size_t bytes)
{
    if (requestsToRefusal != 0 && --requestsToRefusal == 0) {
        refused = true;
        errno = ENOMEM;
        return true;
    }
    size_t armed = bytes;
    if (bytes == 0 || !armedBytes.compare_exchange_strong(armed, 0))
        return false;
    refused = true;
    errno = ENOMEM;
    return true;
}

// Counts a request that got `pointer`.
void *counts(void *pointer, size_t bytes)
{
    if (counting && pointer) {
        ++counted.requests;
        counted.bytes += bytes;
    }
    return pointer;
}

} // namespace

extern "C" void *malloc(size_t size) noexcept
{
    return refuses(size) ? nullptr : counts(__libc_malloc(size), size);
}

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    // A product that wraps is no request of the armed size; glibc refuses it.
    const bool wraps = size != 0 && count > size_t(-1) / size;
    return !wraps && refuses(count * size) ? nullptr
                                            : counts(__libc_calloc(count, size), count * size);
}

extern "C" void free(void *pointer) noexcept
{
    if (counting && pointer)
        ++counted.frees;
    __libc_free(pointer);
}

void failNextAllocationOf(size_t bytes)
{
    refused = false;
    armedBytes = bytes;
}

bool allocationWasRefused(void)
{
    armedBytes = 0;
    requestsToRefusal = 0;
    return refused.exchange(false);
}

void failAllocationNumber(size_t n)
{
    refused = false;
    requestsToRefusal = n;
}

void startCountingAllocations(void)
{
    counted = AllocationCount{0, 0, 0};
    counting = true;
}

AllocationCount countedAllocations(void)
{
    return counted;
}
