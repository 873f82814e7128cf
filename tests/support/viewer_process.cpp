#include "tests/support/viewer_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string makeScratchFolder(void)
{
    return makeScratchFolderUnder(VELMO_TEST_SCRATCH);
}

std::string makeScratchFolderUnder(const std::string &parent)
{
    mkdir(parent.c_str(), 0755);
    std::string pattern = parent + "/run-XXXXXX";
    if (!mkdtemp(&pattern[0]))
        return "";
    return pattern;
}

bool removeFolder(const std::string &path)
{
    std::error_code failure;
    std::filesystem::remove_all(path, failure);
    return !failure;
}

bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool startViewer(ViewerRun *run, const std::vector<std::string> &args,
                 const std::string &folder, const char *display)
{
    return startViewerBinary(run, VELMO_BINARY, args, folder, display);
}

bool startViewerBinary(ViewerRun *run, const std::string &binary,
                       const std::vector<std::string> &args, const std::string &folder,
                       const char *display)
{
    std::vector<EnvironmentSetting> settings;
    if (display)
        settings.push_back({"DISPLAY", display});
    else
        settings.push_back({"DISPLAY", "", true});
    settings.push_back({"WAYLAND_DISPLAY", "", true});
    return startProgram(run, binary, args, folder, settings);
}

bool startProgram(ViewerRun *run, const std::string &binary, const std::vector<std::string> &args,
                  const std::string &folder, const std::vector<EnvironmentSetting> &settings)
{
    return startProgramWithClosedDescriptors(run, binary, args, folder, settings, {});
}

bool startProgramWithClosedDescriptors(ViewerRun *run, const std::string &binary,
                                       const std::vector<std::string> &args,
                                       const std::string &folder,
                                       const std::vector<EnvironmentSetting> &settings,
                                       const std::vector<int> &closed)
{
    run->folder = folder;
    run->stderrPath = folder + "/.stderr";
    run->exited = false;
    int errors = open(run->stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors < 0)
        return false;
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(errors, 2);
        for (int fd : closed)
            close(fd);
        for (const EnvironmentSetting &setting : settings) {
            if (setting.unset)
                unsetenv(setting.name.c_str());
            else
                setenv(setting.name.c_str(), setting.value.c_str(), 1);
        }
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(errors);
    run->pid = pid;
    return pid > 0;
}

double cpuSecondsOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    // The command name, in parentheses, may hold spaces; the fields after
    // it start with the state (field 3), and user and system time are
    // fields 14 and 15, in clock ticks.
    const size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return -1.0;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int number = 3; number <= 13; ++number)
        fields >> field;
    if (!(fields >> user >> system))
        return -1.0;
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

bool waitForExit(ViewerRun *run, double seconds)
{
    if (run->exited)
        return true;
    if (run->pid <= 0)
        return false;
    run->exited = waitForChild(run->pid, seconds, &run->status);
    return run->exited;
}

bool waitForChild(pid_t pid, double seconds, int *status)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(seconds);
    do {
        if (waitpid(pid, status, WNOHANG) == pid)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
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

void stopViewer(ViewerRun *run)
{
    if (run->pid > 0 && !run->exited) {
        kill(run->pid, SIGKILL);
        waitForExit(run, 5.0);
    }
}

std::string viewerStderr(const ViewerRun &run)
{
    std::ifstream file(run.stderrPath, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

namespace {

bool readWholeFile(const std::string &path, std::string *text)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream read;
    read << file.rdbuf();
    *text = read.str();
    return true;
}

} // namespace

std::string describeProcess(pid_t pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::string stat;
    if (pid <= 0 || !readWholeFile(path, &stat))
        return "process " + std::to_string(pid) + " is gone";
    // pid (comm) state ppid ... with utime and stime the 14th and 15th
    // fields; comm may hold spaces and parentheses, so count from the last
    // ')'.
    const size_t afterName = stat.rfind(')');
    char state = '?';
    unsigned long long user = 0, system = 0;
    if (afterName == std::string::npos ||
        std::sscanf(stat.c_str() + afterName + 1,
                    " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user,
                    &system) != 3)
        return "process " + std::to_string(pid) + ": unreadable " + path;
    const double tick = double(sysconf(_SC_CLK_TCK));
    char text[160];
    std::snprintf(text, sizeof text, "process %d %s (state %c), %.2f s of CPU (%.2f user, %.2f system)",
                  int(pid), state == 'Z' || state == 'X' ? "has ended" : "is running", state,
                  double(user + system) / tick, double(user) / tick, double(system) / tick);
    return text;
}

std::string describeViewer(ViewerRun *run)
{
    std::string text;
    if (run->pid <= 0)
        text = "the viewer was not started";
    else if (!run->exited && !waitForExit(run, 0.0))
        text = "the viewer runs: " + describeProcess(run->pid);
    else if (WIFEXITED(run->status))
        text = "the viewer ended with status " + std::to_string(WEXITSTATUS(run->status));
    else if (WIFSIGNALED(run->status))
        text = "the viewer was ended by signal " + std::to_string(WTERMSIG(run->status)) +
               " (" + strsignal(WTERMSIG(run->status)) + ")";
    else
        text = "the viewer ended with wait status " + std::to_string(run->status);
    return text + "; its standard error: \"" + viewerStderr(*run) + "\"";
}

std::string fileTail(const std::string &path, int lines)
{
    std::string text;
    if (!readWholeFile(path, &text))
        return "(" + path + " cannot be read)";
    if (text.empty())
        return "(empty)";
    size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n')
        --start;
    for (int found = 0; start > 0; --start)
        if (text[start - 1] == '\n' && ++found == lines)
            break;
    return text.substr(start);
}
