#include "platform/decoder_confinement.h"

#include "platform/worker_thread.h"

#include <seccomp.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMO_SANITIZER_RUNTIME 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMO_SANITIZER_RUNTIME 1
#endif
#if defined(VELMO_SANITIZER_RUNTIME)
#include <sanitizer/common_interface_defs.h>
#endif

// The si_code of a SIGSYS from a filter (linux/signal.h, which glibc's
// headers do not include).
#ifndef SYS_SECCOMP
#define SYS_SECCOMP 1
#endif

namespace {

// The architectures the lists are kept for.
enum : unsigned {
    X86_64 = 1u << 0,
    I386 = 1u << 1,
    ARM64 = 1u << 2,
    ALL = X86_64 | I386 | ARM64,
};

enum Condition {
    ANY,               // allowed whatever its arguments
    ON_PICTURE,        // allowed on the picture's descriptor (first argument)
    TERMINAL_QUERY,    // ioctl(picture, TCGETS), which stdio asks of a character device
    ON_STANDARD_ERROR, // allowed on descriptor 2
    NOT_EXECUTABLE,    // the protection (third argument) without PROT_EXEC
    THREAD_ONLY,       // clone with CLONE_THREAD: a thread, never a process
    OWN_PROCESS,       // tgkill within this process
    ABOUT_ITSELF,      // the first argument 0: sigaltstack(NULL, old), which
                       // longjmp's check asks, and sched_getaffinity(0),
                       // which malloc asks for its arena limit once /sys
                       // and /proc cannot be read
    FAILS_EPERM,       // refused with EPERM, so that the C library fails gently
    OPENS,             // open (flags in the second argument) and openat (in the
                       // third): FAILS_EPERM, but for the sanitizers' reports
    FAILS_ENOSYS,      // refused as unknown, so that glibc falls back (clone3 to clone)
};

struct CallRule {
    const char *name;
    unsigned architectures;
    Condition condition;
};

// Every call a confined thread may make; anything else traps. glibc 2.36
// implements fstat as newfstatat(fd, "", AT_EMPTY_PATH) on 64-bit systems
// and tries statx first on i386, whose 32-bit calls have 64-bit twins
// (mmap2, _llseek, fstat64, futex_time64, clock_gettime64).
const CallRule callRules[] = {
    // The picture.
    {"read", ALL, ON_PICTURE},
    {"lseek", ALL, ON_PICTURE},
    {"_llseek", I386, ON_PICTURE},
    {"fstat", X86_64 | ARM64, ON_PICTURE},
    {"newfstatat", X86_64 | ARM64, ON_PICTURE},
    {"fstat64", I386, ON_PICTURE},
    {"fstatat64", I386, ON_PICTURE},
    {"statx", I386, ON_PICTURE},
    {"ioctl", ALL, TERMINAL_QUERY},
    {"close", ALL, ON_PICTURE},
    // The C library's last words (malloc's checks, abort).
    {"write", ALL, ON_STANDARD_ERROR},
    {"writev", ALL, ON_STANDARD_ERROR},
    // Memory, never executable.
    {"brk", ALL, ANY},
    {"mmap", X86_64 | ARM64, NOT_EXECUTABLE},
    {"mmap2", I386, NOT_EXECUTABLE},
    {"mprotect", ALL, NOT_EXECUTABLE},
    {"munmap", ALL, ANY},
    {"mremap", ALL, ANY},
    {"madvise", ALL, ANY},
    // Waits and threads: the row pipe's, the resampler's column threads.
    {"futex", ALL, ANY},
    {"futex_time64", I386, ANY},
    {"clone", ALL, THREAD_ONLY},
    {"clone3", ALL, FAILS_ENOSYS},
    {"set_robust_list", ALL, ANY},
    {"rseq", ALL, ANY},
    {"rt_sigprocmask", ALL, ANY},
    {"rt_sigreturn", ALL, ANY},
    {"sigreturn", I386, ANY},
    {"sigaltstack", ALL, ABOUT_ITSELF},
    {"sched_getaffinity", ALL, ABOUT_ITSELF},
    {"gettid", ALL, ANY},
    {"getpid", ALL, ANY},
    {"tgkill", ALL, OWN_PROCESS},
    {"sched_yield", ALL, ANY},
    {"clock_gettime", ALL, ANY},
    {"clock_gettime64", I386, ANY},
    {"exit", ALL, ANY},
    {"exit_group", ALL, ANY},
    // Files fail, gently.
    {"open", X86_64 | I386, OPENS},
    {"openat", ALL, OPENS},
#if defined(VELMO_SANITIZER_RUNTIME)
    // What the sanitizers' runtimes ask on the threads they watch: each new
    // thread's stack and affinity (pthread_getattr_np of its own id) and its
    // alternate signal stack; and for a report made there, whether standard
    // error is a terminal, the pipes to the symbolizer (started beforehand,
    // unconfined) and the file libFuzzer keeps the input in (created for
    // writing, which OPENS allows here and nothing else).
    {"sched_getaffinity", ALL, ANY},
    {"sigaltstack", ALL, ANY},
    {"ioctl", ALL, ANY},
    {"read", ALL, ANY},
    {"write", ALL, ANY},
    {"writev", ALL, ANY},
    {"close", ALL, ANY},
    {"lseek", ALL, ANY},
    {"_llseek", I386, ANY},
    {"fstat", X86_64 | ARM64, ANY},
    {"newfstatat", X86_64 | ARM64, ANY},
    {"fstat64", I386, ANY},
    {"fstatat64", I386, ANY},
    {"statx", I386, ANY},
#endif
};

unsigned architectureBit(uint32_t architecture)
{
    switch (architecture) {
    case SCMP_ARCH_X86_64:
        return X86_64;
    case SCMP_ARCH_X86:
        return I386;
    case SCMP_ARCH_AARCH64:
        return ARM64;
    default:
        return 0;
    }
}

// Names for the SIGSYS handler, which may call neither malloc nor
// libseccomp: resolved once, before the first thread is confined.
const int namedCalls = 512;
const size_t nameRoom = 32;
char callNames[namedCalls][nameRoom];
pthread_once_t callNamesOnce = PTHREAD_ONCE_INIT;

void resolveCallNames(void)
{
    for (int number = 0; number < namedCalls; ++number) {
        char *name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
        if (name && std::strlen(name) < nameRoom)
            std::strcpy(callNames[number], name);
        std::free(name);
    }
}

// Appends `text` to `line` at `*at`, within `room`.
void appendText(char *line, size_t room, size_t *at, const char *text)
{
    for (; *text && *at + 1 < room; ++text)
        line[(*at)++] = *text;
}

void appendNumber(char *line, size_t room, size_t *at, long number)
{
    char digits[24];
    int count = 0;
    unsigned long value = number < 0 ? 0ul - (unsigned long)number : (unsigned long)number;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    if (number < 0 && *at + 1 < room)
        line[(*at)++] = '-';
    while (count > 0 && *at + 1 < room)
        line[(*at)++] = digits[--count];
}

// A forbidden call: one line naming it, and the documented status. Only
// async-signal-safe calls, all of them allowed on a confined thread.
void forbiddenCall(int signal, siginfo_t *info, void *)
{
    if (info->si_code != SYS_SECCOMP) {
        // A SIGSYS sent by someone: what it would have done without us.
        ::signal(signal, SIG_DFL);
        raise(signal);
        return;
    }
    char line[160];
    size_t at = 0;
    appendText(line, sizeof line, &at, "velmo: the picture's decoder made a forbidden system call: ");
    const int number = info->si_syscall;
    const bool named = info->si_arch == seccomp_arch_native() && number >= 0 &&
                       number < namedCalls && callNames[number][0] != '\0';
    appendText(line, sizeof line, &at, named ? callNames[number] : "unknown");
    appendText(line, sizeof line, &at, " (");
    appendNumber(line, sizeof line, &at, number);
    appendText(line, sizeof line, &at, ")\n");
    ssize_t written = write(STDERR_FILENO, line, at);
    (void)written;
    _exit(forbiddenCallStatus);
}

int addRule(scmp_filter_ctx filter, const CallRule &rule, int pictureDescriptor, pid_t process)
{
    const int call = seccomp_syscall_resolve_name(rule.name);
    if (call == __NR_SCMP_ERROR)
        return -EINVAL;
    const scmp_datum_t picture = scmp_datum_t(pictureDescriptor);
    switch (rule.condition) {
    case ANY:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    case ON_PICTURE:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, picture, 0));
    case TERMINAL_QUERY:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 2, SCMP_A0(SCMP_CMP_EQ, picture, 0),
                                SCMP_A1(SCMP_CMP_EQ, scmp_datum_t(TCGETS), 0));
    case ON_STANDARD_ERROR:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(STDERR_FILENO), 0));
    case NOT_EXECUTABLE:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t(PROT_EXEC), 0));
    case THREAD_ONLY:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                SCMP_A0(SCMP_CMP_MASKED_EQ, scmp_datum_t(CLONE_THREAD),
                                        scmp_datum_t(CLONE_THREAD)));
    case OWN_PROCESS:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                SCMP_A0(SCMP_CMP_EQ, scmp_datum_t(process), 0));
    case ABOUT_ITSELF:
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, 0, 0));
    case FAILS_EPERM:
        return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
    case OPENS: {
#if defined(VELMO_SANITIZER_RUNTIME)
        const unsigned flags = std::strcmp(rule.name, "open") == 0 ? 1 : 2;
        const scmp_datum_t creating = O_WRONLY | O_CREAT | O_TRUNC;
        const int allowed = seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1,
                                              SCMP_CMP(flags, SCMP_CMP_EQ, creating, 0));
        if (allowed != 0)
            return allowed;
        return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 1,
                                SCMP_CMP(flags, SCMP_CMP_NE, creating, 0));
