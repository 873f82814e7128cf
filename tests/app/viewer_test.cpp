// The viewer as a user meets it: a real process, a real window on a real
// (virtual) screen, real key presses and close requests.
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/deadline.h"
#include "tests/support/desktop.h"
#include "tests/support/long_titles.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/window_placement.h"
#include "tests/support/x_client.h"

#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The viewer started on a desktop: the test program's bare Xvfb unless a
// test suite below picks a window manager.
struct ViewerTest : ::testing::Test {
    Desktop desktop;
    Display *display = nullptr;
    ViewerRun run;
    XWindow window = 0;

    virtual const char *windowManager(void) const { return nullptr; }

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(startDesktop(&desktop, windowManager(), &why)) << why;
        display = openTestConnectionTo(desktop.display);
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    void TearDown() override
    {
        if (display) {
            EXPECT_EQ(takeUnexpectedXErrors(display), std::vector<std::string>())
                << "on the test's connection to the X server";
        }
        stopViewer(&run);
        closeTestConnection(display);
        stopDesktop(&desktop);
    }

    // For a failure's message: what the viewer and the desktop were doing.
    std::string whatWasAlive(void)
    {
        return describeViewer(&run) + "\n" + describeDesktop(desktop);
    }

    // Starts the viewer in an empty folder of its own, or one holding
    // `picture` as velmo.png, and waits for its window.
    void startInEmptyFolder(const std::vector<std::string> &args, const Bytes *picture = nullptr)
    {
        std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        if (picture) {
            ASSERT_TRUE(writeBytes(folder + "/velmo.png", *picture));
        }
        ASSERT_TRUE(startViewer(&run, args, folder, desktop.display));
        window = findWindowOfProcess(display, run.pid, 20.0);
        ASSERT_NE(window, 0ul) << "no window appeared within 20 s; " << whatWasAlive();
    }

    // The window shows what the probes expect, within 20 s of drawing.
    ::testing::AssertionResult showsFrame(const std::vector<Probe> &probes)
    {
        ::testing::AssertionResult shown = waitForProbes(display, window, probes, 20.0);
        if (!shown)
            shown << "\n" << whatWasAlive();
        return shown;
    }

    // Presses the key on the viewer's window, which must have the focus.
    void press(unsigned long keysym)
    {
        ASSERT_TRUE(pressKey(display, window, keysym))
            << "the viewer's window did not have the input focus for " << keysymName(keysym)
            << "; " << whatWasAlive();
    }

    void expectCleanExit(void)
    {
        ASSERT_TRUE(waitForExit(&run, 10.0)) << "the viewer did not end; " << whatWasAlive();
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
    }
};

struct DesktopCase {
    const char *what;
    const char *windowManager;   // null: none
};

// What a window manager can change runs on each desktop: bare, and under
// three reparenting window managers (fluxbox answers no request for frame
// extents; icewm, asked for the client at the screen's corner, puts its
// frame at (-5, -5), and only the window layer's move by the frame extents
// brings the frame to the corner).
const DesktopCase desktopCases[] = {
    {"bare_xvfb", nullptr},
    {"openbox", "openbox"},
    {"fluxbox", "fluxbox"},
    {"icewm", "icewm"},
};

struct ViewerOnDesktop : ViewerTest, ::testing::WithParamInterface<DesktopCase> {
    const char *windowManager(void) const override { return GetParam().windowManager; }
};

// Without a picture: why, then "Error", the white cube, the window as asked:
// the frame's top-left at the screen's, the client 640 x 480, titled with
// argv[0] exactly.
TEST_P(ViewerOnDesktop, WithoutPictureShowsTheWhiteCubeAndEndsOnEscape)
{
    const std::string name = "velmo under test";
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({name}));

    const Placement at = waitForPlacement(display, window, 0, 0, 640, 480, 10.0);
    std::printf("%s: %s\n", GetParam().what, testing::PrintToString(at).c_str());
    EXPECT_EQ(at.frameX, 0) << at;
    EXPECT_EQ(at.frameY, 0) << at;
    EXPECT_EQ(at.clientWidth, 640) << at;
    EXPECT_EQ(at.clientHeight, 480) << at;
    expectFrameAroundClient(at, desktop.windowManager != nullptr);
    EXPECT_EQ(windowNetTitle(display, window), name);
    EXPECT_EQ(windowTitle(display, window), name);

    const std::vector<Probe> probes = whiteCubeProbes(640, 480);
    EXPECT_TRUE(showsFrame(probes));

    // Other keys do nothing: after them the viewer still runs and repaints
    // what another window uncovers, which it serves after the keys. One that
    // ended on a key could not.
    ASSERT_NO_FATAL_FAILURE(press(XK_a));
    ASSERT_NO_FATAL_FAILURE(press(XK_space));
    coverWindowBriefly(display, window);
    EXPECT_TRUE(showsFrame(probes)) << "not repainted after keys other than Escape";
    EXPECT_FALSE(waitForExit(&run, 0.0)) << "a key other than Escape ended it; " << whatWasAlive();

    ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    expectCleanExit();
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

