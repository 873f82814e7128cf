#include "tests/support/weston_server.h"

#include "tests/support/deadline.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The desktop shell as plain as it gets: no panel, no wallpaper, no
// animations, no lock screen, no on-screen keyboard.
const char westonConfig[] =
    "[core]\n"
    "idle-time=0\n"
    "\n"
    "[shell]\n"
    "background-color=0xff000000\n"
    "panel-position=none\n"
    "locking=false\n"
    "animation=none\n"
    "close-animation=none\n"
    "startup-animation=none\n"
    "\n"
    "[input-method]\n"
    "path=\n";

// Sets what a child process of the server needs to find it, and a home of
// its own.
void setServerEnvironment(const WestonServer &server)
{
    setenv("HOME", server.folder.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (server.folder + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (server.folder + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", server.runtimeDir.c_str(), 1);
    setenv("WAYLAND_DISPLAY", server.socket.c_str(), 1);
    unsetenv("DISPLAY");
}

bool acceptsClients(const WestonServer &server)
{
    const std::string path = server.runtimeDir + "/" + server.socket;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The one PNG file in a folder, or "" if there is none.
std::string pngIn(const std::string &folder)
{
    std::string found;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return found;
    while (dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0)
            found = folder + "/" + name;
    }
    closedir(dir);
    return found;
}

} // namespace

bool startWeston(WestonServer *server, int scale, std::string *log)
{
    server->pid = -1;
    server->scale = scale;
    server->folder = makeScratchFolder();
    server->runtimeDir = server->folder + "/runtime";
    server->socket = "wayland-velmo-test";
    log->clear();
    if (server->folder.empty() || mkdir(server->runtimeDir.c_str(), 0700) != 0)
        return false;
    const std::string config = server->folder + "/weston.ini";
    if (!writeBytes(config, Bytes(westonConfig, westonConfig + sizeof westonConfig - 1)))
        return false;
    const std::string logPath = server->folder + "/weston.log";
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0)
        return false;

    const std::string configOption = "--config=" + config;
    const std::string socketOption = "--socket=" + server->socket;
    const std::string scaleOption = "--scale=" + std::to_string(scale);
    // weston's shell and other clients outlive it for a moment; as their
    // subreaper this process can wait for them (see stopWeston).
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own, so that its shell and other clients
        // can be ended with it.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(logFd, 1);
        dup2(logFd, 2);
        setServerEnvironment(*server);
        unsetenv("WAYLAND_DISPLAY");   // weston sets it for its own clients
        execlp("weston", "weston", configOption.c_str(), "--backend=headless-backend.so",
               "--use-gl", "--debug", socketOption.c_str(), "--width=1024", "--height=768",
               scaleOption.c_str(), "--idle-time=0", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(logFd);
    if (pid < 0)
        return false;
    server->pid = pid;

    bool ended = false;
    const bool accepts = waitUntil(30.0, std::chrono::milliseconds(20), [&] {
        int status = 0;
        ended = waitpid(pid, &status, WNOHANG) == pid;
        return ended || acceptsClients(*server);
    });
    if (ended) {
        server->pid = -1;
        *log = westonLog(*server);
        return false;
    }
    if (!accepts) {
        *log = westonLog(*server);
        stopWeston(server);
        return false;
    }
    return true;
}

void stopWeston(WestonServer *server)
{
    if (server->pid > 0) {
        endChild(server->pid, 10.0);
        // Whatever of its group is left: the shell and the clients it
        // launched, which are this process's children now.
        const pid_t group = server->pid;
        auto noneLeft = [group] {   // reaps those that have ended
            int status = 0;
            pid_t ended;
            while ((ended = waitpid(-group, &status, WNOHANG)) > 0) {
            }
            return ended < 0;
        };
        kill(-group, SIGTERM);
        if (!waitUntil(10.0, std::chrono::milliseconds(10), noneLeft)) {
            kill(-group, SIGKILL);
            int status = 0;
            pid_t ended;
            do
                ended = waitpid(-group, &status, 0);
            while (ended > 0 || (ended < 0 && errno == EINTR));
        }
    }
    server->pid = -1;
}

std::string westonLog(const WestonServer &server)
{
    std::string text;
    readWholeFile(server.folder + "/weston.log", &text);
    return text;
}

Screenshot takeWestonScreenshot(const WestonServer &server)
{
    Screenshot shot;
    if (server.pid <= 0)
        return shot;
    // weston-screenshooter writes its file, named after the time, into its
    // working directory: one folder for each screenshot.
    const std::string folder = makeScratchFolder();
    if (folder.empty())
        return shot;
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        setServerEnvironment(server);
        execlp("weston-screenshooter", "weston-screenshooter", static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && !waitForChild(pid, 20.0, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    const std::string path = pngIn(folder);
    if (pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !path.empty())
        readScreenshotPng(path, &shot);
    if (!path.empty())
        unlink(path.c_str());
    rmdir(folder.c_str());
    return shot;
}
