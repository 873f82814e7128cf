// The viewer where its surroundings are less kind than a desktop at rest: a
// window manager that does not answer, a keyboard layout that moves Escape,
// an X server that goes away, a display without GLX. (Standard error closed
// by the launcher, or a pipe nobody reads, is viewer_display_test's, on X11
// and Wayland.)
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/deadline.h"
#include "tests/support/desktop.h"
#include "tests/support/probes.h"
#include "tests/support/processes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/window_placement.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_environment.h"
#include "tests/support/xvfb_server.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Whether the viewer still runs, for a failure's message.
std::string aliveOrNot(ViewerRun *run)
{
    if (!waitForExit(run, 0.0))
        return "the viewer still runs";
    if (WIFSIGNALED(run->status))
        return "the viewer was ended by signal " + std::to_string(WTERMSIG(run->status));
    return "the viewer ended with status " + std::to_string(WEXITSTATUS(run->status));
}

// Waits up to `seconds` until the viewer has written `text` on standard
// error, or has ended; true if it has written it.
bool waitForStandardError(ViewerRun *run, const std::string &text, double seconds)
{
    waitUntil(seconds, std::chrono::milliseconds(10),
              [&] { return viewerStderr(*run) == text || waitForExit(run, 0.0); });
    return viewerStderr(*run) == text;
}

void expectEndsWithStatus(ViewerRun *run, int status)
{
    ASSERT_TRUE(waitForExit(run, 20.0)) << "the viewer did not end; standard error: "
                                        << viewerStderr(*run);
    ASSERT_TRUE(WIFEXITED(run->status)) << "ended by signal " << WTERMSIG(run->status);
    EXPECT_EQ(WEXITSTATUS(run->status), status) << "standard error: " << viewerStderr(*run);
}

