// What the fuzz build asks of the system, fixed, so that a bounded run
// depends on its seed alone, whatever machine it runs on: the memory the
// texture step may take and the processors it may use
// (platform/system_memory.h).
#include "platform/system_memory.h"

// Well under the fuzzer's limits (fuzz/run.sh), so that an allocation beyond
// them is one the decoder did not mean to make.
size_t memoryAvailableBytes(void)
{
    return size_t(256) << 20;
}

// Four processors, so that the resampler splits long rows between threads
// and large pictures go through the row pipe, as on most machines, on two
// processors or fifteen.
int processorsAvailable(void)
{
    return 4;
}