// Every screenshot here is taken of the viewer's window as the screen shows
// it, so the desktop must not open windows of its own: once the viewer has
// drawn and the window manager has served everything asked of it until
// then (a round trip through its event loop), the viewer's window is the
// only one it manages, nothing lies over it, and it shows the white cube.
// (fluxbox's default style used to start a wallpaper setter that, failing
// on Xvfb, opened a message in the middle of the screen; it came over the
// viewer's window whenever it came after it.)
TEST_P(ViewerOnDesktop, IsTheOnlyWindowOnAnIdleDesktop)
{
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({"velmo"}));
    const std::vector<Probe> probes = whiteCubeProbes(640, 480);
    ASSERT_TRUE(showsFrame(probes));
    std::string why;
    ASSERT_TRUE(windowManagerServes(desktop, 20.0, &why)) << why;

    std::vector<std::string> others;
    for (XWindow managed : managedWindows(display))
        if (managed != window)
            others.push_back(describeWindow(display, managed));
    EXPECT_EQ(others, std::vector<std::string>());
    EXPECT_EQ(windowsCovering(display, window), std::vector<std::string>());
    // The round trip's own window lies away from the viewer's, but a window
    // manager may place it anywhere; what it uncovered is repainted.
    EXPECT_TRUE(showsFrame(probes));

    ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    expectCleanExit();
}

TEST_P(ViewerOnDesktop, CloseRequestFromTheWindowManagerEndsWithStatusZero)
{
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({"velmo"}));
    ASSERT_TRUE(showsFrame(whiteCubeProbes(640, 480)));
    closeFromDesktop(desktop, display, window);
    expectCleanExit();
}

// Another client destroying the window (`xdotool windowclose`) leaves the
// viewer nothing to show and nothing that could close it: it ends with
// status 1 and one line that says so.
TEST_P(ViewerOnDesktop, WindowDestroyedByAnotherClientEndsWithStatusOneAndOneLine)
{
    Bytes bytes = readBytes(VELMO_SAMPLE_PICTURE);
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({"velmo"}, &bytes));
    ASSERT_TRUE(showsFrame({{{5.0, 5.0}, backgroundColour, "background"}}));
    destroyWindow(display, window);
    ASSERT_TRUE(waitForExit(&run, 10.0)) << "the viewer did not end; " << whatWasAlive();
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(viewerStderr(run), "velmo: the window was destroyed\n");
}

INSTANTIATE_TEST_SUITE_P(Under, ViewerOnDesktop, ::testing::ValuesIn(desktopCases), CaseName());

// What disturbs the window and must be drawn again afterwards.
enum class Disturbance {
    cover,               // another window passes over it
    iconifyAndRestore,   // iconified and restored from the task bar: it has lost what it showed
    resize,              // resized as by dragging the frame; under a window manager through it
};

struct DisturbanceStep {
    Disturbance disturbance;
    int width, height;   // the client size afterwards
};

struct DisturbanceCase {
    const char *what;
    std::vector<DisturbanceStep> steps;
    // The window keeps its contents on a resize (see keepContentsOnResize),
    // so that a shrink comes with no expose and only the size change itself
    // can make the viewer draw the frame for the new size.
    bool keepsContents;
    bool endsOnEscape;   // else through the desktop's close request
};

const DisturbanceCase disturbanceCases[] = {
    {"covered", {{Disturbance::cover, 640, 480}}, false, false},
    {"iconified_and_restored", {{Disturbance::iconifyAndRestore, 640, 480}}, false, false},
    {"resized", {{Disturbance::resize, 300, 600}, {Disturbance::resize, 900, 300}}, false, true},
    {"shrunk_keeping_its_contents", {{Disturbance::resize, 400, 300}}, true, true},
};

typedef std::tuple<DesktopCase, DisturbanceCase> DisturbedCase;

struct DisturbedOnDesktop : ViewerTest, ::testing::WithParamInterface<DisturbedCase> {
    const char *windowManager(void) const override
    {
        return std::get<0>(GetParam()).windowManager;
    }

    void disturb(const DisturbanceStep &step)
    {
        switch (step.disturbance) {
        case Disturbance::cover:
            coverWindowBriefly(display, window);
            break;
        case Disturbance::iconifyAndRestore:
            ASSERT_TRUE(iconifyFromDesktop(desktop, display, window, 10.0)) << "not iconified";
            ASSERT_TRUE(restoreFromDesktop(display, window, 10.0)) << "not restored";
            break;
        case Disturbance::resize: {
            resizeWindow(display, window, step.width, step.height);
            const Placement at =
                waitForPlacement(display, window, -1, -1, step.width, step.height, 10.0);
            EXPECT_EQ(at.clientWidth, step.width) << at;
            EXPECT_EQ(at.clientHeight, step.height) << at;
            // The frame follows the client.
            expectFrameAroundClient(at, desktop.windowManager != nullptr);
            break;
        }
        }
    }
};

std::string disturbedCaseName(const ::testing::TestParamInfo<DisturbedCase> &info)
{
    return std::string(std::get<0>(info.param).what) + "_" + std::get<1>(info.param).what;
}

