#include "tests/support/xvfb_server.h"

#include "tests/support/viewer_process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Reads the display number Xvfb writes on -displayfd once it is ready.
bool readDisplayNumber(int fd, int *number)
{
    char text[32] = {0};
    size_t length = 0;
    while (length < sizeof text - 1) {
        pollfd waiting = {fd, POLLIN, 0};
        if (poll(&waiting, 1, 20000) <= 0)
            return false;
        ssize_t got = read(fd, text + length, sizeof text - 1 - length);
        if (got <= 0)
            return false;
        length += size_t(got);
        if (std::memchr(text, '\n', length))
            break;
    }
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || value < 0)
        return false;
    *number = int(value);
    return true;
}

} // namespace

bool startXvfb(XvfbServer *server)
{
    return startXvfbWithArguments(server, {});
}

bool startXvfbWithArguments(XvfbServer *server, const std::vector<std::string> &extra)
{
    server->pid = -1;
    server->displayNumber = -1;
    server->display[0] = '\0';

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return false;
    char fd[16];
    std::snprintf(fd, sizeof fd, "%d", ready[1]);
    std::vector<const char *> argv = {"Xvfb", "-displayfd", fd, "-screen", "0", "1280x1024x24",
                                      "-nolisten", "tcp", "-noreset", "+extension", "GLX"};
    for (const std::string &argument : extra)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 1);
        dup2(quiet, 2);
        fcntl(ready[1], F_SETFD, 0);
        execvp("Xvfb", const_cast<char *const *>(argv.data()));
        _exit(127);
    }
    close(ready[1]);
    int number = -1;
    bool started = readDisplayNumber(ready[0], &number);
    close(ready[0]);
    server->pid = pid;
    if (!started) {
        stopXvfb(server);
        return false;
    }
    server->displayNumber = number;
    std::snprintf(server->display, sizeof server->display, ":%d", number);
    return true;
}

void stopXvfb(XvfbServer *server)
{
    // Xvfb ends within milliseconds of SIGTERM; one that is stopped or stuck
    // is killed after a grace period rather than waited for without end.
    if (server->pid > 0)
        endChild(server->pid, 5.0);
    server->pid = -1;
}