// Exactly one line, starting with the program's name and holding `what`.
void expectOneLineSaying(const std::string &errors, const std::string &what)
{
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
    EXPECT_EQ(errors.rfind("velmo: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(what), std::string::npos) << "does not say \"" << what
                                                    << "\": " << errors;
}

// ---- A window manager that does not answer --------------------------------

struct StoppedCase {
    const char *what;
    const char *windowManager;
    // Resumed only once the viewer has gone on without its window (it has
    // then said "Error" about the missing picture); else right after the
    // viewer has been watched for a while.
    bool resumeAfterItWentOn;
};

// Whether the X server lets a new client connect and answers it within
// `seconds`. It does not while a client holds it grabbed (XGrabServer), as
// a window manager does for a moment while it takes a window on or lets it
// go.
bool serverAnswersNewClients(const char *name, double seconds)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        Display *connection = XOpenDisplay(name);
        _exit(connection && XSync(connection, False) ? 0 : 1);
    }
    int status = 0;
    if (!waitForChild(pid, seconds, &status)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A window manager stopped (SIGSTOP) before the viewer starts, as a hung or
// busy one is, and resumed later.
struct StoppedWindowManagerTest : ::testing::TestWithParam<StoppedCase> {
    Desktop desktop;
    Display *display = nullptr;
    ViewerRun run;
    bool stopped = false;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(startDesktop(&desktop, GetParam().windowManager, &why)) << why;
        display = openTestConnectionTo(desktop.display);
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    void TearDown() override
    {
        resumeWindowManager();
        stopViewer(&run);
        closeTestConnection(display);
        stopDesktop(&desktop);
    }

    // Stops the window manager while its event loop is idle. Stopped in the
    // middle of taking a window on or letting it go, it would keep the
    // server grabbed, and nothing else on the display could go on; it is
    // then resumed and stopped again.
    void stopWindowManager(void)
    {
        const pid_t pid = desktop.windowManagerPid;
        ASSERT_GT(pid, 0);
        std::string why;
        ASSERT_TRUE(windowManagerServes(desktop, 20.0, &why)) << why;
        for (int tries = 0; tries < 10; ++tries) {
            ASSERT_TRUE(serverAnswersNewClients(desktop.display, 20.0))
                << "the X server answers no new client while " << GetParam().windowManager
                << " runs";
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
            if (!WIFSTOPPED(status)) {
                desktop.windowManagerPid = -1;   // it has ended and been reaped
                FAIL() << GetParam().windowManager << " ended instead of stopping, status "
                       << status;
            }
            stopped = true;
            if (serverAnswersNewClients(desktop.display, 2.0))
                return;
            resumeWindowManager();
        }
        FAIL() << GetParam().windowManager << " kept the X server grabbed each time it was "
                  "stopped";
    }

    void resumeWindowManager(void)
    {
        if (stopped)
            kill(desktop.windowManagerPid, SIGCONT);
        stopped = false;
    }
};

// GLFW's own wait for the window to be shown spins for as long as the window
// manager does not map it. The viewer must sleep instead, then show the
// window where it belongs and draw it once the window manager has mapped
// it, whether that happens while it waits or after it has gone on.
TEST_P(StoppedWindowManagerTest, ViewerSleepsUntilMappedThenPlacesAndDrawsItsWindow)
{
    ASSERT_NO_FATAL_FAILURE(stopWindowManager());
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(startViewer(&run, {"velmo"}, folder, desktop.display));

    // The viewer has made its window and asked for its place: it maps the
    // window next, and the window manager, stopped, cannot map it.
    const XWindow window = findPositionedWindowOfProcess(display, run.pid, 20.0);
    ASSERT_NE(window, 0ul) << "no window that asks for its place; " << aliveOrNot(&run)
                           << "; standard error: " << viewerStderr(run);
    // The two seconds are a window of observation: what counts is the CPU
    // time used in it, which a viewer that waits by sleeping hardly uses.
    const double before = cpuSecondsOf(run.pid);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double after = cpuSecondsOf(run.pid);
    ASSERT_GE(before, 0.0) << aliveOrNot(&run);
    ASSERT_GE(after, 0.0) << aliveOrNot(&run);
    std::printf("%s: %.2f CPU seconds in 2 s while stopped\n", GetParam().windowManager,
                after - before);
    EXPECT_FALSE(windowIsViewable(display, window)) << "mapped by a stopped window manager";
    EXPECT_LE(after - before, 0.1) << "CPU seconds used in 2 s while the window manager was "
                                      "stopped";

    if (GetParam().resumeAfterItWentOn) {
        ASSERT_TRUE(waitForStandardError(&run, withoutPictureErrors, 30.0))
            << "the viewer has not gone on without its window; " << aliveOrNot(&run)
            << "; standard error: " << viewerStderr(run);
        EXPECT_FALSE(windowIsViewable(display, window)) << "mapped by a stopped window manager";
    }
    resumeWindowManager();

    ASSERT_EQ(findWindowOfProcess(display, run.pid, 20.0), window)
        << "the window was not shown once the window manager ran again; " << aliveOrNot(&run);
    const Placement at = waitForPlacement(display, window, 0, 0, 640, 480, 10.0);
    EXPECT_EQ(at.frameX, 0) << at;
    EXPECT_EQ(at.frameY, 0) << at;
    EXPECT_EQ(at.clientWidth, 640) << at;
    EXPECT_EQ(at.clientHeight, 480) << at;
    expectFrameAroundClient(at, true);
    EXPECT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 20.0));

    pressKey(display, window, XK_Escape);
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 0));
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, StoppedWindowManagerTest,
    ::testing::Values(StoppedCase{"openbox_resumed_at_once", "openbox", false},
                      StoppedCase{"openbox_resumed_after_it_went_on", "openbox", true},
                      StoppedCase{"fluxbox_resumed_at_once", "fluxbox", false},
                      StoppedCase{"fluxbox_resumed_after_it_went_on", "fluxbox", true},
                      StoppedCase{"icewm_resumed_at_once", "icewm", false},
                      StoppedCase{"icewm_resumed_after_it_went_on", "icewm", true}),
    CaseName());