// Disturbed once it has drawn, the window shows the frame for its size
// again, and the viewer still ends with status 0.
TEST_P(DisturbedOnDesktop, DrawsTheFrameAgain)
{
    const DisturbanceCase &c = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({"velmo"}));
    ASSERT_TRUE(showsFrame(whiteCubeProbes(640, 480)));
    if (c.keepsContents)
        keepContentsOnResize(display, window);

    for (const DisturbanceStep &step : c.steps) {
        ASSERT_NO_FATAL_FAILURE(disturb(step));
        EXPECT_TRUE(showsFrame(whiteCubeProbes(step.width, step.height)))
            << "not drawn again for " << step.width << " x " << step.height;
    }

    if (c.endsOnEscape) {
        ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    } else {
        closeFromDesktop(desktop, display, window);
    }
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Under, DisturbedOnDesktop,
                         ::testing::Combine(::testing::ValuesIn(desktopCases),
                                            ::testing::ValuesIn(disturbanceCases)),
                         disturbedCaseName);

// velmo.png as a FIFO whose one writer is the test: it writes the first
// part of a picture at once and holds the rest back until released, as a
// writer that stalls (a slow network mount, a pipe) does. The test holds
// the FIFO open for reading and writing, so the viewer's open never waits
// and what it has not read stays countable (FIONREAD).
struct HeldPicture {
    int fd = -1;
    Bytes rest;
};

::testing::AssertionResult holdPictureBack(const std::string &path, const Bytes &picture,
                                           HeldPicture *held)
{
    if (mkfifo(path.c_str(), 0600) != 0)
        return ::testing::AssertionFailure() << "mkfifo " << path << ": " << std::strerror(errno);
    held->fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (held->fd < 0)
        return ::testing::AssertionFailure() << "open " << path << ": " << std::strerror(errno);
    // The signature, the header and part of the image data: far less than
    // the pipe holds, so it is written at once.
    const size_t first = picture.size() / 2;
    held->rest.assign(picture.begin() + long(first), picture.end());
    if (write(held->fd, picture.data(), first) != ssize_t(first))
        return ::testing::AssertionFailure() << "the first " << first << " bytes were not written";
    return ::testing::AssertionSuccess();
}

// Whether the reader has taken everything written so far.
bool pictureDrained(const HeldPicture &held)
{
    int unread = -1;
    return ioctl(held.fd, FIONREAD, &unread) == 0 && unread == 0;
}

bool releasePicture(HeldPicture *held)
{
    const bool written = write(held->fd, held->rest.data(), held->rest.size()) ==
                         ssize_t(held->rest.size());
    close(held->fd);
    held->fd = -1;
    return written;
}

// How a load held back ends.
enum class WhileHeld {
    escape,                // Escape, with the writer still holding back
    closeRequest,          // the desktop's close, with the writer still holding back
    release,               // the writer sends the rest
    resizeThenRelease,     // a size change first, then the rest
};

struct HeldLoadCase {
    const char *what;
    WhileHeld action;
};

const HeldLoadCase heldLoadCases[] = {
    {"escape", WhileHeld::escape},
    {"close_request", WhileHeld::closeRequest},
    {"released", WhileHeld::release},
    {"resized_then_released", WhileHeld::resizeThenRelease},
};

typedef std::tuple<DesktopCase, HeldLoadCase> HeldLoadOnDesktopCase;

struct HeldLoadOnDesktop : ViewerTest, ::testing::WithParamInterface<HeldLoadOnDesktopCase> {
    HeldPicture held;

    const char *windowManager(void) const override
    {
        return std::get<0>(GetParam()).windowManager;
    }

    void TearDown() override
    {
        if (held.fd >= 0)
            close(held.fd);
        ViewerTest::TearDown();
    }
};

std::string heldLoadCaseName(const ::testing::TestParamInfo<HeldLoadOnDesktopCase> &info)
{
    return std::string(std::get<0>(info.param).what) + "_" + std::get<1>(info.param).what;
}

// While the picture is held back the window answers: it shows the
// background alone (no cube, white or not) and draws it again when
// uncovered, Escape and a close request end it with status 0 at once, and
// a size change is honoured; once the rest comes, the picture is on the
// cube as when it is read from a file.
TEST_P(HeldLoadOnDesktop, AnswersWhileThePictureIsHeldBack)
{
    const WhileHeld action = std::get<1>(GetParam()).action;
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(holdPictureBack(folder + "/velmo.png", readBytes(VELMO_SAMPLE_PICTURE), &held));
    ASSERT_TRUE(startViewer(&run, {"velmo"}, folder, desktop.display));
    window = findWindowOfProcess(display, run.pid, 20.0);
    ASSERT_NE(window, 0ul) << "no window appeared within 20 s; " << whatWasAlive();

    ASSERT_TRUE(waitUntil(20.0, std::chrono::milliseconds(10), [&] { return pictureDrained(held); }))
        << "the viewer did not read the first part of the picture; " << whatWasAlive();
    // Drawn, and drawn again for an expose: a window that waits for the
    // picture shows what it showed before, or the cover's black.
    coverWindowBriefly(display, window);
    ASSERT_TRUE(showsFrame(backgroundOnlyProbes(640, 480)))
        << "not the background alone while the picture is held back";

    int width = 640, height = 480;
    switch (action) {
    case WhileHeld::escape:
        ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
        break;
    case WhileHeld::closeRequest:
        closeFromDesktop(desktop, display, window);
        break;
    case WhileHeld::resizeThenRelease: {
        width = 400;
        height = 600;
        resizeWindow(display, window, width, height);
        const Placement at = waitForPlacement(display, window, -1, -1, width, height, 10.0);
        ASSERT_EQ(at.clientWidth, width) << at;
        ASSERT_EQ(at.clientHeight, height) << at;
        ASSERT_TRUE(showsFrame(backgroundOnlyProbes(width, height)))
            << "not the background alone at " << width << " x " << height;
    }
        [[fallthrough]];
    case WhileHeld::release:
        ASSERT_TRUE(releasePicture(&held));
        EXPECT_TRUE(showsFrame(texturedCubeProbes(picture, width, height)))
            << "not the picture on the cube at " << width << " x " << height << " once released";
        ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
        break;
    }
    // Ending while the writer still holds back needs nothing from the
    // picture's reader: the process ends with it blocked in its read.
    expectCleanExit();
    EXPECT_EQ(viewerStderr(run), "");
}

