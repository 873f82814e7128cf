// The viewer as a user meets it: a real process, a real window on a real
// (virtual) screen, real key presses and close requests.
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_server.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

struct ViewerTest : ::testing::Test {
    Display *display = nullptr;
    ViewerRun run;
    XWindow window = 0;

    void SetUp() override
    {
        display = openTestConnection();
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    void TearDown() override
    {
        stopViewer(&run);
        closeTestConnection(display);
    }

    // Starts the viewer in an empty folder of its own and waits for its
    // window.
    void startInEmptyFolder(const std::vector<std::string> &args)
    {
        std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        ASSERT_TRUE(startViewer(&run, args, folder, testDisplay()));
        window = findWindowOfProcess(display, run.pid, 20.0);
        ASSERT_NE(window, 0ul) << "no window appeared; standard error: "
                               << viewerStderr(run);
    }

    void expectCleanExit(void)
    {
        ASSERT_TRUE(waitForExit(&run, 10.0)) << "the viewer did not end";
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
    }
};

TEST_F(ViewerTest, ShowsTheWhiteCubeOnTheBackgroundAndEndsOnEscape)
{
    const std::string name = "velmo under test";
    startInEmptyFolder({name, "--ignored", "extra argument"});

    int x = -1, y = -1, width = 0, height = 0;
    windowGeometry(display, window, &x, &y, &width, &height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(windowNetTitle(display, window), name);
    EXPECT_EQ(windowTitle(display, window), name);

    EXPECT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 10.0));

    pressKey(display, window, XK_a);      // other keys do nothing
    pressKey(display, window, XK_space);
    EXPECT_FALSE(waitForExit(&run, 0.3)) << "a key other than Escape ended it";

    pressKey(display, window, XK_Escape);
    expectCleanExit();
}

TEST_F(ViewerTest, CloseRequestFromTheWindowManagerEndsWithStatusZero)
{
    startInEmptyFolder({"velmo"});
    ASSERT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 10.0));
    requestClose(display, window);
    expectCleanExit();
}

TEST_F(ViewerTest, ResizeReprojectsTheCube)
{
    startInEmptyFolder({"velmo"});
    ASSERT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 10.0));

    resizeWindow(display, window, 300, 600);
    EXPECT_TRUE(waitForProbes(display, window, whiteCubeProbes(300, 600), 10.0));

    resizeWindow(display, window, 900, 300);
    EXPECT_TRUE(waitForProbes(display, window, whiteCubeProbes(900, 300), 10.0));

    pressKey(display, window, XK_Escape);
    expectCleanExit();
}

struct NoDisplayCase {
    const char *what;
    const char *display;   // null: DISPLAY unset
};

struct NoDisplayTest : ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysWhyOnOneLineAndExitsWithStatusOne)
{
    ViewerRun run;
    std::string folder = makeScratchFolder();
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
    ::testing::Values(NoDisplayCase{"unset", nullptr}, NoDisplayCase{"empty", ""},
                      NoDisplayCase{"nobody_there", ":4097"}),
    [](const ::testing::TestParamInfo<NoDisplayCase> &info) {
        return std::string(info.param.what);
    });

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    installXvfbEnvironment();
    return RUN_ALL_TESTS();
}