#else
        return seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), call, 0);
#endif
    }
    case FAILS_ENOSYS:
        return seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), call, 0);
    }
    return -EINVAL;
}

#if defined(VELMO_SANITIZER_RUNTIME)
// The sanitizers start their symbolizer (a process of its own) for the
// first stack they print; a confined thread may not start it, so it is
// started here, before any thread is confined.
pthread_once_t symbolizerOnce = PTHREAD_ONCE_INIT;

void startSymbolizer(void)
{
    char place[256];
    __sanitizer_symbolize_pc(__builtin_return_address(0), "%p %F %L", place, sizeof place);
}
#endif

struct ConfinedRun {
    int pictureDescriptor;
    void (*run)(void *);
    void *argument;
    int reason;         // 0 once confined
};

void runConfinedThread(void *argument)
{
    ConfinedRun *confined = static_cast<ConfinedRun *>(argument);
    // Named, for ps and /proc, and inherited by the threads it starts.
    prctl(PR_SET_NAME, "velmo decoder", 0, 0, 0);
    if (confineDecodingThread(confined->pictureDescriptor, &confined->reason))
        confined->run(confined->argument);
}

} // namespace

bool confineDecodingThread(int pictureDescriptor, int *reason)
{
    pthread_once(&callNamesOnce, resolveCallNames);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = forbiddenCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0) {
        *reason = errno;
        return false;
    }
    // Traps for every call not listed, and for calls of another
    // architecture's convention (int 0x80 on x86-64).
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (!filter) {
        *reason = ENOMEM;
        return false;
    }
    int status = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP);
    // The kernel's own errno when it refuses the filter, not ECANCELED.
    if (status == 0)
        status = seccomp_attr_set(filter, SCMP_FLTATR_API_SYSRAWRC, 1);
    const unsigned native = architectureBit(seccomp_arch_native());
    const pid_t process = getpid();
    for (const CallRule &rule : callRules)
        if (status == 0 && (rule.architectures & native))
            status = addRule(filter, rule, pictureDescriptor, process);
    // Sets no_new_privs, then the filter, for this thread alone.
    if (status == 0)
        status = seccomp_load(filter);
    seccomp_release(filter);
    if (status != 0) {
        *reason = -status;
        return false;
    }
    *reason = 0;
    return true;
}

bool runConfined(int pictureDescriptor, void (*run)(void *argument), void *argument,
                 int *reason)
{
#if defined(VELMO_SANITIZER_RUNTIME)
    pthread_once(&symbolizerOnce, startSymbolizer);
#endif
    ConfinedRun confined = {pictureDescriptor, run, argument, EAGAIN};
    WorkerThread *thread = startThread(runConfinedThread, &confined);
    if (!thread) {
        *reason = EAGAIN;
        return false;
    }
    joinThread(thread);
    *reason = confined.reason;
    return confined.reason == 0;
}

const char *const *confinedCallNames(unsigned architecture)
{
    static const char *names[sizeof callRules / sizeof callRules[0] + 1];
    const unsigned bit = architectureBit(architecture == 0 ? seccomp_arch_native() : architecture);
    size_t count = 0;
    for (const CallRule &rule : callRules) {
        if (!(rule.architectures & bit))
            continue;
        bool listed = false;
        for (size_t i = 0; i < count; ++i)
            listed = listed || std::strcmp(names[i], rule.name) == 0;
        if (!listed)
            names[count++] = rule.name;
    }
    names[count] = nullptr;
    return names;
}
