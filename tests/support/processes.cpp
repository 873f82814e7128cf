#include "tests/support/processes.h"

#include "tests/support/deadline.h"
#include "tests/support/files.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

bool waitForChild(pid_t pid, double seconds, int *status)
{
    return waitUntil(seconds, std::chrono::milliseconds(10),
                     [&] { return waitpid(pid, status, WNOHANG) == pid; });
}

bool waitForChildToEnd(pid_t pid, double seconds)
{
    return waitUntil(seconds, std::chrono::milliseconds(10), [&] {
        siginfo_t info = {};
        return waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0 &&
               info.si_pid == pid;
    });
}

void endChild(pid_t pid, double graceSeconds, int *status)
{
    int ended = 0;
    if (!status)
        status = &ended;
    kill(pid, SIGTERM);
    if (!waitForChild(pid, graceSeconds, status)) {
        kill(pid, SIGKILL);
        waitpid(pid, status, 0);
    }
}

namespace {

// Parses the text of a /proc/PID/stat file.
bool parseProcessStat(const std::string &text, ProcessStat *stat)
{
    // pid (comm) state ppid ... with utime and stime the 14th and 15th
    // fields, in clock ticks; comm may hold spaces and parentheses, so count
    // from the last ')'.
    const size_t afterName = text.rfind(')');
    unsigned long long user = 0, system = 0;
    if (afterName == std::string::npos ||
        std::sscanf(text.c_str() + afterName + 1,
                    " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &stat->state, &user,
                    &system) != 3)
        return false;
    const double tick = double(sysconf(_SC_CLK_TCK));
    stat->userSeconds = double(user) / tick;
    stat->systemSeconds = double(system) / tick;
    return true;
}

std::string statPath(pid_t pid)
{
    return "/proc/" + std::to_string(pid) + "/stat";
}

} // namespace

bool readProcessStat(pid_t pid, ProcessStat *stat)
{
    std::string text;
    return pid > 0 && readWholeFile(statPath(pid), &text) && parseProcessStat(text, stat);
}

double cpuSecondsOf(pid_t pid)
{
    ProcessStat stat;
    if (!readProcessStat(pid, &stat))
        return -1.0;
    return stat.userSeconds + stat.systemSeconds;
}

bool sleepsWaitingForEvents(pid_t pid)
{
    ProcessStat stat;
    std::string text;
    long number = -1;
    unsigned long long descriptors = 0, count = 0;
    if (!readProcessStat(pid, &stat) || stat.state != 'S' ||
        !readWholeFile("/proc/" + std::to_string(pid) + "/syscall", &text) ||
        std::sscanf(text.c_str(), "%ld %llx %llx", &number, &descriptors, &count) != 3)
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return count >= 2;
#endif
    return number == SYS_ppoll && count >= 2;
}

std::string describeProcess(pid_t pid)
{
    std::string text;
    if (pid <= 0 || !readWholeFile(statPath(pid), &text))
        return "process " + std::to_string(pid) + " is gone";
    ProcessStat stat;
    if (!parseProcessStat(text, &stat))
        return "process " + std::to_string(pid) + ": unreadable " + statPath(pid);
    char line[160];
    std::snprintf(line, sizeof line,
                  "process %d %s (state %c), %.2f s of CPU (%.2f user, %.2f system)", int(pid),
                  stat.state == 'Z' || stat.state == 'X' ? "has ended" : "is running", stat.state,
                  stat.userSeconds + stat.systemSeconds, stat.userSeconds, stat.systemSeconds);
    return line;
}

long long procKilobytes(const std::string &path, const std::string &key)
{
    std::string text;
    if (!readWholeFile(path, &text))
        return -1;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (line.compare(0, key.size() + 1, key + ":") == 0)
            return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

long long statusKilobytes(pid_t pid, const std::string &key)
{
    return procKilobytes("/proc/" + std::to_string(pid) + "/status", key);
}

std::string contextApiOfProcess(pid_t pid)
{
    std::string maps;
    if (!readWholeFile(pid == 0 ? std::string("/proc/self/maps")
                                : "/proc/" + std::to_string(pid) + "/maps",
                       &maps))
        return "";
    if (maps.find("/libGLX_mesa.so") != std::string::npos)
        return "GLX";
    if (maps.find("/libEGL_mesa.so") != std::string::npos)
        return "EGL";
    return "";
}

std::string expectedContextApi(void)
{
    return std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES") ? "GLX" : "EGL";
}
