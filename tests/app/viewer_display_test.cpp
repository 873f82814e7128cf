// What the viewer shows whatever the window system: the same checks on the
// bare Xvfb, under a window manager and on headless westons at output scale
// 1 and 2, through one display interface (tests/support/display_environment.h).
// The window's client area is found on a screenshot of the whole screen or
// output and probed at the framebuffer's size. X11 takes keys, so the runs
// there end on Escape with status 0; weston's headless backend has no input
// device, so the runs there end with SIGTERM, as a session ending would.
#include "tests/support/case_name.h"
#include "tests/support/display_environment.h"
#include "tests/support/x_client.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <set>
#include <string>
#include <vector>

namespace {

// Where the viewer's standard error goes.
enum class StandardError {
    file,     // a file the test reads
    closed,   // closed, as `velmo 2>&-`
    unread,   // a pipe whose reader has gone, as `velmo 2>&1 | true`
};

const DisplayCase displayCases[] = {
    {"bare_xvfb", DisplayKind::bareXvfb, nullptr, 1},
    {"openbox", DisplayKind::windowManager, "openbox", 1},
    {"weston_scale_1", DisplayKind::headlessWeston, nullptr, 1},
    {"weston_scale_2", DisplayKind::headlessWeston, nullptr, 2},
};

struct ViewerOnDisplay : ::testing::TestWithParam<DisplayCase> {
    DisplayEnvironment environment;
    ViewerRun run;
    // The 640 x 480 window's framebuffer on this display.
    const int width = 640 * GetParam().scale, height = 480 * GetParam().scale;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(startDisplay(&environment, GetParam(), &why)) << why;
    }

    void TearDown() override
    {
        if (environment.connection) {
            EXPECT_EQ(takeUnexpectedXErrors(environment.connection), std::vector<std::string>())
                << "on the test's connection to the X server";
        }
        stopViewer(&run);
        stopDisplay(&environment);
    }

    std::string whatWasAlive(void)
    {
        return describeViewer(&run) + "\n" + describeDisplay(environment);
    }

    // Starts the viewer on the display in an empty folder of its own, or
    // one holding the sample picture as velmo.png, with standard error as
    // `standardError` says.
    void start(bool withSamplePicture, StandardError standardError = StandardError::file)
    {
        std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        if (withSamplePicture) {
            ASSERT_TRUE(writeBytes(folder + "/velmo.png", readBytes(VELMO_SAMPLE_PICTURE)));
        }
        const std::vector<EnvironmentSetting> settings = environmentFor(environment);
        if (standardError == StandardError::unread) {
            ASSERT_TRUE(startProgramWithUnreadStandardError(&run, VELMO_BINARY, {"velmo"}, folder,
                                                            settings));
        } else {
            const std::vector<int> closed = {2};
            ASSERT_TRUE(startProgramWithClosedDescriptors(
                &run, VELMO_BINARY, {"velmo"}, folder, settings,
                standardError == StandardError::closed ? closed : std::vector<int>()));
        }
    }

    ::testing::AssertionResult shows(const std::vector<Probe> &probes)
    {
        return waitForViewerProbes(&environment, &run, width, height, probes, 30.0);
    }

    // Ends the viewer as the display lets a user: Escape, after which it
    // must end with status 0, or, without keys, SIGTERM, which it must
    // still be running to get and which must end it.
    void end(void)
    {
        ASSERT_FALSE(waitForExit(&run, 0.0)) << "it ended by itself; " << whatWasAlive();
        if (displayTakesKeys(environment)) {
            ASSERT_TRUE(pressKey(environment.connection, environment.window, XK_Escape))
                << "the viewer's window did not have the input focus; " << whatWasAlive();
            ASSERT_TRUE(waitForExit(&run, 10.0)) << "Escape did not end it; " << whatWasAlive();
            ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
            EXPECT_EQ(WEXITSTATUS(run.status), 0);
        } else {
            kill(run.pid, SIGTERM);
            ASSERT_TRUE(waitForExit(&run, 10.0)) << "SIGTERM did not end it; " << whatWasAlive();
            EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM)
                << "status " << run.status;
        }
    }
};

// How many probes lie on the cube's faces rather than the background.
size_t faceProbes(const std::vector<Probe> &probes)
{
    size_t count = 0;
    for (const Probe &probe : probes)
        count += probe.what != "background";
    return count;
}

// Without a picture: why, then "Error", and the white cube on the
// background, drawn for the framebuffer's size.
TEST_P(ViewerOnDisplay, WithoutPictureSaysWhyAndShowsTheWhiteCube)
{
    ASSERT_NO_FATAL_FAILURE(start(false));
    EXPECT_TRUE(shows(whiteCubeProbes(width, height)));
    ASSERT_NO_FATAL_FAILURE(end());
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

// Started with standard error closed (`velmo 2>&-`): "Error" must go
// nowhere, not into the display connection, which would otherwise get
// descriptor 2 (weston then drops the client, and the viewer dies of
// SIGPIPE; an X server takes the bytes as requests).
TEST_P(ViewerOnDisplay, WithStandardErrorClosedShowsTheWhiteCube)
{
    ASSERT_NO_FATAL_FAILURE(start(false, StandardError::closed));
    EXPECT_TRUE(shows(whiteCubeProbes(width, height)));
    ASSERT_NO_FATAL_FAILURE(end());
}

// Started as `velmo 2>&1 | true` in a folder without the picture: nobody
// reads standard error, so writing "Error" fails, and the viewer must go on
// with the white cube (with SIGPIPE at its default it would die of it).
TEST_P(ViewerOnDisplay, WithStandardErrorNobodyReadsShowsTheWhiteCube)
{
    ASSERT_NO_FATAL_FAILURE(start(false, StandardError::unread));
    EXPECT_TRUE(shows(whiteCubeProbes(width, height)));
    ASSERT_NO_FATAL_FAILURE(end());
}

// The project's own sample picture on the three faces the camera sees:
// upright, stretched edge to edge, each region's colour where the geometry
// puts it, the transparent square showing the white face and the
// half-transparent one a blend; nothing on standard error.
TEST_P(ViewerOnDisplay, ShowsTheSamplePictureUprightOnEveryVisibleFace)
{
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
    std::vector<Probe> probes = texturedCubeProbes(picture, width, height);
    EXPECT_GE(faceProbes(probes), 3u * 60u) << "too few places to probe on the faces";
    // The grid must reach every kind of region on each face, or the test
    // would prove little: four quadrant colours, white through the clear
    // square, a blend through the half-clear one.
    for (const char *face : {"front", "right", "top"}) {
        std::set<std::string> colours;
        for (const Probe &probe : probes)
            if (probe.what.rfind(face, 0) == 0)
                colours.insert(describeColour(probe.expected));
        EXPECT_GE(colours.size(), 6u) << "colours probed on the " << face << " face";
        EXPECT_TRUE(colours.count(describeColour(white)))
            << "no probe in the clear square, " << face;
    }

    ASSERT_NO_FATAL_FAILURE(start(true));
    EXPECT_TRUE(shows(probes));
    ASSERT_NO_FATAL_FAILURE(end());
    EXPECT_EQ(viewerStderr(run), "");
}

INSTANTIATE_TEST_SUITE_P(On, ViewerOnDisplay, ::testing::ValuesIn(displayCases), CaseName());

} // namespace
