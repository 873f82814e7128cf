#include "tests/support/desktop.h"

#include "tests/support/case_name.h"
#include "tests/support/deadline.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"
#include "tests/support/xvfb_environment.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Asks the process to end, and ends it when it has not within a second: now
// and then fluxbox sits on SIGTERM for good, and its display goes next
// anyway.
void stopProcess(pid_t *pid)
{
    if (*pid <= 0)
        return;
    endChild(*pid, 1.0);
    *pid = -1;
}

// Makes `folder` in the window manager's HOME and writes `text` into the
// file `name` there.
bool writeSettings(const std::string &folder, const char *name, const std::string &text)
{
    return mkdir(folder.c_str(), 0755) == 0 &&
           writeBytes(folder + "/" + name, Bytes(text.begin(), text.end()));
}

// Writes the window manager's settings into its private HOME before it
// first starts, so that it opens no window of its own. fluxbox's default
// style sets a wallpaper through fbsetbg, and where that fails (it does on a
// bare Xvfb) fbsetbg shows a centred xmessage a second or two later, which
// would then lie over part of the window under test; "background: unset" in
// the style overlay keeps fbsetbg from running at all. icewm shows a task
// bar along the bottom edge, a managed window of its own; ShowTaskBar=0
// leaves it out.
bool prepareWindowManagerHome(const char *name, const std::string &home)
{
    const std::string wm = name;
    if (wm == "fluxbox")
        return writeSettings(home + "/.fluxbox", "overlay", "background: unset\n");
    if (wm == "icewm")
        return writeSettings(home + "/.icewm", "preferences", "ShowTaskBar=0\n");
    return true;
}

// A new file for the window manager's output in a folder named after the
// running test under the logs folder; its descriptor, or -1.
int openWindowManagerLog(const char *name, std::string *path)
{
    const std::string folder = std::string(VELMO_TEST_LOGS) + "/" + runningTestFileName();
    mkdir(VELMO_TEST_LOGS, 0755);
    mkdir(folder.c_str(), 0755);
    std::string pattern = folder + "/" + name + "-XXXXXX.log";
    const int fd = mkostemps(&pattern[0], 4, O_CLOEXEC);
    if (fd >= 0) {
        fchmod(fd, 0644);
        *path = pattern;
    }
    return fd;
}

// Starts the window manager with its own HOME and configuration folders and
// its output in `log`, so that it neither reads nor writes anything of the
// user's. openbox logs every window it manages with --debug, which tells
// after a failure whether it saw the viewer's.
pid_t startWindowManager(const char *name, const char *display, const std::string &home,
                         int log)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A process group of its own, whose one link outside is this test
    // program: tests stop the window manager (SIGSTOP), and a stopped
    // process in a process group that is or becomes orphaned (the test run
    // started in the background of a shell that has ended, say) gets SIGHUP
    // from the kernel whenever another member of the group ends.
    setpgid(0, 0);
    int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, 0);
    dup2(log, 1);
    dup2(log, 2);
    setenv("DISPLAY", display, 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("SESSION_MANAGER");
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("WAYLAND_DISPLAY");
    if (std::string(name) == "openbox")
        execlp("openbox", "openbox", "--sm-disable", "--debug", static_cast<char *>(nullptr));
    else
        execlp(name, name, static_cast<char *>(nullptr));
    _exit(127);
}

// Waits until a window manager announces itself on the display, or the one
// started ends.
bool waitForWindowManager(const char *display, pid_t *pid, double seconds)
{
    Display *connection = openTestConnectionTo(display);
    if (!connection)
        return false;
    bool announced = false;
    waitUntil(seconds, std::chrono::milliseconds(10), [&] {
        announced = windowManagerCheckWindow(connection) != 0;
        int status = 0;
        if (!announced && waitpid(*pid, &status, WNOHANG) == *pid)
            *pid = -1;
        return announced || *pid < 0;
    });
    closeTestConnection(connection);
    return announced;
}

bool waitForViewable(Display *display, XWindow window, bool viewable, double seconds)
{
    return waitUntil(seconds, std::chrono::milliseconds(10),
                     [&] { return windowIsViewable(display, window) == viewable; });
}

