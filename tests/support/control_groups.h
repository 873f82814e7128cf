// Control groups the tests make below their own, to run a program under a
// real limit of the kernel's: memory (cgroup v2 memory.max, v1
// memory.limit_in_bytes) or tasks (pids.max in either). Making one needs
// root and a writable hierarchy with the controller; a test skips without.
#pragma once

#include <cstdint>
#include <string>

enum GroupController {
    MEMORY_GROUP,
    PIDS_GROUP,
};

// Which hierarchy a group is made in: either, v1 first, or only one.
enum GroupVersion {
    ANY_CGROUP_VERSION,
    CGROUP_V1,
    CGROUP_V2,
};

struct TestCgroup {
    std::string folder;      // the group made for the test
    std::string limitFile;   // where its limit was written
    std::string eventsFile;  // where the kernel counts what it did at the limit
    bool v2 = false;
};

// Makes a group named after the test process and `name` below the process's
// own group of that controller, with `limit` (bytes or tasks) set. False,
// with nothing made, where none can be made.
bool makeTestCgroup(GroupController controller, const std::string &name, uint64_t limit,
                    TestCgroup *group, GroupVersion version = ANY_CGROUP_VERSION);

// Makes a group without a limit of its own inside `parent`. False where it
// cannot be made.
bool makeChildCgroup(const TestCgroup &parent, const std::string &name, TestCgroup *child);

// The file a process writes its id into to join the group.
std::string cgroupProcsFile(const TestCgroup &group);

// Removes the group once no process is left in it (it waits up to 5 s for
// the last ones to be gone); accepts one never made.
void removeTestCgroup(TestCgroup *group);

// The group's events file, for a failing test's message.
std::string cgroupEvents(const TestCgroup &group);