// Whether the process's main thread sleeps in a wait for descriptors with a
// timeout (poll, ppoll, select or pselect6 with one), from
// /proc/PID/syscall: the system call it is blocked in and its arguments.
bool sleepsWithTimeout(pid_t pid)
{
    const Bytes bytes = readBytes("/proc/" + std::to_string(pid) + "/syscall");
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    long number = -1;
    unsigned long long arguments[6] = {0, 0, 0, 0, 0, 0};
    text >> number >> std::hex;
    for (unsigned long long &argument : arguments)
        text >> argument;
    if (!text)
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return static_cast<int>(arguments[2]) >= 0;
#endif
#ifdef SYS_select
    if (number == SYS_select)
        return arguments[4] != 0;
#endif
    if (number == SYS_ppoll)
        return arguments[2] != 0;
    if (number == SYS_pselect6)
        return arguments[4] != 0;
    return false;
}

// Escape pressed while the viewer waits for the window manager to map its
// window: the viewer is stopped (SIGSTOP) in that wait, the window manager
// maps the window and is stopped again, Escape is pressed on the window,
// and only then does the viewer go on. It reads the map and the key at once,
// while it is still placing its window, and must end with status 0 once it
// has started up; with the window manager stopped, nothing else would wake
// it.
struct EscapeWhilePlacedTest : StoppedWindowManagerTest {
    bool viewerStopped = false;

    void TearDown() override
    {
        if (viewerStopped)
            kill(run.pid, SIGCONT);
        StoppedWindowManagerTest::TearDown();
    }

    // Starts the viewer and stops it while it sleeps in its wait for the
    // window to be mapped: asleep with a timeout, which only that wait has,
    // and not yet gone on without its window (it would then have said
    // "Error" about the missing picture). `missed` says whether it went on
    // before it could be stopped there.
    void startAndStopViewerInItsWait(XWindow *window, bool *missed)
    {
        *missed = false;
        const std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        ASSERT_TRUE(startViewer(&run, {"velmo"}, folder, desktop.display));
        *window = findPositionedWindowOfProcess(display, run.pid, 20.0);
        ASSERT_NE(*window, 0ul) << "no window that asks for its place; " << aliveOrNot(&run)
                                << "; standard error: " << viewerStderr(run);
        const std::string syscallFile = "/proc/" + std::to_string(run.pid) + "/syscall";
        ASSERT_FALSE(readBytes(syscallFile).empty())
            << "cannot read " << syscallFile << ", which needs ptrace access to the viewer";
        while (viewerStderr(run).empty()) {
            ASSERT_FALSE(waitForExit(&run, 0.0)) << aliveOrNot(&run) << "; standard error: "
                                                 << viewerStderr(run);
            if (!sleepsWithTimeout(run.pid)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ASSERT_EQ(kill(run.pid, SIGSTOP), 0);
            int status = 0;
            ASSERT_EQ(waitpid(run.pid, &status, WUNTRACED), run.pid);
            ASSERT_TRUE(WIFSTOPPED(status)) << "the viewer ended, status " << status;
            viewerStopped = true;
            if (sleepsWithTimeout(run.pid) && viewerStderr(run).empty())
                return;
            kill(run.pid, SIGCONT);
            viewerStopped = false;
        }
        *missed = true;
        stopViewer(&run);
        run = ViewerRun();
    }
};

TEST_P(EscapeWhilePlacedTest, EndsWithStatusZeroOnceStarted)
{
    ASSERT_NO_FATAL_FAILURE(stopWindowManager());
    // The viewer waits five seconds for its window before it goes on; on a
    // machine so loaded that the test missed that, it tries again.
    XWindow window = 0;
    bool missed = true;
    for (int tries = 0; tries < 3 && missed; ++tries)
        ASSERT_NO_FATAL_FAILURE(startAndStopViewerInItsWait(&window, &missed));
    ASSERT_FALSE(missed) << "the viewer went on without its window three times before it "
                            "could be stopped in its wait";

    resumeWindowManager();
    ASSERT_EQ(findWindowOfProcess(display, run.pid, 20.0), window)
        << GetParam().windowManager << " did not map the window; "
        << describeDesktop(desktop);
    ASSERT_NO_FATAL_FAILURE(stopWindowManager());
    ASSERT_TRUE(pressKey(display, window, XK_Escape))
        << "the viewer's window did not have the input focus";
    ASSERT_EQ(kill(run.pid, SIGCONT), 0);
    viewerStopped = false;

    // The window manager stays stopped: a viewer that has not served the key
    // by itself waits for good.
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 0)) << describeDesktop(desktop);
    // The picture work starts once the window is open, so the missing
    // picture is reported, or Escape ends the viewer first.
    const std::string errors = viewerStderr(run);
    EXPECT_TRUE(errors.empty() || errors == withoutPictureErrors) << errors;
}

