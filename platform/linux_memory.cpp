#include "platform/system_memory.h"

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

uint64_t physicalMemory(void)
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return unlimited;
    if (uint64_t(pages) > unlimited / uint64_t(pageSize))
        return unlimited;
    return uint64_t(pages) * uint64_t(pageSize);
}

// The number after `key` and `separator` at the start of a line, as in
// /proc/self/status ("VmRSS:  812 kB") or memory.stat ("inactive_file 4096");
// 0 when no line has it.
uint64_t keyedNumberIn(const char *path, const char *key, char separator)
{
    FILE *file = std::fopen(path, "r");
    if (!file)
        return 0;
    const size_t keyLength = std::strlen(key);
    uint64_t value = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == separator) {
            value = std::strtoull(line + keyLength + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(file);
    return value;
}

// A line of /proc/self/status, in bytes.
uint64_t statusBytes(const char *key)
{
    return keyedNumberIn("/proc/self/status", key, ':') * 1024;
}

// The soft limit of an rlimit resource, or unlimited.
uint64_t resourceLimit(int resource)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return unlimited;
    return uint64_t(limit.rlim_cur);
}

// A file holding one number, as cgroup limits do; unlimited when it cannot be
// read or says "max".
uint64_t numberIn(const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "r");
    if (!file)
        return unlimited;
    char text[64] = "";
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    char *end = nullptr;
    const uint64_t value = read ? std::strtoull(text, &end, 10) : 0;
    if (!read || end == text)
        return unlimited;
    return value;
}

struct CgroupMount {
    std::string root;         // the part of the hierarchy mounted
    std::string mountPoint;   // where it is mounted
};

// Whether the comma-separated `list` names `controller`.
bool namesController(const char *list, const char *controller)
{
    const size_t length = std::strlen(controller);
    for (const char *at = list; *at;) {
        const char *end = std::strchr(at, ',');
        const size_t size = end ? size_t(end - at) : std::strlen(at);
        if (size == length && std::strncmp(at, controller, length) == 0)
            return true;
        if (!end)
            break;
        at = end + 1;
    }
    return false;
}

