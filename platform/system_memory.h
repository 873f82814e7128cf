// What the operating system says about the memory and the processors this
// process may take. It lives in platform/ beside the window layer, so that
// the rest of the program makes no platform call of its own.
#pragma once

#include <cstddef>
#include <cstdint>

// How many more bytes this process may allocate and use without being
// refused or killed for it: the smallest of what the system says.
//
// On Linux (linux_memory.cpp):
//   - the machine's physical memory,
//   - the room left in the process's control group and in each of its
//     ancestors: the group's limit (cgroup v2 memory.max, v1
//     memory.limit_in_bytes) less what the group holds, all its processes
//     together (memory.current, memory.usage_in_bytes), not counting the
//     page cache of files, which the kernel reclaims before it ends a
//     process of the group (active_file and inactive_file in memory.stat;
//     shared memory is not among them and counts as used),
//   - the room left under its address-space limit (RLIMIT_AS) and its
//     data-segment limit (RLIMIT_DATA), less what it already maps.
// On Windows (windows_memory.cpp):
//   - the machine's physical memory,
//   - the free part of the process's user address space (about 2 GB in a
//     32-bit process),
//   - the memory limit of the job object it runs in (per process or for the
//     whole job), less what the process has already committed.
// Each is left out where the system does not say; SIZE_MAX when it says
// nothing at all.
size_t memoryAvailableBytes(void);

// How many more tasks (threads or processes) this process may start without
// being refused for it: the smallest of what the system says. On Linux the
// room left in the process's pids control group and in each of its
// ancestors (pids.max less pids.current, cgroup v2 and v1), and under its
// user's task limit (RLIMIT_NPROC) less all the tasks the system runs, which
// stand for the user's own. On Windows nothing limits threads: UINT64_MAX,
// as where the system says nothing.
uint64_t tasksAvailable(void);

// How many processors the system has online, whatever this process may run
// on: what a library that sizes its thread pool by the machine sees. At
// least 1.
int processorsOnline(void);

// How many processors this process may run on at once: on Linux those of its
// affinity mask (taskset, a cpuset group), on Windows those of its process
// affinity mask. At least 1.
int processorsAvailable(void);

// Called first thing in main, before any thread exists: keeps the address
// space the process's heaps reserve small. glibc gives threads that allocate
// heaps of their own, each reserving 64 MB of address space, up to eight a
// processor: beside Mesa's llvmpipe, which starts two threads a processor,
// that is 2.5 GB on 15 processors, so that under an address-space limit
// (`ulimit -v` of 2 GB) neither the driver nor the picture finds room. All
// threads share at most four heaps instead. Nothing on Windows.
void shareHeapsBetweenThreads(void);
