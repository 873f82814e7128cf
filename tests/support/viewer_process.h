// The viewer started as a user starts it, in a folder of the test's own, and
// other programs of the tests started the same way. Its users also get the
// files and processes helpers it builds on.
#pragma once

#include "tests/support/files.h"
#include "tests/support/processes.h"

#include <sys/types.h>

#include <string>
#include <vector>

// What the viewer says on standard error when its folder holds no
// velmo.png and it is given no picture.
inline const char withoutPictureErrors[] = "velmo: velmo.png: No such file or directory\nError\n";

struct ViewerRun {
    pid_t pid = -1;
    std::string folder;       // its working directory
    std::string stderrPath;   // where its standard error goes
    // Set before starting it: the file it reads as standard input, and the
    // one its standard output goes to (both /dev/null when empty).
    std::string stdinPath;
    std::string stdoutPath;
    bool exited = false;
    int status = 0;           // waitpid's status once exited
};

// Starts the velmo binary with `args` as its whole argument vector (args[0]
// becomes its argv[0]) in `folder`, with DISPLAY set to `display`, or unset
// when `display` is null. Standard input and output are /dev/null unless the
// run names files for them; standard error goes to a file in the folder.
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

// As startProgram, with standard error a pipe whose reading end is closed
// before the program starts, as in `program 2>&1 | true` once `true` has
// ended, and SIGPIPE at its default, as a shell leaves it. Nothing the
// program writes there is kept.
bool startProgramWithUnreadStandardError(ViewerRun *run, const std::string &binary,
                                         const std::vector<std::string> &args,
                                         const std::string &folder,
                                         const std::vector<EnvironmentSetting> &settings);

// Waits up to `seconds` for the viewer to end; true if it has.
bool waitForExit(ViewerRun *run, double seconds);

// Ends the viewer if it still runs.
void stopViewer(ViewerRun *run);

// Everything the viewer has written on standard error so far.
std::string viewerStderr(const ViewerRun &run);

// For a failing test's message: whether the viewer still runs, as
// describeProcess says, or how it ended, and its standard error so far.
// Reaps the viewer if it has ended.
std::string describeViewer(ViewerRun *run);
