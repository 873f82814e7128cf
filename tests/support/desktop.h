// The display a viewer test runs on: the test program's bare Xvfb, or a
// private Xvfb of the test's own under a real window manager.
#pragma once

#include "tests/support/x_client.h"
#include "tests/support/xvfb_server.h"

#include <sys/types.h>

#include <string>

struct Desktop {
    const char *windowManager = nullptr;   // "openbox", "fluxbox", "icewm"; null: none
    XvfbServer server = {-1, -1, ""};      // started only under a window manager
    pid_t windowManagerPid = -1;
    std::string home;                      // the window manager's private HOME
    std::string windowManagerLog;          // its standard output and error
    const char *display = nullptr;         // for DISPLAY
};

// With `windowManager` null, the desktop is the test program's own Xvfb (see
// installXvfbEnvironment). Otherwise it starts a new Xvfb and that window
// manager on it, with HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_DATA_HOME
// in a new folder under the build tree's scratch space and its output in a
// new file under build/test-logs/<test>/, which no test run empties; waits
// until the window manager has announced itself (_NET_SUPPORTING_WM_CHECK)
// and then until its event loop serves (see roundTripThroughWindowManager),
// so that a window mapped from then on is managed. False, with everything
// started so far stopped again and the log kept, if either cannot be
// started or the window manager does not serve within 20 s; the reason, and
// what was alive then, is in `why`.
bool startDesktop(Desktop *desktop, const char *windowManager, std::string *why);

// Stops the window manager and its Xvfb and waits for both. Stopping the
// server with it matters: a window manager that is ended leaves its marker on
// the root window, and GLFW 3.3 aborts on such a display. The window
// manager's log is removed unless the running test has failed. Accepts a
// desktop that never started.
void stopDesktop(Desktop *desktop);

// A round trip through the desktop's window manager, as
// roundTripThroughWindowManager does, on a connection of its own; true at
// once on a bare display. False if the window manager has not answered
// within `seconds`; the reason, and what was alive then, is in `why`.
bool windowManagerServes(const Desktop &desktop, double seconds, std::string *why);

// For a failing test's message: the desktop's Xvfb and window manager,
// whether each still runs and the processor time it has used, and where the
// window manager's log is with its last lines.
std::string describeDesktop(const Desktop &desktop);

// What the window manager of the desktop does when the user clicks the
// close button: under a window manager the request goes to it as a pager
// sends it (_NET_CLOSE_WINDOW), and it sends WM_DELETE_WINDOW on; on a bare
// display the test sends WM_DELETE_WINDOW itself.
void closeFromDesktop(const Desktop &desktop, Display *display, XWindow window);

// Iconifies the window as the user does from its title bar: through the
// window manager (WM_CHANGE_STATE), or on a bare display by unmapping it,
// which is what iconifying does to the client. Waits up to `seconds` until
// the window is no longer viewable; false if it still is.
bool iconifyFromDesktop(const Desktop &desktop, Display *display, XWindow window,
                        double seconds);

// Restores an iconified window as a task bar does (a map request, which a
// window manager turns into de-iconifying) and waits up to `seconds` until it
// is viewable again; false if it is not.
bool restoreFromDesktop(Display *display, XWindow window, double seconds);