INSTANTIATE_TEST_SUITE_P(Viewer, EscapeWhilePlacedTest,
                         ::testing::Values(StoppedCase{"openbox", "openbox", false},
                                           StoppedCase{"fluxbox", "fluxbox", false},
                                           StoppedCase{"icewm", "icewm", false}),
                         CaseName());

// ---- A display of the test's own ------------------------------------------

// A private Xvfb, stopped after the test.
struct PrivateDisplayTest : ::testing::Test {
    XvfbServer xvfb = {-1, -1, ""};
    Display *display = nullptr;
    ViewerRun run;

    void TearDown() override
    {
        stopViewer(&run);
        closeTestConnection(display);
        stopXvfb(&xvfb);
    }

    void startServer(const std::vector<std::string> &extra = {})
    {
        ASSERT_TRUE(startXvfbWithArguments(&xvfb, extra))
            << "Xvfb could not be started (Debian: xvfb)";
        display = openTestConnectionTo(xvfb.display);
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    // Starts the viewer on the server in an empty folder, or one holding
    // the sample picture, and waits for its window.
    // `settings` change its environment beside DISPLAY.
    void startViewerWithWindow(bool samplePicture, XWindow *window,
                               const std::vector<EnvironmentSetting> &settings = {})
    {
        const std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        if (samplePicture) {
            ASSERT_TRUE(writeBytes(folder + "/velmo.png", readBytes(VELMO_SAMPLE_PICTURE)));
        }
        std::vector<EnvironmentSetting> all = {{"DISPLAY", xvfb.display}};
        all.insert(all.end(), settings.begin(), settings.end());
        ASSERT_TRUE(startProgram(&run, VELMO_BINARY, {"velmo"}, folder, all));
        *window = findWindowOfProcess(display, run.pid, 20.0);
        ASSERT_NE(*window, 0ul) << "no window appeared; " << aliveOrNot(&run)
                                << "; standard error: " << viewerStderr(run);
    }

    // Starts the viewer without a picture and waits for its white cube;
    // the key `doesNothing` must leave it running and `ends` end it with
    // status 0.
    void expectOneKeyEndsIt(unsigned doesNothing, const char *what, unsigned ends,
                            const std::vector<EnvironmentSetting> &settings = {});
};

// Presses the key with `keycode`, then covers the window briefly: the
// viewer reads its events in that order, so once it has drawn the white cube
// again where it was uncovered it has served the key too, and must still
// run.
void expectKeyDoesNothing(Display *display, XWindow window, ViewerRun *run, unsigned keycode,
                          const char *what)
{
    const std::vector<Probe> probes = whiteCubeProbes(640, 480);
    pressKeycode(display, window, keycode);
    coverWindowBriefly(display, window);
    EXPECT_TRUE(waitForProbes(display, window, probes, 20.0))
        << "not drawn again after " << what << "; " << aliveOrNot(run);
    ASSERT_FALSE(waitForExit(run, 0.0)) << what << " ended it, status " << run->status;
}

void PrivateDisplayTest::expectOneKeyEndsIt(unsigned doesNothing, const char *what,
                                            unsigned ends,
                                            const std::vector<EnvironmentSetting> &settings)
{
    XWindow window = 0;
    ASSERT_NO_FATAL_FAILURE(startViewerWithWindow(false, &window, settings));
    ASSERT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 20.0));
    ASSERT_NO_FATAL_FAILURE(expectKeyDoesNothing(display, window, &run, doesNothing, what));
    pressKeycode(display, window, ends);
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 0));
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

