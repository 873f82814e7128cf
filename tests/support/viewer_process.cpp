#include "tests/support/viewer_process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

// Starts the program with `errors` as its standard error and the
// descriptors in `closed` closed; takes `errors` over.
bool startWithStandardError(ViewerRun *run, const std::string &binary,
                            const std::vector<std::string> &args, const std::string &folder,
                            const std::vector<EnvironmentSetting> &settings,
                            const std::vector<int> &closed, int errors)
{
    const std::string inputPath = run->stdinPath.empty() ? "/dev/null" : run->stdinPath;
    const std::string outputPath = run->stdoutPath.empty() ? "/dev/null" : run->stdoutPath;
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A process group of its own, as the window managers have
        // (desktop.cpp): a test that stops the program must not have the
        // kernel hang it up when the test run's process group is orphaned.
        setpgid(0, 0);
        if (chdir(folder.c_str()) != 0)
            _exit(126);
        int input = open(inputPath.c_str(), O_RDONLY);
        int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (input < 0 || output < 0)
            _exit(126);
        dup2(input, 0);
        dup2(output, 1);
        dup2(errors, 2);
        for (int fd : closed)
            close(fd);
        for (const EnvironmentSetting &setting : settings) {
            if (setting.unset)
                unsetenv(setting.name.c_str());
            else
                setenv(setting.name.c_str(), setting.value.c_str(), 1);
        }
        signal(SIGPIPE, SIG_DFL);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(errors);
    run->pid = pid;
    return pid > 0;
}

} // namespace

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
    return startWithStandardError(run, binary, args, folder, settings, closed, errors);
}

bool startProgramWithUnreadStandardError(ViewerRun *run, const std::string &binary,
                                         const std::vector<std::string> &args,
                                         const std::string &folder,
                                         const std::vector<EnvironmentSetting> &settings)
{
    run->folder = folder;
    run->stderrPath = folder + "/.stderr";   // stays empty
    run->exited = false;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    close(ends[0]);
    return startWithStandardError(run, binary, args, folder, settings, {}, ends[1]);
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

void stopViewer(ViewerRun *run)
{
    if (run->pid > 0 && !run->exited) {
        kill(run->pid, SIGKILL);
        waitForExit(run, 5.0);
    }
}

std::string viewerStderr(const ViewerRun &run)
{
    std::string text;
    readWholeFile(run.stderrPath, &text);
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
