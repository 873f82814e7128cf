// The viewer started as a user starts it, in a folder of the test's own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct ViewerRun {
    pid_t pid = -1;
    std::string folder;       // its working directory
    std::string stderrPath;   // where its standard error goes
    bool exited = false;
    int status = 0;           // waitpid's status once exited
};

// A new empty folder under the build tree's scratch space for tests, which a
// test run empties before its first test.
std::string makeScratchFolder(void);

// A new empty folder under `parent`, which is made if it is missing; empty
// if it cannot be made.
std::string makeScratchFolderUnder(const std::string &parent);

// Removes the folder and everything in it; true if it is gone.
bool removeFolder(const std::string &path);

// Writes bytes to a file; false if it cannot.
bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes);

// Starts the velmo binary with `args` as its whole argument vector (args[0]
// becomes its argv[0]) in `folder`, with DISPLAY set to `display`, or unset
// when `display` is null. Standard output is discarded; standard error goes
// to a file in the folder.
bool startViewer(ViewerRun *run, const std::vector<std::string> &args,
                 const std::string &folder, const char *display);

// The same for the viewer binary at `binary`, such as an installed copy.
bool startViewerBinary(ViewerRun *run, const std::string &binary,
                       const std::vector<std::string> &args, const std::string &folder,
                       const char *display);

// One change to the environment a program is started with: `name` set to
// `value`, or removed when `unset`.
struct EnvironmentSetting {
    std::string name;
    std::string value;
    bool unset = false;
};

// As startViewerBinary, for the viewer or another program of the tests,
// with the environment changed by `settings`, in their order, instead of
// DISPLAY alone.
bool startProgram(ViewerRun *run, const std::string &binary, const std::vector<std::string> &args,
                  const std::string &folder, const std::vector<EnvironmentSetting> &settings);

// As startProgram, with the descriptors in `closed` (0, 1 or 2) closed in
// the program instead of set up, as a launcher that closes them does.
bool startProgramWithClosedDescriptors(ViewerRun *run, const std::string &binary,
                                       const std::vector<std::string> &args,
                                       const std::string &folder,
                                       const std::vector<EnvironmentSetting> &settings,
                                       const std::vector<int> &closed);

// The CPU time, user and system, that the process `pid` has used so far,
// in seconds, from /proc; negative if it cannot be read.
double cpuSecondsOf(pid_t pid);

// Waits up to `seconds` for the viewer to end; true if it has.
bool waitForExit(ViewerRun *run, double seconds);

// Waits up to `seconds` for the child process `pid` to end; true, with its
// waitpid status, once it has been reaped.
bool waitForChild(pid_t pid, double seconds, int *status);

// Asks the child process `pid` to end with SIGTERM and, if it has not within
// `graceSeconds`, ends it with SIGKILL; it is reaped either way. Its status
// goes to `status` when that is not null.
void endChild(pid_t pid, double graceSeconds, int *status = nullptr);

// Ends the viewer if it still runs.
void stopViewer(ViewerRun *run);

// Everything the viewer has written on standard error so far.
std::string viewerStderr(const ViewerRun &run);

// What the process `pid` is doing, from /proc/PID/stat: whether it runs
// (and its state letter) or has ended, and the processor time it has used
// in user and system mode; for a failing test's message. Reaps nothing.
std::string describeProcess(pid_t pid);

// For a failing test's message: whether the viewer still runs, as
// describeProcess says, or how it ended, and its standard error so far.
// Reaps the viewer if it has ended.
std::string describeViewer(ViewerRun *run);

// The last `lines` lines of the file, or why it cannot be read.
std::string fileTail(const std::string &path, int lines);