// Runs setxkbmap with `arguments` on the display; true if it succeeded.
bool runSetxkbmap(const char *display, const std::vector<std::string> &arguments,
                  std::string *errors)
{
    std::vector<std::string> args = {"setxkbmap", "-display", display};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ViewerRun tool;
    const std::string folder = makeScratchFolder();
    if (folder.empty() || !startProgram(&tool, VELMO_SETXKBMAP, args, folder, {}))
        return false;
    const bool ended = waitForExit(&tool, 20.0);
    stopViewer(&tool);
    *errors = viewerStderr(tool);
    return ended && WIFEXITED(tool.status) && WEXITSTATUS(tool.status) == 0;
}

// With Caps Lock and Escape swapped (caps:swapescape, common among vi
// users), the key that types Escape is the one labelled Caps Lock: it ends
// the viewer, and the key labelled Esc, which now types Caps_Lock, does
// nothing. (The server runs with -noreset, as startXvfb starts it, so that
// the layout stays after setxkbmap has disconnected.)
TEST_F(PrivateDisplayTest, EscapeIsTheKeyThatTypesEscapeInTheLayout)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const unsigned labelledEsc = keycodeOfKeysym(display, XK_Escape);
    const unsigned labelledCapsLock = keycodeOfKeysym(display, XK_Caps_Lock);
    ASSERT_NE(labelledEsc, 0u);
    ASSERT_NE(labelledCapsLock, 0u);
    ASSERT_NE(labelledEsc, labelledCapsLock);

    std::string errors;
    ASSERT_TRUE(runSetxkbmap(xvfb.display, {"-option", "caps:swapescape"}, &errors))
        << "setxkbmap failed (Debian: x11-xkb-utils): " << errors;
    // A new connection reads the new layout.
    closeTestConnection(display);
    display = openTestConnectionTo(xvfb.display);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(keysymOfKeycode(display, labelledEsc), static_cast<unsigned long>(XK_Caps_Lock));
    ASSERT_EQ(keysymOfKeycode(display, labelledCapsLock), static_cast<unsigned long>(XK_Escape));

    XWindow window = 0;
    ASSERT_NO_FATAL_FAILURE(startViewerWithWindow(false, &window));
    const std::vector<Probe> probes = whiteCubeProbes(640, 480);
    ASSERT_TRUE(waitForProbes(display, window, probes, 20.0));

    ASSERT_NO_FATAL_FAILURE(
        expectKeyDoesNothing(display, window, &run, labelledEsc, "the key labelled Esc"));

    pressKeycode(display, window, labelledCapsLock);
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 0));
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

// A second layout locked, as a user switches to it: the keyboard's group is
// then 1, and a key with a single group, as Esc has in "us,ru" and "us,de",
// types what its one group holds. Without the Caps Lock and Escape swap the
// key labelled Esc ends the viewer; with it the one labelled Caps Lock
// does, and the one labelled Esc does nothing, in either group.
struct LayoutCase {
    const char *what;
    const char *layouts;   // for setxkbmap -layout
    const char *option;    // for setxkbmap -option; "" for none
    int group;             // locked before the viewer starts
};

const LayoutCase layoutCases[] = {
    {"us_ru_second_layout", "us,ru", "", 1},
    {"us_de_second_layout", "us,de", "", 1},
    {"us_de_swapped_first_layout", "us,de", "caps:swapescape", 0},
    {"us_de_swapped_second_layout", "us,de", "caps:swapescape", 1},
    {"us_ru_swapped_second_layout", "us,ru", "caps:swapescape", 1},
};

struct LayoutTest : PrivateDisplayTest, ::testing::WithParamInterface<LayoutCase> {};

