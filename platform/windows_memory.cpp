#include "platform/system_memory.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// GetProcessMemoryInfo from kernel32 itself (K32GetProcessMemoryInfo), so
// that the program needs no psapi.dll.
#define PSAPI_VERSION 2
#include <psapi.h>

#include <cstdint>

namespace {

const uint64_t unlimited = UINT64_MAX;

uint64_t smaller(uint64_t a, uint64_t b)
{
    return a < b ? a : b;
}

uint64_t roomUnder(uint64_t limit, uint64_t used)
{
    if (limit == unlimited)
        return unlimited;
    return limit > used ? limit - used : 0;
}

// The memory the process has committed for itself (its commit charge), which
// is what a job's memory limit counts; 0 if it cannot be read.
uint64_t committedBytes(void)
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(),
                              reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters),
                              sizeof counters))
        return 0;
    return counters.PrivateUsage;
}

// The tighter of the process and job memory limits of the job the process
// belongs to; unlimited when it is in none or the job sets neither.
uint64_t jobMemoryLimit(void)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits, nullptr))
        return unlimited;
    const DWORD flags = limits.BasicLimitInformation.LimitFlags;
    uint64_t limit = unlimited;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY)
        limit = smaller(limit, limits.ProcessMemoryLimit);
    if (flags & JOB_OBJECT_LIMIT_JOB_MEMORY)
        limit = smaller(limit, limits.JobMemoryLimit);
    return limit;
}

} // namespace

size_t memoryAvailableBytes(void)
{
    uint64_t room = unlimited;
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        room = smaller(room, status.ullTotalPhys);
        // The free part of the user address space: about 2 GB in a 32-bit
        // process, far more than physical memory in a 64-bit one.
        room = smaller(room, status.ullAvailVirtual);
    }
    room = smaller(room, roomUnder(jobMemoryLimit(), committedBytes()));
    return room == unlimited || room > SIZE_MAX ? SIZE_MAX : size_t(room);
}

uint64_t tasksAvailable(void)
{
    return unlimited;
}

int processorsOnline(void)
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? int(info.dwNumberOfProcessors) : 1;
}

int processorsAvailable(void)
{
    DWORD_PTR process = 0, system = 0;
    int count = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1)
            ++count;
    if (count == 0) {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        count = int(info.dwNumberOfProcessors);
    }
    return count > 0 ? count : 1;
}

void shareHeapsBetweenThreads(void)
{
}