INSTANTIATE_TEST_SUITE_P(Under, HeldLoadOnDesktop,
                         ::testing::Combine(::testing::ValuesIn(desktopCases),
                                            ::testing::ValuesIn(heldLoadCases)),
                         heldLoadCaseName);

// What /proc says of each of a process's threads: its name, its seccomp
// mode and its no_new_privs flag ("Seccomp" and "NoNewPrivs" in status).
struct ThreadConfinement {
    pid_t thread;
    std::string name, seccomp, noNewPrivs;
};

std::string statusField(const std::string &status, const std::string &field)
{
    const size_t at = status.find("\n" + field + ":");
    if (at == std::string::npos)
        return "";
    const size_t start = status.find_first_not_of(" \t", at + field.size() + 2);
    return status.substr(start, status.find('\n', start) - start);
}

std::vector<ThreadConfinement> threadsOf(pid_t pid)
{
    std::vector<ThreadConfinement> threads;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *folder = opendir(tasks.c_str());
    if (!folder)
        return threads;
    while (const dirent *entry = readdir(folder)) {
        std::string status;
        if (entry->d_name[0] == '.' ||
            !readWholeFile(tasks + "/" + entry->d_name + "/status", &status))
            continue;
        status = "\n" + status;
        threads.push_back({pid_t(std::atoi(entry->d_name)), statusField(status, "Name"),
                           statusField(status, "Seccomp"), statusField(status, "NoNewPrivs")});
    }
    closedir(folder);
    return threads;
}

std::string describeThreads(const std::vector<ThreadConfinement> &threads)
{
    std::string text;
    for (const ThreadConfinement &t : threads)
        text += std::to_string(t.thread) + " '" + t.name + "' Seccomp: " + t.seccomp +
                " NoNewPrivs: " + t.noNewPrivs + "\n";
    return text;
}

// While the decoder waits for the rest of a picture, the thread that reads
// it (and any it started) runs under the filter with no_new_privs, and the
// main thread, the picture work's and the driver's threads do not: the
// worker that wakes the main loop stays free to write to the display's
// connection. The frame is then the one a plain file gives.
TEST_F(ViewerTest, DecodesOnAConfinedThreadWhileTheMainThreadIsNot)
{
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    HeldPicture held;
    ASSERT_TRUE(holdPictureBack(folder + "/velmo.png", readBytes(VELMO_SAMPLE_PICTURE), &held));
    ASSERT_TRUE(startViewer(&run, {"velmo"}, folder, desktop.display));
    ASSERT_TRUE(waitUntil(20.0, std::chrono::milliseconds(10), [&] { return pictureDrained(held); }))
        << "the viewer did not read the first part of the picture; " << whatWasAlive();

    // The first part was read on the decoder's thread, which is confined
    // before it reads; it now waits for the rest.
    const std::vector<ThreadConfinement> threads = threadsOf(run.pid);
    size_t decoders = 0;
    bool sawMain = false;
    for (const ThreadConfinement &t : threads) {
        const bool decoder = t.name == "velmo decoder";
        decoders += decoder;
        sawMain = sawMain || t.thread == run.pid;
        EXPECT_EQ(t.seccomp, decoder ? "2" : "0") << describeThreads(threads);
        EXPECT_EQ(t.noNewPrivs, decoder ? "1" : "0") << describeThreads(threads);
        if (t.thread == run.pid) {
            EXPECT_NE(t.name, "velmo decoder") << describeThreads(threads);
        }
    }
    EXPECT_TRUE(sawMain) << describeThreads(threads);
    EXPECT_GE(decoders, 1u) << "no decoding thread; " << describeThreads(threads);

    ASSERT_TRUE(releasePicture(&held));
    window = findWindowOfProcess(display, run.pid, 20.0);
    ASSERT_NE(window, 0ul) << "no window appeared within 20 s; " << whatWasAlive();
    EXPECT_TRUE(showsFrame(texturedCubeProbes(picture, 640, 480)))
        << "not the picture on the cube once released";
    // The picture is the texture only once the decoder's thread has been
    // joined: the confined threads end (the kernel may list an ending
    // thread a moment after its join has returned).
    const auto noDecoder = [&] {
        for (const ThreadConfinement &t : threadsOf(run.pid))
            if (t.name == "velmo decoder")
                return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(10.0, std::chrono::milliseconds(10), noDecoder))
        << describeThreads(threadsOf(run.pid));
    ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    expectCleanExit();
    EXPECT_EQ(viewerStderr(run), "");
}