void stopProcesses(Desktop *desktop)
{
    stopProcess(&desktop->windowManagerPid);
    stopXvfb(&desktop->server);
}

// Stops what has been started and says why, keeping the log.
bool failToStart(Desktop *desktop, const std::string &reason, std::string *why)
{
    *why = reason;
    stopProcesses(desktop);
    return false;
}

} // namespace

bool startDesktop(Desktop *desktop, const char *windowManager, std::string *why)
{
    desktop->windowManager = windowManager;
    if (!windowManager) {
        desktop->display = testDisplay();
        return true;
    }
    const std::string name = windowManager;
    if (!startXvfb(&desktop->server))
        return failToStart(desktop, "Xvfb could not be started (Debian: xvfb)", why);
    desktop->display = desktop->server.display;
    desktop->home = makeScratchFolder();
    if (desktop->home.empty())
        return failToStart(desktop, "no folder for the window manager's HOME", why);
    if (!prepareWindowManagerHome(windowManager, desktop->home))
        return failToStart(desktop, "the settings of " + name + " could not be written in " +
                                        desktop->home, why);
    const int log = openWindowManagerLog(windowManager, &desktop->windowManagerLog);
    if (log < 0)
        return failToStart(desktop, "no file for the log of " + name + " under " VELMO_TEST_LOGS,
                           why);
    desktop->windowManagerPid = startWindowManager(windowManager, desktop->display,
                                                   desktop->home, log);
    close(log);
    if (desktop->windowManagerPid < 0 ||
        !waitForWindowManager(desktop->display, &desktop->windowManagerPid, 20.0))
        return failToStart(desktop, name + " did not start (Debian: " + name + "); " +
                                        describeDesktop(*desktop), why);
    std::string unserved;
    if (!windowManagerServes(*desktop, 20.0, &unserved))
        return failToStart(desktop, name + " announced itself, but its event loop does not "
                                    "serve: " + unserved, why);
    return true;
}

void stopDesktop(Desktop *desktop)
{
    stopProcesses(desktop);
    if (!desktop->windowManagerLog.empty() && !::testing::Test::HasFailure())
        unlink(desktop->windowManagerLog.c_str());
}

bool windowManagerServes(const Desktop &desktop, double seconds, std::string *why)
{
    if (!desktop.windowManager)
        return true;
    Display *connection = openTestConnectionTo(desktop.display);
    if (!connection) {
        *why = "the desktop's X server is not reachable; " + describeDesktop(desktop);
        return false;
    }
    std::string step;
    const bool served = roundTripThroughWindowManager(connection, seconds, &step);
    closeTestConnection(connection);
    if (!served)
        *why = step + "; " + describeDesktop(desktop);
    return served;
}

std::string describeDesktop(const Desktop &desktop)
{
    const std::string display = desktop.display ? desktop.display : "(none)";
    if (!desktop.windowManager)
        return "the desktop is the test program's Xvfb " + display + ", without a window manager";
    const std::string name = desktop.windowManager;
    std::string text = "Xvfb " + display + ": " +
                       (desktop.server.pid > 0 ? describeProcess(desktop.server.pid)
                                               : std::string("not running"));
    text += "; " + name + ": " +
            (desktop.windowManagerPid > 0 ? describeProcess(desktop.windowManagerPid)
                                          : std::string("not running"));
    if (desktop.windowManagerLog.empty())
        return text + "; no log of " + name;
    return text + "; the log of " + name + " is " + desktop.windowManagerLog +
           ", its last lines:\n" + fileTail(desktop.windowManagerLog, 20);
}

void closeFromDesktop(const Desktop &desktop, Display *display, XWindow window)
{
    if (desktop.windowManager)
        requestCloseThroughWindowManager(display, window);
    else
        requestClose(display, window);
}

bool iconifyFromDesktop(const Desktop &desktop, Display *display, XWindow window,
                        double seconds)
{
    if (desktop.windowManager)
        requestIconify(display, window);
    else
        unmapWindow(display, window);
    return waitForViewable(display, window, false, seconds);
}

bool restoreFromDesktop(Display *display, XWindow window, double seconds)
{
    mapWindow(display, window);
    return waitForViewable(display, window, true, seconds);
}
