#include "platform/system_memory.h"

#include <cstdint>
#include <unistd.h>

size_t physicalMemoryBytes(void)
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    if (size_t(pages) > SIZE_MAX / size_t(pageSize))
        return SIZE_MAX;
    return size_t(pages) * size_t(pageSize);
}