// A program started as soon as a desktop has started has its window
// managed, whatever else comes then or not: the desktop is ready only once
// its window manager's event loop serves. (openbox 3.6 announces itself
// early in its start-up, and a map request that reaches it before its event
// loop runs waits until some other event comes; the viewer's window stayed
// unmapped that way.) A window of the test's own, mapped at once and with
// nothing sent after it, shows it without the viewer's start-up in between.
struct DesktopStartTest : ::testing::TestWithParam<DesktopCase> {
    Desktop desktop;
    Display *display = nullptr;

    void TearDown() override
    {
        if (display) {
            EXPECT_EQ(takeUnexpectedXErrors(display), std::vector<std::string>());
        }
        closeTestConnection(display);
        stopDesktop(&desktop);
    }
};

TEST_P(DesktopStartTest, ManagesAWindowMappedAsSoonAsItHasStarted)
{
    std::string why;
    ASSERT_TRUE(startDesktop(&desktop, GetParam().windowManager, &why)) << why;
    display = openTestConnectionTo(desktop.display);
    ASSERT_NE(display, nullptr) << "the desktop's X server is not reachable";
    const XWindow window = mapNewWindow(display, "mapped at once");

    const bool managed = waitUntil(20.0, std::chrono::milliseconds(10),
                                   [&] { return windowIsManaged(display, window); });
    EXPECT_TRUE(managed) << "a window mapped at once was not managed within 20 s; "
                         << describeDesktop(desktop);
}

INSTANTIATE_TEST_SUITE_P(Under, DesktopStartTest,
                         ::testing::Values(DesktopCase{"openbox", "openbox"},
                                           DesktopCase{"fluxbox", "fluxbox"},
                                           DesktopCase{"icewm", "icewm"}),
                         CaseName());

// How many probes lie on the cube's faces rather than the background.
size_t faceProbes(const std::vector<Probe> &probes)
{
    size_t count = 0;
    for (const Probe &probe : probes)
        count += probe.what != "background";
    return count;
}

struct PictureCase {
    const char *what;
    Bytes (*make)(void);
};

// A 64 x 64 picture of four uniform quadrants, `perPixel` samples a pixel:
// top left, top right, bottom left, bottom right. Large enough that GLU's
// interpolation between pixel centres leaves each quadrant's middle alone.
Bytes quadrantPicture(int colourType, int perPixel, const std::vector<int> &quadrants,
                      const std::vector<int> &palette = {})
{
    std::vector<int> samples;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int quadrant = (y < 32 ? 0 : 2) + (x < 32 ? 0 : 1);
            for (int c = 0; c < perPixel; ++c)
                samples.push_back(quadrants[size_t(quadrant * perPixel + c)]);
        }
    return pngOfSamples(64, 64, colourType, samples, palette);
}

const PictureCase pictureCases[] = {
    {"one_pixel", [] { return pngOfSamples(1, 1, PNG_COLOR_TYPE_RGB, {200, 30, 90}); }},
    {"grey", [] { return quadrantPicture(PNG_COLOR_TYPE_GRAY, 1, {30, 90, 150, 210}); }},
    {"palette",
     [] {
         return quadrantPicture(PNG_COLOR_TYPE_PALETTE, 1, {2, 0, 1, 3},
                                {250, 20, 20, 20, 200, 40, 30, 30, 240, 240, 240, 60});
     }},
    {"grey_alpha",
     [] {
         return quadrantPicture(PNG_COLOR_TYPE_GRAY_ALPHA, 2, {60, 0, 120, 85, 180, 170, 240, 255});
     }},
};

struct PictureTest : ViewerTest, ::testing::WithParamInterface<PictureCase> {};

// Each face shows the colours the picture's expansion gives, in decal mode
// over the white face.
TEST_P(PictureTest, ShowsTheColoursOfItsExpansion)
{
    Bytes bytes = GetParam().make();
    std::string reference = makeScratchFolder() + "/reference.png";
    ASSERT_TRUE(writeBytes(reference, bytes));
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(reference, &picture));
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({"velmo"}, &bytes));
    std::vector<Probe> probes = texturedCubeProbes(picture, 640, 480);
    EXPECT_GE(faceProbes(probes), 3u * 100u) << "too few places to probe on the faces";
    EXPECT_TRUE(showsFrame(probes));
    requestClose(display, window);
    expectCleanExit();
    EXPECT_EQ(viewerStderr(run), "");
}

INSTANTIATE_TEST_SUITE_P(Viewer, PictureTest, ::testing::ValuesIn(pictureCases),
                         CaseName());

// Where an unusable picture comes from.
enum class Source {
    file,            // velmo.png holds the case's bytes
    missing,         // there is no velmo.png
    folder,          // velmo.png is a folder
    unreadable,      // velmo.png, mode 000, read by a user other than root
    standardInput,   // the case's bytes on standard input, for "velmo -"
};

struct UnusableCase {
    const char *what;
    Source source;
    Bytes (*make)(void);   // the picture's bytes; null: none
    // The picture as named on the command line; null: none (velmo.png).
    const char *name;
    // What standard error holds before velmo's line, exactly: libpng's lines.
    const char *libpngSays;
    // The reason in velmo's line "velmo: NAME: REASON"; "#" stands for a
    // number that differs from run to run.
    const char *reason;
    // The process's data size limit (ulimit -d), in bytes; 0: none.
    unsigned long long dataLimit;
};

