// Child processes of tests and benchmarks: waiting for one with a bound,
// ending one, and what /proc says about a process.
#pragma once

#include <sys/types.h>

#include <string>

// Waits up to `seconds` for the child process `pid` to end; true, with its
// waitpid status, once it has been reaped.
bool waitForChild(pid_t pid, double seconds, int *status);

// Waits up to `seconds` for the child process `pid` to end, without
// reaping it: /proc/PID/stat then still tells what it has used. True once
// it has ended.
bool waitForChildToEnd(pid_t pid, double seconds);

// Asks the child process `pid` to end with SIGTERM and, if it has not within
// `graceSeconds`, ends it with SIGKILL; it is reaped either way. Its status
// goes to `status` when that is not null.
void endChild(pid_t pid, double graceSeconds, int *status = nullptr);

// What /proc/PID/stat says of a process: its state letter (R, S, Z, ...)
// and the processor time it has used, in seconds.
struct ProcessStat {
    char state = '?';
    double userSeconds = 0, systemSeconds = 0;
};

// Reads /proc/PID/stat; false if there is no such process or the file
// cannot be read.
bool readProcessStat(pid_t pid, ProcessStat *stat);

// The CPU time, user and system, that the process `pid` has used so far,
// in seconds; negative if it cannot be read.
double cpuSecondsOf(pid_t pid);

// Whether the process's main thread is asleep in poll or ppoll on two
// descriptors or more, from /proc/PID/syscall: GLFW's wait for events (the
// display connection and its wake-up pipe), not Xlib's wait for one reply.
bool sleepsWaitingForEvents(pid_t pid);

// What the process `pid` is doing, from /proc/PID/stat: whether it runs
// (and its state letter) or has ended, and the processor time it has used
// in user and system mode; for a failing test's message. Reaps nothing.
std::string describeProcess(pid_t pid);

// The number on the "Key:   N kB" line of a /proc file such as
// /proc/PID/status or /proc/meminfo, in kilobytes; -1 if there is no such
// line.
long long procKilobytes(const std::string &path, const std::string &key);

// The same for the /proc/PID/status file of the process `pid`: "VmHWM"
// gives its peak resident memory, "VmSize" its address space.
long long statusKilobytes(pid_t pid, const std::string &key);

// Which OpenGL API the process `pid` (0: this process) made its context
// with, from the libraries mapped into it (/proc/PID/maps): "GLX" once
// Mesa's GLX driver is loaded (glvnd loads it with the first GLX call on a
// display), otherwise "EGL" once Mesa's EGL driver is, otherwise "" (none
// yet, or the process is gone).
std::string contextApiOfProcess(pid_t pid);

// The API the window layer is expected to take in this test's environment:
// "EGL", or "GLX" where the tests run with EGL refused
// (__EGL_VENDOR_LIBRARY_FILENAMES naming no vendor, as CTest sets it for the
// tests named glx:...).
std::string expectedContextApi(void);
