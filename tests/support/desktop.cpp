#include "tests/support/desktop.h"

#include "tests/support/viewer_process.h"
#include "tests/support/xvfb_environment.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

typedef std::chrono::steady_clock Clock;

Clock::time_point after(double seconds)
{
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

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

// Writes the window manager's settings into its private HOME before it
// first starts. fluxbox's default style sets a wallpaper through fbsetbg,
// and where that fails (it does on a bare Xvfb) fbsetbg shows a centred
// xmessage a second or two later, which would then lie over part of the
// window under test; "background: unset" in the style overlay keeps fbsetbg
// from running at all.
bool prepareWindowManagerHome(const char *name, const std::string &home)
{
    if (std::string(name) != "fluxbox")
        return true;
    const std::string folder = home + "/.fluxbox";
    if (mkdir(folder.c_str(), 0755) != 0)
        return false;
    FILE *overlay = std::fopen((folder + "/overlay").c_str(), "w");
    if (!overlay)
        return false;
    const bool written = std::fputs("background: unset\n", overlay) >= 0;
    return std::fclose(overlay) == 0 && written;
}

// Starts the window manager with its own HOME and configuration folders and
// its output in a file there, so that it neither reads nor writes anything
// of the user's.
pid_t startWindowManager(const char *name, const char *display, const std::string &home)
{
    const std::string log = home + "/window-manager.log";
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    int quiet = open("/dev/null", O_RDWR);
    int output = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(quiet, 0);
    dup2(output >= 0 ? output : quiet, 1);
    dup2(output >= 0 ? output : quiet, 2);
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
        execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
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
    const Clock::time_point deadline = after(seconds);
    bool announced = false;
    do {
        announced = windowManagerCheckWindow(connection) != 0;
        int status = 0;
        if (announced)
            break;
        if (waitpid(*pid, &status, WNOHANG) == *pid) {
            *pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    closeTestConnection(connection);
    return announced;
}

bool waitForViewable(Display *display, XWindow window, bool viewable, double seconds)
{
    const Clock::time_point deadline = after(seconds);
    for (;;) {
        if (windowIsViewable(display, window) == viewable)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

bool startDesktop(Desktop *desktop, const char *windowManager, std::string *why)
{
    desktop->windowManager = windowManager;
    if (!windowManager) {
        desktop->display = testDisplay();
        return true;
    }
    if (!startXvfb(&desktop->server)) {
        *why = "Xvfb could not be started (Debian: xvfb)";
        return false;
    }
    desktop->display = desktop->server.display;
    desktop->home = makeScratchFolder();
    if (desktop->home.empty()) {
        *why = "no folder for the window manager's HOME";
        stopDesktop(desktop);
        return false;
    }
    if (!prepareWindowManagerHome(windowManager, desktop->home)) {
        *why = "the settings of " + std::string(windowManager) + " could not be written in " +
               desktop->home;
        stopDesktop(desktop);
        return false;
    }
    desktop->windowManagerPid = startWindowManager(windowManager, desktop->display,
                                                   desktop->home);
    if (desktop->windowManagerPid < 0 ||
        !waitForWindowManager(desktop->display, &desktop->windowManagerPid, 20.0)) {
        *why = std::string(windowManager) + " did not start (Debian: " + windowManager +
               "); its output is in " + desktop->home + "/window-manager.log";
        stopDesktop(desktop);
        return false;
    }
    return true;
}

void stopDesktop(Desktop *desktop)
{
    stopProcess(&desktop->windowManagerPid);
    stopXvfb(&desktop->server);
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