// A damaged picture: its image data's CRC is not that of the data.
Bytes pngWithDamagedImageData(void)
{
    Bytes png = writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 8, false));
    const long idat = findChunk(png, "IDAT");
    if (idat >= 0) {
        const size_t length = size_t(png[size_t(idat)]) << 24 | size_t(png[size_t(idat) + 1]) << 16 |
                              size_t(png[size_t(idat) + 2]) << 8 | png[size_t(idat) + 3];
        png[size_t(idat) + 8 + length] ^= 0x01;
    }
    return png;
}

// A header claiming a picture with a zlib stream of a few rows after it:
// refused before its image data is read, so it stands for a large file.
Bytes headerOfPicture(uint32_t width, uint32_t height, int colourType, int interlace)
{
    return assemblePng({{"IHDR", headerData(width, height, 8, colourType, interlace)},
                        {"IDAT", compress(Bytes(64, 0))},
                        {"IEND", {}}});
}

Bytes headerOfGreyPicture(uint32_t width, uint32_t height, int interlace)
{
    return headerOfPicture(width, height, PNG_COLOR_TYPE_GRAY, interlace);
}

Bytes textFile(void)
{
    const std::string text = "A list of pictures to show:\nphoto.png\n";
    return Bytes(text.begin(), text.end());
}

const char notShown[] = " (velmo shows 8-bit PNG pictures)";

const UnusableCase unusableCases[] = {
    {"missing", Source::missing, nullptr, nullptr, "", "No such file or directory", 0},
    {"missing_under_a_non_ascii_name", Source::missing, nullptr, "v\xc3\xa4lm\xc3\xb6 \xe2\x98\x83.png",
     "", "No such file or directory", 0},
    {"a_folder", Source::folder, nullptr, nullptr, "", "Is a directory", 0},
    {"unreadable", Source::unreadable, [] { return writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 8, false)); },
     nullptr, "", "Permission denied", 0},
    {"empty", Source::file, [] { return Bytes(); }, nullptr, "", "empty file", 0},
    {"shorter_than_a_signature", Source::file, [] { return Bytes{0x89, 'P', 'N', 'G'}; }, nullptr,
     "", "not a PNG file", 0},
    {"jpeg", Source::file,
     [] { return Bytes{0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x01}; },
     nullptr, "", "not a PNG file", 0},
    {"gif", Source::file, [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}; },
     nullptr, "", "not a PNG file", 0},
    {"text", Source::file, textFile, nullptr, "", "not a PNG file", 0},
    {"text_on_standard_input", Source::standardInput, textFile, "-", "", "not a PNG file", 0},
    {"sixteen_bit", Source::file, [] { return writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 16, false)); },
     nullptr, "", "16-bit samples (velmo shows 8-bit PNG pictures)", 0},
    {"one_bit_grey", Source::file, [] { return writeFixture(fixtureOf(PNG_COLOR_TYPE_GRAY, 1, false)); },
     nullptr, "", "1-bit samples (velmo shows 8-bit PNG pictures)", 0},
    {"two_bit_grey", Source::file, [] { return writeFixture(fixtureOf(PNG_COLOR_TYPE_GRAY, 2, true)); },
     nullptr, "", "2-bit samples (velmo shows 8-bit PNG pictures)", 0},
    {"four_bit_palette", Source::file,
     [] { return writeFixture(fixtureOf(PNG_COLOR_TYPE_PALETTE, 4, false)); }, nullptr, "",
     "4-bit palette indexes (velmo shows 8-bit PNG pictures)", 0},
    {"truncated", Source::file,
     [] {
         Bytes png = writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 8, false));
         png.resize(png.size() / 2);
         return png;
     },
     nullptr, "libpng error: Read Error\n", "truncated PNG file", 0},
    {"damaged", Source::file, pngWithDamagedImageData, nullptr, "libpng error: IDAT: CRC error\n",
     "damaged PNG file", 0},
    // A hostile file that once cost gigabytes before "Error".
    {"text_chunk_claiming_2gb", Source::file, [] { return pngWithClaimedChunk("tEXt", 0x7ff00000u); },
     nullptr, "libpng warning: tEXt: chunk data is too large\nlibpng error: Read Error\n",
     "truncated PNG file", 0},
    {"header_of_40000_by_40000", Source::file, [] { return headerOfGreyPicture(40000, 40000, 0); },
     nullptr, "", "too large: 40000 x 40000 is more than 268435455 pixels", 0},
    {"wider_than_libpng_takes", Source::file, [] { return headerOfGreyPicture(1000001, 1, 0); },
     nullptr, "libpng warning: Image width exceeds user limit in IHDR\nlibpng error: Invalid IHDR data\n",
     "too large: more than 1000000 pixels a side", 0},
    // Of an interlaced picture the even rows are held, 489 MB and more for
    // RGBA at 16000 x 16000: beyond the room a data size limit of 384 MB
    // leaves.
    {"beyond_the_memory_it_may_take", Source::file,
     [] { return headerOfPicture(16000, 16000, PNG_COLOR_TYPE_RGB_ALPHA, 1); }, nullptr, "",
     "too large: # MB needed, # MB available", 384ull << 20},
};

