#include "tests/picture/allocation_failure.h"

#include <atomic>
#include <cerrno>

extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);

namespace {

std::atomic<size_t> armedBytes{0};
std::atomic<bool> refused{false};

// Whether this request is the one armed, which it then disarms.
bool refuses(size_t bytes)
{
    size_t armed = bytes;
    if (bytes == 0 || !armedBytes.compare_exchange_strong(armed, 0))
        return false;
    refused = true;
    errno = ENOMEM;
    return true;
}

} // namespace

extern "C" void *malloc(size_t size) noexcept
{
    return refuses(size) ? nullptr : __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    // A product that wraps is no request of the armed size; glibc refuses it.
    const bool wraps = size != 0 && count > size_t(-1) / size;
    return !wraps && refuses(count * size) ? nullptr : __libc_calloc(count, size);
}

void failNextAllocationOf(size_t bytes)
{
    refused = false;
    armedBytes = bytes;
}

bool allocationWasRefused(void)
{
    armedBytes = 0;
    return refused.exchange(false);
}
