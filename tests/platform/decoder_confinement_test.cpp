// The filter the decoding threads run under: what a confined thread may do,
// what fails gently and what ends the process (confinement_probe, one call
// a process), and the lists kept for each architecture the viewer is built
// for on Linux.
#include "platform/decoder_confinement.h"

#include "tests/support/case_name.h"
#include "tests/support/viewer_process.h"

#include <gtest/gtest.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Allowed, refused with an error, or the end of the process.
enum class Outcome { allowed, refusedEperm, ended };

struct CallCase {
    const char *what;       // the probe's CALL
    Outcome outcome;
    const char *endsAt;     // the call the filter stops, when it ends the process
};

const CallCase callCases[] = {
    {"read", Outcome::allowed, nullptr},
    {"seek_and_stat", Outcome::allowed, nullptr},
    {"stdio", Outcome::allowed, nullptr},
    {"write_stderr", Outcome::allowed, nullptr},
    {"memory", Outcome::allowed, nullptr},
    {"thread", Outcome::allowed, nullptr},
    {"open", Outcome::refusedEperm, nullptr},
    {"fopen", Outcome::refusedEperm, nullptr},
    {"read_other", Outcome::ended, "read"},
    {"write_stdout", Outcome::ended, "write"},
    {"socket", Outcome::ended, "socket"},
    {"connect", Outcome::ended, "connect"},
    {"exec", Outcome::ended, "execve"},
    {"fork", Outcome::ended, "clone"},
    {"ptrace", Outcome::ended, "ptrace"},
    {"mmap_exec", Outcome::ended, "mmap"},
    {"mprotect_exec", Outcome::ended, "mprotect"},
};

struct ConfinedCall : ::testing::TestWithParam<CallCase> {};

TEST_P(ConfinedCall, IsAllowedRefusedOrEndsTheProcessAsDocumented)
{
    const CallCase &c = GetParam();
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(writeBytes(folder + "/picture", Bytes(64, 0x5a)));
    ViewerRun run;
    run.stdoutPath = folder + "/stdout";
    ASSERT_TRUE(startProgram(&run, VELMO_CONFINEMENT_PROBE, {"confinement_probe", c.what, "picture"},
                             folder, {}));
    ASSERT_TRUE(waitForExit(&run, 60.0)) << describeViewer(&run);
    std::string printed;
    ASSERT_TRUE(readWholeFile(run.stdoutPath, &printed));
    const std::string said = viewerStderr(run);
    ASSERT_TRUE(WIFEXITED(run.status)) << describeViewer(&run);

    switch (c.outcome) {
    case Outcome::allowed:
    case Outcome::refusedEperm:
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << describeViewer(&run);
        EXPECT_EQ(printed, c.outcome == Outcome::allowed ? "allowed\n" : "refused EPERM\n");
        EXPECT_EQ(said, "");
        break;
    case Outcome::ended: {
        const int number = seccomp_syscall_resolve_name(c.endsAt);
        ASSERT_GE(number, 0) << c.endsAt;
        EXPECT_EQ(WEXITSTATUS(run.status), forbiddenCallStatus) << describeViewer(&run);
        EXPECT_EQ(said, std::string("velmo: the picture's decoder made a forbidden system call: ") +
                            c.endsAt + " (" + std::to_string(number) + ")\n");
        EXPECT_EQ(printed, "") << "the call returned instead of ending the process";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, ConfinedCall, ::testing::ValuesIn(callCases), CaseName());

// Where the system refuses the filter, nothing runs: the work is not done
// unconfined.
TEST(Confinement, RefusedByTheSystemRunsNothing)
{
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(writeBytes(folder + "/picture", Bytes(64, 0x5a)));
    ViewerRun run;
    run.stdoutPath = folder + "/stdout";
    ASSERT_TRUE(startProgram(&run, VELMO_CONFINEMENT_PROBE, {"confinement_probe", "refused", "picture"},
                             folder, {}));
    ASSERT_TRUE(waitForExit(&run, 60.0)) << describeViewer(&run);
    std::string printed;
    ASSERT_TRUE(readWholeFile(run.stdoutPath, &printed));
    ASSERT_TRUE(WIFEXITED(run.status)) << describeViewer(&run);
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << describeViewer(&run);
    // The reason is what libseccomp makes of the kernel's answer.
    EXPECT_EQ(printed.rfind("unconfined ", 0), 0u) << printed;
    EXPECT_EQ(printed.find("called"), std::string::npos) << printed;
    EXPECT_EQ(viewerStderr(run), "");
}

// Each architecture's list: every name is a call of that architecture
// (libseccomp resolves names for each; a name another architecture alone
// has would give a negative pseudo-number), a filter for that architecture
// alone takes every rule, and the names that set the architectures apart
// are where they belong.
struct ArchitectureCase {
    const char *what;
    uint32_t architecture;
    std::set<std::string> has, hasNot;
};

void PrintTo(const ArchitectureCase &c, std::ostream *out)
{
    *out << c.what;
}

const ArchitectureCase architectureCases[] = {
    {"x86_64", SCMP_ARCH_X86_64, {"newfstatat", "mmap", "open", "clone3"},
     {"mmap2", "statx", "_llseek", "futex_time64", "fstat64"}},
    {"i386", SCMP_ARCH_X86,
     {"mmap2", "statx", "_llseek", "fstat64", "fstatat64", "futex_time64", "clock_gettime64",
      "sigreturn", "open"},
     {"mmap", "newfstatat"}},
    {"arm64", SCMP_ARCH_AARCH64, {"newfstatat", "mmap", "openat", "clone3"},
     {"open", "mmap2", "statx", "sigreturn"}},
};

struct ArchitectureList : ::testing::TestWithParam<ArchitectureCase> {};

TEST_P(ArchitectureList, NamesCallsOfItsArchitectureOnly)
{
    const ArchitectureCase &c = GetParam();
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    ASSERT_NE(filter, nullptr);
    if (c.architecture != seccomp_arch_native()) {
        ASSERT_EQ(seccomp_arch_add(filter, c.architecture), 0);
        ASSERT_EQ(seccomp_arch_remove(filter, SCMP_ARCH_NATIVE), 0);
    }
    std::set<std::string> listed;
    for (const char *const *name = confinedCallNames(c.architecture); *name; ++name) {
        EXPECT_GE(seccomp_syscall_resolve_name_arch(c.architecture, *name), 0)
            << *name << " is no call of " << c.what;
        // Rules name calls by their number here (or libseccomp's
        // pseudo-number), translated for each architecture of the filter.
        EXPECT_EQ(seccomp_rule_add_exact(filter, SCMP_ACT_ALLOW,
                                         seccomp_syscall_resolve_name(*name), 0),
                  0)
            << *name;
        listed.insert(*name);
    }
    const int program = memfd_create("filter", 0);
    EXPECT_EQ(seccomp_export_bpf(filter, program), 0);
    EXPECT_GT(lseek(program, 0, SEEK_END), 0) << "no program for " << c.what;
    close(program);
    seccomp_release(filter);
    for (const std::string &name : c.has)
        EXPECT_EQ(listed.count(name), 1u) << c.what << " lacks " << name;
    for (const std::string &name : c.hasNot)
        EXPECT_EQ(listed.count(name), 0u) << c.what << " should not list " << name;
}

INSTANTIATE_TEST_SUITE_P(Linux, ArchitectureList, ::testing::ValuesIn(architectureCases),
                         CaseName());

} // namespace