// Whether `text` is `pattern`, each "#" of which stands for a run of
// digits; the numbers found go to `numbers`.
bool matchesWithNumbers(const std::string &text, const std::string &pattern,
                        std::vector<unsigned long long> *numbers)
{
    size_t at = 0;
    for (char c : pattern) {
        if (c != '#') {
            if (at >= text.size() || text[at] != c)
                return false;
            ++at;
            continue;
        }
        const size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == digits)
            return false;
        numbers->push_back(std::stoull(text.substr(digits, at - digits)));
    }
    return at == text.size();
}

struct UnusablePictureTest : ViewerTest, ::testing::WithParamInterface<UnusableCase> {
    // Starts the viewer on the case's picture, as root through setpriv as
    // nobody where the picture must be unreadable (root reads every file),
    // and through prlimit under the case's data size limit.
    void startOnPicture(const UnusableCase &c)
    {
        const std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        const std::string picture = folder + "/velmo.png";
        // setpriv or prlimit, which set the process up and become the
        // viewer (execvp), so the window is the process's.
        std::vector<std::string> launcher;
        switch (c.source) {
        case Source::file:
        case Source::unreadable:
            ASSERT_TRUE(writeBytes(picture, c.make()));
            break;
        case Source::missing:
            break;
        case Source::folder:
            ASSERT_EQ(mkdir(picture.c_str(), 0755), 0);
            break;
        case Source::standardInput:
            ASSERT_TRUE(writeBytes(folder + "/standard-input", c.make()));
            run.stdinPath = folder + "/standard-input";
            break;
        }
        if (c.source == Source::unreadable) {
            ASSERT_EQ(chmod(picture.c_str(), 0), 0);
            if (geteuid() == 0) {
                const passwd *nobody = getpwnam("nobody");
                if (!nobody)
                    GTEST_SKIP() << "run as root, and there is no user nobody to read a file "
                                    "of mode 000 as: root would read it";
                // nobody must reach the folder (scratch folders are 0700).
                ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
                launcher = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                            "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"};
            }
        }
        if (c.dataLimit)
            launcher = {"prlimit", "--data=" + std::to_string(c.dataLimit)};
        std::vector<std::string> args = launcher;
        args.push_back(launcher.empty() ? "velmo" : VELMO_BINARY);
        if (c.name)
            args.push_back(c.name);
        const std::string program =
            launcher.empty() ? std::string(VELMO_BINARY) : "/usr/bin/" + launcher[0];
        std::vector<EnvironmentSetting> settings = {{"DISPLAY", desktop.display},
                                                    {"WAYLAND_DISPLAY", "", true}};
        // Under the limit Mesa's software renderer, which starts a thread a
        // core, each with a stack of 8 MB, gets two.
        if (c.dataLimit)
            settings.push_back({"LP_NUM_THREADS", "2"});
        ASSERT_TRUE(startProgram(&run, program, args, folder, settings));
        window = findWindowOfProcess(display, run.pid, 20.0);
        ASSERT_NE(window, 0ul) << "no window appeared within 20 s; " << whatWasAlive();
    }
};

// A picture that cannot be used: libpng's own lines, if any, then one line
// naming the picture and why, then "Error"; the white cube, and Escape
// still ends it with status 0.
TEST_P(UnusablePictureTest, SaysWhyThenErrorAndShowsTheWhiteCube)
{
    const UnusableCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(startOnPicture(c));
    if (IsSkipped())
        return;
    EXPECT_TRUE(showsFrame(whiteCubeProbes(640, 480)));
    ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    expectCleanExit();
    const std::string errors = viewerStderr(run);
    std::printf("standard error:\n%s", errors.c_str());
    const std::string expected = std::string(c.libpngSays) + "velmo: " +
                                 (c.name ? c.name : "velmo.png") + ": " + c.reason + "\nError\n";
    std::vector<unsigned long long> numbers;
    EXPECT_TRUE(matchesWithNumbers(errors, expected, &numbers))
        << "standard error:\n" << errors << "expected:\n" << expected;
    if (c.dataLimit && numbers.size() == 2) {
        // What the picture needs, rounded up, against what is left under
        // the limit, rounded down.
        EXPECT_GE(numbers[0], 489u) << errors;
        EXPECT_LE(numbers[1], c.dataLimit >> 20) << errors;
        EXPECT_GT(numbers[0], numbers[1]) << errors;
    }
}

INSTANTIATE_TEST_SUITE_P(Viewer, UnusablePictureTest, ::testing::ValuesIn(unusableCases),
                         CaseName());


// Without memory for the texture's 1 MB of texels (every calloc of that
// size fails, through a library preloaded into the viewer) the picture
// cannot be shown: why, "Error", the white cube, and Escape still ends it
// with status 0.
TEST_F(ViewerTest, WithoutMemoryForTheTexelsSaysSoAndShowsTheWhiteCube)
{
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(writeBytes(folder + "/velmo.png", readBytes(VELMO_SAMPLE_PICTURE)));
    ASSERT_TRUE(startProgram(&run, VELMO_BINARY, {"velmo"}, folder,
                             {{"DISPLAY", desktop.display},
                              {"WAYLAND_DISPLAY", "", true},
                              {"LD_PRELOAD", VELMO_TEXEL_ALLOCATION_FAILURE}}));
    window = findWindowOfProcess(display, run.pid, 20.0);
    ASSERT_NE(window, 0ul) << "no window appeared within 20 s; " << whatWasAlive();
    EXPECT_TRUE(showsFrame(whiteCubeProbes(640, 480)));
    ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    expectCleanExit();
    EXPECT_EQ(viewerStderr(run), "velmo: velmo.png: not enough memory for the texture\nError\n");
}

