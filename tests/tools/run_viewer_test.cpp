// tools/run-viewer.sh, what `make run` runs, where there is no display
// (DISPLAY unset): it starts a virtual screen of its own, runs the viewer in
// the build's sample folder, saves a screenshot and says where. Each case
// runs it on a build folder of the test's own: the viewer (the real one, or
// a stand-in that opens no window) and a sample folder holding the picture
// the case gives.
#include "tests/support/case_name.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

enum class Viewer { real, endsAtOnce };

struct RunViewerCase {
    const char *what;
    Viewer viewer;
    bool damagedPicture;   // the sample cut in half, which the viewer says Error for
    const char *said;      // what the script must say on standard error, when it fails
};

struct RunViewerTest : ::testing::Test {
    std::string build;
    ViewerRun run;
    std::string output;

    void SetUp() override
    {
        build = makeScratchFolder();
        ASSERT_FALSE(build.empty());
    }

    void TearDown() override
    {
        // The script, the virtual screen and the viewer share its process
        // group; TERM lets the script stop what it started.
        if (run.pid > 0 && !waitForExit(&run, 0.0)) {
            kill(-run.pid, SIGTERM);
            if (!waitForExit(&run, 10.0))
                kill(-run.pid, SIGKILL);
            waitForExit(&run, 5.0);
        }
    }

    void makeBuild(Viewer viewer, const Bytes &picture)
    {
        if (viewer == Viewer::real) {
            fs::create_symlink(VELMO_BINARY, build + "/velmo");
        } else {
            const std::string script = "#!/bin/sh\nexit 0\n";
            ASSERT_TRUE(writeBytes(build + "/velmo", Bytes(script.begin(), script.end())));
            ASSERT_EQ(chmod((build + "/velmo").c_str(), 0755), 0);
        }
        fs::create_directory(build + "/sample");
        ASSERT_TRUE(writeBytes(build + "/sample/velmo.png", picture));
    }

    // Runs the script on the build without a display, to its end.
    void runScript(void)
    {
        run.stdoutPath = build + "/run-viewer-output";
        ASSERT_TRUE(startProgram(&run, VELMO_SOURCE_DIR "/tools/run-viewer.sh",
                                 {"run-viewer.sh", build}, build,
                                 {{"DISPLAY", "", true}, {"WAYLAND_DISPLAY", "", true}}));
        ASSERT_TRUE(waitForExit(&run, 90.0)) << "run-viewer.sh did not end; " << describeViewer(&run);
        readWholeFile(run.stdoutPath, &output);
    }

    std::string said(void)
    {
        return "standard output:\n" + output + "standard error:\n" + viewerStderr(run);
    }
};

TEST_F(RunViewerTest, ShowsTheSampleOnTheCubeAndSaysWhereTheScreenshotIs)
{
    ASSERT_NO_FATAL_FAILURE(makeBuild(Viewer::real, readBytes(VELMO_SAMPLE_PICTURE)));
    ASSERT_NO_FATAL_FAILURE(runScript());
    ASSERT_TRUE(WIFEXITED(run.status)) << said();
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << said();
    const std::string shot = build + "/velmo-screenshot.png";
    EXPECT_NE(output.find("run-viewer: screenshot saved to " + shot + "\n"), std::string::npos)
        << said();
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
    Screenshot screenshot;
    ASSERT_TRUE(readScreenshotPng(shot, &screenshot)) << "no screenshot at " << shot << "; " << said();
    ASSERT_EQ(screenshot.width, 640);
    ASSERT_EQ(screenshot.height, 480);
    EXPECT_TRUE(probesMatch(screenshot, texturedCubeProbes(picture, 640, 480), 3)) << said();
}

struct RunViewerFailureTest : RunViewerTest, ::testing::WithParamInterface<RunViewerCase> {};

const RunViewerCase failureCases[] = {
    {"picture_the_viewer_cannot_show", Viewer::real, true,
     "run-viewer: the viewer could not show "},
    {"viewer_that_opens_no_window", Viewer::endsAtOnce, false,
     "run-viewer: the viewer ended with status 0 without opening a window\n"},
};

TEST_P(RunViewerFailureTest, EndsWithAFailureSayingWhy)
{
    const RunViewerCase &c = GetParam();
    Bytes picture = readBytes(VELMO_SAMPLE_PICTURE);
    ASSERT_FALSE(picture.empty());
    if (c.damagedPicture)
        picture.resize(picture.size() / 2);
    ASSERT_NO_FATAL_FAILURE(makeBuild(c.viewer, picture));
    ASSERT_NO_FATAL_FAILURE(runScript());
    ASSERT_TRUE(WIFEXITED(run.status)) << said();
    EXPECT_NE(WEXITSTATUS(run.status), 0) << said();
    EXPECT_NE(viewerStderr(run).find(c.said), std::string::npos) << said();
}

INSTANTIATE_TEST_SUITE_P(RunViewer, RunViewerFailureTest, ::testing::ValuesIn(failureCases),
                         CaseName());

} // namespace