TEST_P(LayoutTest, EscapeIsTheKeyThatTypesEscapeInTheLockedLayout)
{
    const LayoutCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startServer());
    const unsigned labelledEsc = keycodeOfKeysym(display, XK_Escape);
    const unsigned labelledCapsLock = keycodeOfKeysym(display, XK_Caps_Lock);
    ASSERT_NE(labelledEsc, 0u);
    ASSERT_NE(labelledCapsLock, 0u);
    const bool swapped = std::string(c.option) == "caps:swapescape";

    std::vector<std::string> arguments = {"-layout", c.layouts};
    if (c.option[0]) {
        arguments.push_back("-option");
        arguments.push_back(c.option);
    }
    std::string errors;
    ASSERT_TRUE(runSetxkbmap(xvfb.display, arguments, &errors))
        << "setxkbmap failed (Debian: x11-xkb-utils, xkb-data): " << errors;
    closeTestConnection(display);   // a new connection reads the new layout
    display = openTestConnectionTo(xvfb.display);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(lockKeyboardGroup(display, c.group)) << "group " << c.group << " not locked";
    const unsigned endingKey = swapped ? labelledCapsLock : labelledEsc;
    ASSERT_EQ(keysymOfKeycode(display, endingKey), static_cast<unsigned long>(XK_Escape))
        << "the test's own lookup of key " << endingKey;

    XWindow window = 0;
    ASSERT_NO_FATAL_FAILURE(startViewerWithWindow(false, &window));
    const std::vector<Probe> probes = whiteCubeProbes(640, 480);
    ASSERT_TRUE(waitForProbes(display, window, probes, 20.0));

    if (swapped) {
        ASSERT_NO_FATAL_FAILURE(
            expectKeyDoesNothing(display, window, &run, labelledEsc, "the key labelled Esc"));
    }
    ASSERT_TRUE(lockKeyboardGroup(display, c.group)) << "the group changed meanwhile";
    pressKeycode(display, window, endingKey);
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 0));
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

INSTANTIATE_TEST_SUITE_P(Viewer, LayoutTest, ::testing::ValuesIn(layoutCases), CaseName());

// The X server going away is no close: status 1 and one line that says so.
TEST_F(PrivateDisplayTest, LostXServerEndsWithStatusOneAndOneLine)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    XWindow window = 0;
    ASSERT_NO_FATAL_FAILURE(startViewerWithWindow(true, &window));
    // The background in a corner: a frame has been drawn, so the viewer is
    // in its event loop.
    EXPECT_TRUE(waitForProbes(display, window,
                              {{{5.0, 5.0}, backgroundColour, "background"}}, 20.0));
    closeTestConnection(display);   // the test's own connection would go with it
    display = nullptr;
    stopXvfb(&xvfb);

    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 1));
    expectOneLineSaying(viewerStderr(run), "the connection to the display was lost");
}

// A layout of the test's own as the second one, locked: there the key
// labelled Esc types x and the key labelled A types Escape. The keysym is
// looked up in the keyboard's group, not the first layout's: Esc does
// nothing, A ends the viewer. (The symbols come from a folder of the test's
// own, compiled by xkbcomp with setxkbmap's choice of the rest.)
TEST_F(PrivateDisplayTest, EscapeIsLookedUpInTheLockedGroup)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const unsigned labelledEsc = keycodeOfKeysym(display, XK_Escape);
    const unsigned labelledA = keycodeOfKeysym(display, XK_a);
    ASSERT_NE(labelledEsc, 0u);
    ASSERT_NE(labelledA, 0u);

    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_EQ(mkdir((folder + "/symbols").c_str(), 0755), 0);
    const std::string symbols = "default partial alphanumeric_keys\n"
                                "xkb_symbols \"moved_escape\" {\n"
                                "    include \"us(basic)\"\n"
                                "    name[Group1] = \"Escape on A\";\n"
                                "    key <ESC>  { [ x, X ] };\n"
                                "    key <AC01> { [ Escape ] };\n"
                                "};\n";
    ASSERT_TRUE(writeBytes(folder + "/symbols/velmo", Bytes(symbols.begin(), symbols.end())));
    // setxkbmap names the components; xkbcomp compiles them and loads the
    // keymap into the server.
    ViewerRun tool;
    ASSERT_TRUE(startProgram(&tool, "/bin/sh",
                             {"sh", "-c",
                              "'" + std::string(VELMO_SETXKBMAP) + "' -I. -layout us,velmo -print"
                              " > keymap && '" VELMO_XKBCOMP "' -w 0 -I. keymap \"$DISPLAY\""},
                             folder, {{"DISPLAY", xvfb.display}}));
    ASSERT_TRUE(waitForExit(&tool, 20.0)) << "setxkbmap and xkbcomp did not end";
    ASSERT_TRUE(WIFEXITED(tool.status) && WEXITSTATUS(tool.status) == 0)
        << "setxkbmap or xkbcomp failed (Debian: x11-xkb-utils): " << viewerStderr(tool);
    closeTestConnection(display);   // a new connection reads the new layout
    display = openTestConnectionTo(xvfb.display);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(lockKeyboardGroup(display, 1)) << "group 1 not locked";
    ASSERT_EQ(keysymOfKeycode(display, labelledEsc), static_cast<unsigned long>(XK_x));
    ASSERT_EQ(keysymOfKeycode(display, labelledA), static_cast<unsigned long>(XK_Escape));

    ASSERT_NO_FATAL_FAILURE(expectOneKeyEndsIt(labelledEsc, "the key labelled Esc", labelledA));
}

