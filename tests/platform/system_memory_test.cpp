// How much memory the system says the process may still take, under the
// limits a user or a service manager sets, and how many processors it may
// run on.
#include "platform/system_memory.h"
#include "tests/support/case_name.h"
#include "tests/support/control_groups.h"
#include "tests/support/processes.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// What `ask` says in a forked child after `prepare` has run there; false
// if the child could not say.
template <typename Prepare, typename Ask>
bool askInChild(Prepare prepare, Ask ask, uint64_t *answer)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (!prepare())
            _exit(2);
        const uint64_t result = ask();
        _exit(write(out[1], &result, sizeof result) == sizeof result ? 0 : 1);
    }
    close(out[1]);
    const bool read = child > 0 && ::read(out[0], answer, sizeof *answer) == sizeof *answer;
    close(out[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// memoryAvailableBytes() in a child whose `resource` limit is set to what it
// already uses by the `used` line of /proc/self/status, plus `room`. False
// if the child could not say.
bool availableWithRoomUnder(int resource, const char *used, uint64_t room, uint64_t *available)
{
    return askInChild(
        [&] {
            const long long kilobytes = procKilobytes("/proc/self/status", used);
            const uint64_t now = kilobytes > 0 ? uint64_t(kilobytes) * 1024 : 0;
            const rlimit limit = {rlim_t(now + room), rlim_t(now + room)};
            return now > 0 && setrlimit(resource, &limit) == 0;
        },
        [] { return uint64_t(memoryAvailableBytes()); }, available) &&
           *available > 0;
}

TEST(SystemMemory, NeverMoreThanThePhysicalMemory)
{
    const long long kilobytes = procKilobytes("/proc/meminfo", "MemTotal");
    ASSERT_GT(kilobytes, 0);
    const uint64_t physical = uint64_t(kilobytes) * 1024;
    EXPECT_LE(uint64_t(memoryAvailableBytes()), physical);
}

struct LimitCase {
    const char *what;
    int resource;
    const char *used;   // what the limit is counted against, in /proc/self/status
};

struct ProcessLimitRoomTest : ::testing::TestWithParam<LimitCase> {};

// The room under a limit is the limit less what the process already uses
// against it, not the limit alone: 64 MB above what it uses leaves 64 MB.
TEST_P(ProcessLimitRoomTest, IsTheLimitLessWhatTheProcessUses)
{
    const uint64_t room = uint64_t(64) << 20;
    uint64_t available = 0;
    ASSERT_TRUE(availableWithRoomUnder(GetParam().resource, GetParam().used, room, &available));
    EXPECT_LE(available, room);
    EXPECT_GE(available, room / 2) << "the room left should be close to 64 MB";
}

const LimitCase limitCases[] = {
    {"address_space", RLIMIT_AS, "VmSize"},
    {"data_segment", RLIMIT_DATA, "VmData"},
};

INSTANTIATE_TEST_SUITE_P(SystemMemory, ProcessLimitRoomTest, ::testing::ValuesIn(limitCases),
                         CaseName());

// The tasks the system runs, by /proc/loadavg.
uint64_t tasksOfTheSystem(void)
{
    unsigned long running = 0, tasks = 0;
    FILE *file = std::fopen("/proc/loadavg", "r");
    const bool read = file && std::fscanf(file, "%*s %*s %*s %lu/%lu", &running, &tasks) == 2;
    if (file)
        std::fclose(file);
    return read ? tasks : 0;
}

// Under a user's task limit (ulimit -u) the tasks left are fewer than the
// limit: every task of the system counts against it, as far as the process
// can tell. 50 above what the system runs leaves at most 50 or so.
TEST(SystemTasks, AreFewerThanTheUsersTaskLimit)
{
    const uint64_t tasks = tasksOfTheSystem();
    ASSERT_GT(tasks, 0u);
    const uint64_t limit = tasks + 50;
    uint64_t available = 0;
    ASSERT_TRUE(askInChild(
        [&] {
            const rlimit lowered = {rlim_t(limit), rlim_t(limit)};
            return setrlimit(RLIMIT_NPROC, &lowered) == 0;
        },
        [] { return tasksAvailable(); }, &available));
    EXPECT_LT(available, limit) << "the tasks already running were not counted";
}

// In a pids control group the tasks left are its pids.max less what it
// holds, also where the limit is its parent's: a child alone in a group
// without a limit, below one of 40, may start 39 more.
TEST(SystemTasks, AreTheRoomLeftInThePidsGroupAndItsParents)
{
    TestCgroup parent, group;
    if (!makeTestCgroup(PIDS_GROUP, "tasks_40", 40, &parent) ||
        !makeChildCgroup(parent, "unlimited", &group)) {
        removeTestCgroup(&parent);
        GTEST_SKIP() << "no pids control group can be made here (needs root and a writable "
                        "cgroup hierarchy with that controller)";
    }
    const std::string procs = cgroupProcsFile(group);
    uint64_t available = 0;
    const bool asked = askInChild(
        [&] {
            FILE *file = std::fopen(procs.c_str(), "w");
            const bool joined = file && std::fprintf(file, "%d\n", int(getpid())) > 0;
            return file && std::fclose(file) == 0 && joined;
        },
        [] { return tasksAvailable(); }, &available);
    removeTestCgroup(&group);
    removeTestCgroup(&parent);
    ASSERT_TRUE(asked) << "the child could not join " << procs;
    EXPECT_EQ(available, 39u);
}

// The processors are those the process may run on, not all the machine's:
// a child bound to one (as `taskset -c 0` binds it) is told one, and the
// process itself no more than the machine has; the processors online stay
// the machine's.
TEST(SystemProcessors, AreThoseOfTheAffinityMask)
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    ASSERT_GT(online, 0);
    EXPECT_GE(processorsAvailable(), 1);
    EXPECT_LE(processorsAvailable(), int(online));
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            _exit(2);
        _exit(processorsAvailable() == 1 && processorsOnline() == int(online) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the child could not be bound to one processor";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a process bound to one processor was told more, or fewer online";
}

} // namespace