// Another client can make a window larger than its largest size where no
// window manager keeps to it. At 32767 x 32767 Mesa's software renderer
// would send a frame of 4 GiB, which Xlib cannot split into requests, and
// xcb aborts. The viewer asks for a largest size the context can draw, and
// a window forced beyond it is not drawn; once it is resized back the frame
// is drawn again, and Escape ends it with status 0.
TEST_F(ViewerTest, WindowForcedLargerThanCanBeDrawnSurvivesAndDrawsAgain)
{
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({"velmo"}));
    ASSERT_TRUE(showsFrame(whiteCubeProbes(640, 480)));
    int largestWidth = 0, largestHeight = 0;
    EXPECT_TRUE(windowMaximumSize(display, window, &largestWidth, &largestHeight))
        << "the window asks for no largest size";
    std::printf("largest size asked for: %d x %d\n", largestWidth, largestHeight);
    EXPECT_GE(largestWidth, 640);
    EXPECT_GE(largestHeight, 480);
    EXPECT_LT(largestWidth, 32767);
    EXPECT_LT(largestHeight, 32767);

    resizeWindow(display, window, 32767, 32767);
    // Once the viewer has answered a ping sent after the resize, and then
    // sleeps waiting for events again, it has served the resize and whatever
    // drawing came of it.
    ASSERT_TRUE(pingWindow(display, window, 20.0)) << "no answer to a ping; " << whatWasAlive();
    EXPECT_TRUE(waitUntil(20.0, std::chrono::milliseconds(1), [&] {
        return sleepsWaitingForEvents(run.pid) || waitForExit(&run, 0.0);
    }));
    ASSERT_FALSE(waitForExit(&run, 0.0)) << "at 32767 x 32767; " << whatWasAlive();

    resizeWindow(display, window, 640, 480);
    EXPECT_TRUE(showsFrame(whiteCubeProbes(640, 480))) << "not drawn again at 640 x 480";
    ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    expectCleanExit();
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

// A title longer than the most a Wayland message carries is cut to 4083
// bytes, on a UTF-8 boundary, on X11 too: one limit wherever the viewer
// runs. The window shows, titled with what was kept.
struct LongTitleTest : ViewerTest, ::testing::WithParamInterface<TitleCase> {};

TEST_P(LongTitleTest, IsCutToTheLimitAndTheWindowShows)
{
    ASSERT_NO_FATAL_FAILURE(startInEmptyFolder({GetParam().title}));
    EXPECT_TRUE(showsFrame(whiteCubeProbes(640, 480)));
    const std::string netTitle = windowNetTitle(display, window);
    const std::string title = windowTitle(display, window);
    EXPECT_TRUE(netTitle == GetParam().shown)
        << "_NET_WM_NAME of " << netTitle.size() << " bytes, expected " << GetParam().shown.size();
    EXPECT_TRUE(title == GetParam().shown)
        << "WM_NAME of " << title.size() << " bytes, expected " << GetParam().shown.size();
    ASSERT_NO_FATAL_FAILURE(press(XK_Escape));
    expectCleanExit();
}

INSTANTIATE_TEST_SUITE_P(Viewer, LongTitleTest, ::testing::ValuesIn(longTitleCases),
                         CaseName());

struct NoDisplayCase {
    const char *what;
    const char *display;   // null: DISPLAY unset
    // A damaged velmo.png beside it: libpng's line about it, velmo's and
    // "Error" are for a window that never opens, so none may be printed.
    bool damagedPicture;
};

struct NoDisplayTest : ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysWhyOnOneLineAndExitsWithStatusOne)
{
    ViewerRun run;
    std::string folder = makeScratchFolder();
    if (GetParam().damagedPicture) {
        Bytes png = writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 8, false));
        png.resize(png.size() / 2);
        ASSERT_TRUE(writeBytes(folder + "/velmo.png", png));
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(startViewer(&run, {"velmo"}, folder, GetParam().display));
    // A hang, not a speed check: a failed start takes milliseconds.
    bool ended = waitForExit(&run, 3.0);
    stopViewer(&run);
    ASSERT_TRUE(ended) << "still running "
                       << std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                        started).count()
                       << " s after it started";
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    std::string errors = viewerStderr(run);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.find('\n'), errors.size() - 1) << "not one line: " << errors;
    EXPECT_EQ(errors.rfind("velmo: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("display"), std::string::npos) << "names no cause: " << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, NoDisplayTest,
    ::testing::Values(NoDisplayCase{"unset", nullptr, false}, NoDisplayCase{"empty", "", false},
                      NoDisplayCase{"nobody_there", ":4097", false},
                      NoDisplayCase{"unset_with_a_damaged_picture", nullptr, true},
                      NoDisplayCase{"nobody_there_with_a_damaged_picture", ":4097", true}),
    CaseName());

} // namespace
