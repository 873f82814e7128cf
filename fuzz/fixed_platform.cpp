// What the fuzz build asks of the system, fixed, so that a bounded run
// depends on its seed alone, whatever machine it runs on: the memory the
// texture step may take (platform/system_memory.h) and the core count that
// decides the resampler's column threads and the row pipe.
#include "platform/system_memory.h"

#include <sys/sysinfo.h>

// Well under the fuzzer's limits (fuzz/run.sh), so that an allocation beyond
// them is one the decoder did not mean to make.
size_t memoryAvailableBytes(void)
{
    return size_t(256) << 20;
}

// std::thread::hardware_concurrency() asks glibc's get_nprocs, which this
// definition replaces for the whole program: four cores, so that the
// resampler splits long rows between four threads and large pictures go
// through the row pipe, as on most machines, on two cores or fifteen.
extern "C" int get_nprocs(void)
{
    return 4;
}
