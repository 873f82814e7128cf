// One interface over the displays the viewer's tests run it on: the test
// program's bare Xvfb, a private Xvfb under a window manager (Desktop), or a
// private headless weston (WestonServer). A test picks its display with one
// record and then starts it, starts the viewer with its environment, finds
// the viewer's client area on the screen or output and takes screenshots
// the same way on each; what only one window system can do (key presses,
// close requests, titles, placement) stays with the X11 and Wayland tests.
#pragma once

#include "tests/support/desktop.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/weston_probes.h"
#include "tests/support/weston_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

enum class DisplayKind {
    bareXvfb,         // the test program's own Xvfb, no window manager
    windowManager,    // a private Xvfb under `windowManager`
    headlessWeston,   // a private headless weston at output scale `scale`
};

// Which display a case runs on, as a table entry: `what` names the case.
struct DisplayCase {
    const char *what;
    DisplayKind kind;
    const char *windowManager;   // under DisplayKind::windowManager: "openbox", ...
    int scale;                   // under DisplayKind::headlessWeston: 1 or 2
};

struct DisplayEnvironment {
    DisplayCase which = {"", DisplayKind::bareXvfb, nullptr, 1};
    Desktop desktop;                 // X11
    Display *connection = nullptr;   // the test's own connection to that X server
    XWindow window = 0;              // the viewer's, once findViewerWindow has found it
    WestonServer weston;             // Wayland
    bool started = false;
};

// Starts the display `which` names: a desktop as startDesktop does, and the
// test's connection to it, or a weston as startWeston does. False, with
// everything started so far stopped again, if it cannot; the reason is in
// `why`.
bool startDisplay(DisplayEnvironment *environment, const DisplayCase &which, std::string *why);

// Closes the connection and stops what startDisplay started, waiting for
// each server. Accepts an environment that never started.
void stopDisplay(DisplayEnvironment *environment);

// What the viewer's environment must change to run on the display: DISPLAY,
// with WAYLAND_DISPLAY unset, on X11; WAYLAND_DISPLAY, XDG_RUNTIME_DIR, HOME
// and Debian's Wayland build of GLFW first on LD_LIBRARY_PATH, with DISPLAY
// unset, on weston.
std::vector<EnvironmentSetting> environmentFor(const DisplayEnvironment &environment);

// Whether keys can be pressed on the display: X11 has XTest, weston's
// headless backend has no input device at all.
bool displayTakesKeys(const DisplayEnvironment &environment);

// The whole screen (X11's root window) or output (weston's, in device
// pixels); empty if none could be taken.
Screenshot takeDisplayScreenshot(const DisplayEnvironment &environment);

// The client area of the window of the viewer `run` on `shot`, a screenshot
// taken just before: on X11 the window of the process, found once (within
// 20 s) and then kept, its client area's position on the root window; on
// weston, which places the window where it likes and under GLFW's frame,
// the area found on the screenshot by its corners of the background colour
// (findClientArea). False, saying why, when there is none.
bool findViewerWindow(DisplayEnvironment *environment, ViewerRun *run, const Screenshot &shot,
                      ClientArea *area, std::string *why);

// Takes screenshots until the viewer's client area is `width` x `height`
// and every probe matches on it, or `seconds` pass. On failure it says what
// it found, keeps the last screenshot, and names what was alive.
::testing::AssertionResult waitForViewerProbes(DisplayEnvironment *environment, ViewerRun *run,
                                               int width, int height,
                                               const std::vector<Probe> &probes,
                                               double seconds);

// For a failing test's message: the desktop as describeDesktop says, or
// whether weston still runs and the end of its log.
std::string describeDisplay(const DisplayEnvironment &environment);

// Prints the case as its name, for GoogleTest's messages and test list.
void PrintTo(const DisplayCase &which, std::ostream *out);