// A client without XKB (XKB_DISABLE makes Xlib behave as with a server that
// lacks it): GLFW then names keys by their keysyms, and the key that types
// Escape ends the viewer; another key does nothing.
TEST_F(PrivateDisplayTest, EscapeEndsItWithoutXkb)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const unsigned labelledEsc = keycodeOfKeysym(display, XK_Escape);
    const unsigned labelledA = keycodeOfKeysym(display, XK_a);
    ASSERT_NE(labelledEsc, 0u);
    ASSERT_NE(labelledA, 0u);
    ASSERT_NO_FATAL_FAILURE(expectOneKeyEndsIt(labelledA, "the key labelled A", labelledEsc,
                                               {{"XKB_DISABLE", "1"}}));
}

// A display without GLX still has EGL (Mesa's draws through the X server's
// core requests): the viewer shows the white cube and Escape ends it.
TEST_F(PrivateDisplayTest, DisplayWithoutGlxShowsTheCubeThroughEgl)
{
    if (expectedContextApi() != "EGL")
        GTEST_SKIP() << "EGL is refused in this run";
    ASSERT_NO_FATAL_FAILURE(startServer({"-extension", "GLX"}));
    XWindow window = 0;
    ASSERT_NO_FATAL_FAILURE(startViewerWithWindow(false, &window));
    EXPECT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 20.0))
        << aliveOrNot(&run) << "; standard error: " << viewerStderr(run);
    EXPECT_EQ(contextApiOfProcess(run.pid), "EGL");
    ASSERT_TRUE(pressKey(display, window, XK_Escape)) << aliveOrNot(&run);
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 0));
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

// A display without GLX, and EGL refused (no vendor for glvnd's EGL): one
// line that names the missing GLX, not what EGL or a second attempt made of
// it.
TEST_F(PrivateDisplayTest, DisplayWithoutGlxOrEglSaysSoOnOneLine)
{
    ASSERT_NO_FATAL_FAILURE(startServer({"-extension", "GLX"}));
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(startProgram(&run, VELMO_BINARY, {"velmo"}, folder,
                             {{"DISPLAY", xvfb.display},
                              {"__EGL_VENDOR_LIBRARY_FILENAMES", folder + "/no-vendor.json"}}));
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 1));
    const std::string errors = viewerStderr(run);
    expectOneLineSaying(errors, "GLX extension not found");
    EXPECT_EQ(errors.rfind("velmo: cannot open an OpenGL window: ", 0), 0u) << errors;
}

// A window that fails with two errors, the second following from the first
// (glfw_failures.cpp, in front of GLFW): the one line names the first.
TEST_F(PrivateDisplayTest, FailedWindowNamesTheFirstError)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(startProgram(&run, VELMO_BINARY, {"velmo"}, folder,
                             {{"DISPLAY", xvfb.display}, {"LD_PRELOAD", VELMO_GLFW_FAILURES}}));
    ASSERT_NO_FATAL_FAILURE(expectEndsWithStatus(&run, 1));
    const std::string errors = viewerStderr(run);
    expectOneLineSaying(errors, "the cause, reported first");
    EXPECT_EQ(errors, "velmo: cannot open an OpenGL window: the cause, reported first\n");
}

} // namespace