// Finds the mount of the cgroup v2 hierarchy (v2) or of the v1 hierarchy with
// `controller` in /proc/self/mountinfo.
bool findCgroupMount(bool v2, const char *controller, CgroupMount *mount)
{
    FILE *file = std::fopen("/proc/self/mountinfo", "r");
    if (!file)
        return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, file)) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        char root[1024], mountPoint[1024];
        if (std::sscanf(line, "%*s %*s %*s %1023s %1023s", root, mountPoint) != 2)
            continue;
        const char *separator = std::strstr(line, " - ");
        if (!separator)
            continue;
        char type[64], superOptions[1024] = "";
        if (std::sscanf(separator + 3, "%63s %*s %1023s", type, superOptions) < 1)
            continue;
        const bool v1 = std::strcmp(type, "cgroup") == 0 &&
                        namesController(superOptions, controller);
        if (v2 ? std::strcmp(type, "cgroup2") == 0 : v1) {
            mount->root = root;
            mount->mountPoint = mountPoint;
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

// The process's path in the cgroup v2 hierarchy ("0::/path") or in the v1
// hierarchy that has `controller` ("N:...memory...:/path").
bool findCgroupPath(bool v2, const char *controller, std::string *path)
{
    FILE *file = std::fopen("/proc/self/cgroup", "r");
    if (!file)
        return false;
    bool found = false;
    char line[4096];
    while (!found && std::fgets(line, sizeof line, file)) {
        line[std::strcspn(line, "\n")] = '\0';
        char *controllers = std::strchr(line, ':');
        char *where = controllers ? std::strchr(controllers + 1, ':') : nullptr;
        if (!where)
            continue;
        *where++ = '\0';
        ++controllers;
        if (v2 ? std::strcmp(line, "0") == 0 && *controllers == '\0'
               : namesController(controllers, controller)) {
            *path = where;
            found = true;
        }
    }
    std::fclose(file);
    return found;
}

// The files of one cgroup version that say what a group may take and what it
// holds: every process in it and below it, with the page cache charged to it.
struct CgroupFiles {
    bool v2;
    const char *controller;   // the v1 hierarchy's
    const char *limit;
    const char *usage;
    // The keys in memory.stat of the file cache on the kernel's two lists of
    // file pages, counted over the subtree.
    const char *inactiveFile;
    const char *activeFile;
};

const CgroupFiles cgroupV2 = {true, "memory", "memory.max", "memory.current", "inactive_file",
                              "active_file"};
const CgroupFiles cgroupV1 = {false, "memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                              "total_inactive_file", "total_active_file"};
// Tasks: a pids group's limit and what it holds, the same in both versions.
const CgroupFiles pidsV2 = {true, "pids", "pids.max", "pids.current", nullptr, nullptr};
const CgroupFiles pidsV1 = {false, "pids", "pids.max", "pids.current", nullptr, nullptr};

// What the group in `folder` may still take: its limit less what it holds,
// not counting the page cache of files, which the kernel reclaims, active or
// inactive, before it ends a process of the group for want of memory. That
// is what the kernel's own estimate of available memory counts as
// reclaimable cache (MemAvailable: the active and inactive file lists).
// Shared memory (tmpfs, shm segments, shared anonymous mappings) is charged
// as cache too but sits on the anonymous lists, so it is not on these two
// and stays counted as used: without swap it cannot be dropped. Where the
// usage cannot be read, the process's own resident memory stands for it.
uint64_t groupRoom(const std::string &folder, const CgroupFiles &files, uint64_t ownResident)
{
    const uint64_t limit = numberIn(folder + "/" + files.limit);
    if (limit == unlimited)
        return unlimited;
    uint64_t used = numberIn(folder + "/" + files.usage);
    if (used == unlimited) {
        used = ownResident;
    } else if (files.inactiveFile) {
        const std::string stat = folder + "/memory.stat";
        const uint64_t fileCache = keyedNumberIn(stat.c_str(), files.inactiveFile, ' ') +
                                   keyedNumberIn(stat.c_str(), files.activeFile, ' ');
        used = used > fileCache ? used - fileCache : 0;
    }
    return roomUnder(limit, used);
}

// The least room left in the process's cgroup and each of its ancestors, up
// to the top of what is mounted. Other processes in these groups use the
// same room.
uint64_t cgroupRoom(const CgroupFiles &files, uint64_t ownResident)
{
    CgroupMount mount;
    std::string path;
    if (!findCgroupMount(files.v2, files.controller, &mount) ||
        !findCgroupPath(files.v2, files.controller, &path))
        return unlimited;
    // In a cgroup namespace the mount may start below the hierarchy's top.
    if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) == 0)
        path.erase(0, mount.root.size());
    uint64_t room = unlimited;
    for (;;) {
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const std::string folder = mount.mountPoint + (path == "/" ? "" : path);
        room = smaller(room, groupRoom(folder, files, ownResident));
        const size_t slash = path.find_last_of('/');
        if (path.empty() || path == "/" || slash == std::string::npos)
            break;
        path.erase(slash == 0 ? 1 : slash);
    }
    return room;
}

} // namespace

size_t memoryAvailableBytes(void)
{
    const uint64_t resident = statusBytes("VmRSS");
    uint64_t room = physicalMemory();
    room = smaller(room, cgroupRoom(cgroupV2, resident));
    room = smaller(room, cgroupRoom(cgroupV1, resident));
    room = smaller(room, roomUnder(resourceLimit(RLIMIT_AS), statusBytes("VmSize")));
    room = smaller(room, roomUnder(resourceLimit(RLIMIT_DATA), statusBytes("VmData")));
    return room == unlimited || room > SIZE_MAX ? SIZE_MAX : size_t(room);
}

uint64_t tasksAvailable(void)
{
    // A pids group's usage stands for itself: where it cannot be read, the
    // process's own threads stand for it.
    const uint64_t ownThreads = keyedNumberIn("/proc/self/status", "Threads", ':');
    uint64_t room = smaller(cgroupRoom(pidsV2, ownThreads), cgroupRoom(pidsV1, ownThreads));
    // RLIMIT_NPROC counts every task of the user; all the system's tasks
    // (/proc/loadavg: "0.10 0.20 0.30 2/345 6789") stand for them.
    const uint64_t userLimit = resourceLimit(RLIMIT_NPROC);
    if (userLimit != unlimited) {
        unsigned long running = 0, tasks = 0;
        FILE *file = std::fopen("/proc/loadavg", "r");
        const bool read = file && std::fscanf(file, "%*s %*s %*s %lu/%lu", &running, &tasks) == 2;
        if (file)
            std::fclose(file);
        room = smaller(room, read ? roomUnder(userLimit, tasks) : 0);
    }
    return room;
}

int processorsOnline(void)
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

int processorsAvailable(void)
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) == 0) {
        const int count = CPU_COUNT(&processors);
        if (count > 0)
            return count;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? int(online) : 1;
}

void shareHeapsBetweenThreads(void)
{
    mallopt(M_ARENA_MAX, 4);
}
