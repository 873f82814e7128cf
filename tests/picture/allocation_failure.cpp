#include "tests/picture/allocation_failure.h"

#include <atomic>

extern "C" void *__libc_malloc(size_t size);

namespace {

std::atomic<size_t> armedBytes{0};
std::atomic<bool> refused{false};

} // namespace

extern "C" void *malloc(size_t size) noexcept
{
    size_t armed = size;
    if (size != 0 && armedBytes.compare_exchange_strong(armed, 0)) {
        refused = true;
        return nullptr;
    }
    return __libc_malloc(size);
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
