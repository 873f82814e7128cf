// How much memory the system says the process may still take, under the
// limits a user or a service manager sets, and how many processors it may
// run on.
#include "platform/system_memory.h"
#include "tests/support/case_name.h"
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

// memoryAvailableBytes() in a child whose `resource` limit is set to what it
// already uses by the `used` line of /proc/self/status, plus `room`. False
// if the child could not say.
bool availableWithRoomUnder(int resource, const char *used, uint64_t room, uint64_t *available)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        const long long kilobytes = procKilobytes("/proc/self/status", used);
        const uint64_t now = kilobytes > 0 ? uint64_t(kilobytes) * 1024 : 0;
        const rlimit limit = {rlim_t(now + room), rlim_t(now + room)};
        uint64_t result = 0;
        if (now > 0 && setrlimit(resource, &limit) == 0)
            result = memoryAvailableBytes();
        const bool written = write(out[1], &result, sizeof result) == sizeof result;
        _exit(written && result ? 0 : 1);
    }
    close(out[1]);
    const bool read = child > 0 && ::read(out[0], available, sizeof *available) == sizeof *available;
    close(out[0]);
    int status = 0;
    if (child > 0)
        waitpid(child, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// The processors are those the process may run on, not all the machine's:
// a child bound to one (as `taskset -c 0` binds it) is told one, and the
// process itself no more than the machine has.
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
        _exit(processorsAvailable() == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the child could not be bound to one processor";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a process bound to one processor was told more";
}

} // namespace
