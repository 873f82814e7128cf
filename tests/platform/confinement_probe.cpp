// Makes one call on a thread confined as the viewer's decoder is
// (runConfined, platform/decoder_confinement.h), so that a test can see what
// the filter does with it. The picture is FILE, opened before, as the
// viewer opens it.
//
//   confinement_probe CALL FILE
//
// Prints "allowed" (status 0) when the call did what it asks, "refused
// ERRNO-NAME" (status 0) when it failed with that error, and "unconfined
// REASON" (status 1) when the filter could not be had; a call the filter
// forbids ends the process with its own line and status instead. CALL
// "refused" first has the process refuse filters, as a kernel without them
// does.
#include "platform/decoder_confinement.h"
#include "platform/worker_thread.h"

#include <errno.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Probe {
    const char *call;
    FILE *file;         // the picture, as opened
    int picture;        // its descriptor
    int other;          // another file's, opened before confining
    int result;         // 0, or the errno value the call failed with
};

int outcome(bool done)
{
    return done ? 0 : errno;
}

void readInThread(void *argument)
{
    Probe *probe = static_cast<Probe *>(argument);
    char byte;
    probe->result = outcome(read(probe->picture, &byte, 1) == 1);
}

void makeCall(void *argument)
{
    Probe *probe = static_cast<Probe *>(argument);
    const char *call = probe->call;
    char byte = 0;
    if (!std::strcmp(call, "read")) {
        probe->result = outcome(read(probe->picture, &byte, 1) == 1);
    } else if (!std::strcmp(call, "seek_and_stat")) {
        struct stat about;
        probe->result = outcome(lseek(probe->picture, 0, SEEK_SET) == 0 &&
                                fstat(probe->picture, &about) == 0);
    } else if (!std::strcmp(call, "stdio")) {
        // The stream: its buffer is had on the first read.
        probe->result = outcome(std::fread(&byte, 1, 1, probe->file) == 1 &&
                                std::fseek(probe->file, 0, SEEK_SET) == 0);
    } else if (!std::strcmp(call, "write_stderr")) {
        probe->result = outcome(write(STDERR_FILENO, "", 0) == 0);
    } else if (!std::strcmp(call, "memory")) {
        void *block = mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        void *small = std::malloc(100);
        probe->result = outcome(block != MAP_FAILED && small &&
                                mprotect(block, 4096, PROT_READ) == 0 &&
                                munmap(block, 1 << 20) == 0);
        std::free(small);
    } else if (!std::strcmp(call, "thread")) {
        // A thread of its own, confined too, which reads the picture.
        Probe inner = {call, probe->file, probe->picture, probe->other, EINVAL};
        WorkerThread *thread = startThread(readInThread, &inner);
        joinThread(thread);
        probe->result = thread ? inner.result : EAGAIN;
    } else if (!std::strcmp(call, "open")) {
        probe->result = outcome(open("/dev/null", O_RDONLY) >= 0);
    } else if (!std::strcmp(call, "fopen")) {
        probe->result = outcome(std::fopen("/dev/null", "rb") != nullptr);
    } else if (!std::strcmp(call, "read_other")) {
        probe->result = outcome(read(probe->other, &byte, 1) == 1);
    } else if (!std::strcmp(call, "write_stdout")) {
        probe->result = outcome(write(STDOUT_FILENO, "", 0) == 0);
    } else if (!std::strcmp(call, "socket")) {
        probe->result = outcome(socket(AF_UNIX, SOCK_STREAM, 0) >= 0);
    } else if (!std::strcmp(call, "connect")) {
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        probe->result = outcome(connect(probe->other, reinterpret_cast<sockaddr *>(&address),
                                        sizeof address) == 0);
    } else if (!std::strcmp(call, "exec")) {
        char *const arguments[] = {const_cast<char *>("true"), nullptr};
        execv("/bin/true", arguments);
        probe->result = errno;
    } else if (!std::strcmp(call, "fork")) {
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        probe->result = outcome(child > 0 && waitpid(child, nullptr, 0) == child);
    } else if (!std::strcmp(call, "ptrace")) {
        probe->result = outcome(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0);
    } else if (!std::strcmp(call, "mmap_exec")) {
        probe->result = outcome(mmap(nullptr, 4096, PROT_READ | PROT_EXEC,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) != MAP_FAILED);
    } else if (!std::strcmp(call, "mprotect_exec")) {
        void *block = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
        probe->result = outcome(block != MAP_FAILED &&
                                mprotect(block, 4096, PROT_READ | PROT_EXEC) == 0);
    } else if (!std::strcmp(call, "refused")) {
        probe->result = 0;   // never called: the filter could not be had
        std::puts("called");
    } else {
        probe->result = EINVAL;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: confinement_probe CALL FILE\n", stderr);
        return 2;
    }
    FILE *picture = std::fopen(argv[2], "rb");
    const int other = open("/dev/zero", O_RDONLY);
    if (!picture || other < 0) {
        std::perror("confinement_probe");
        return 2;
    }
    Probe probe = {argv[1], picture, fileno(picture), other, EINVAL};
    if (!std::strcmp(argv[1], "refused")) {
        // A system that refuses filters: one of the process's own, over
        // every thread, that answers seccomp(2) and prctl(PR_SET_SECCOMP)
        // with ENOSYS, as a kernel without them does.
        scmp_filter_ctx outer = seccomp_init(SCMP_ACT_ALLOW);
        if (!outer || seccomp_rule_add(outer, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(seccomp), 0) != 0 ||
            seccomp_rule_add(outer, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(prctl), 1,
                             SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP, 0)) != 0 ||
            seccomp_attr_set(outer, SCMP_FLTATR_CTL_TSYNC, 1) != 0 || seccomp_load(outer) != 0) {
            std::fputs("confinement_probe: no outer filter\n", stderr);
            return 2;
        }
        seccomp_release(outer);
    }
    int reason = 0;
    if (!runConfined(fileno(picture), makeCall, &probe, &reason)) {
        std::printf("unconfined %s\n", std::strerror(reason));
        return 1;
    }
    if (probe.result == 0)
        std::printf("allowed\n");
    else
        std::printf("refused %s\n", strerrorname_np(probe.result));
    return 0;
}
