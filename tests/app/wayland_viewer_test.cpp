// The viewer natively on Wayland: the same binary, run with Debian's Wayland
// build of GLFW on a private headless weston (GL renderer), and seen through
// weston's screenshots of its whole output. weston places the window itself
// and GLFW draws the frame around it, so the client area is looked for on
// each screenshot. The headless backend has no input devices: Escape and
// close requests are the X11 tests' part, and these runs end with SIGTERM.
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/deadline.h"
#include "tests/support/frame_colours.h"
#include "tests/support/long_titles.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/weston_probes.h"
#include "tests/support/weston_server.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// One weston for each output scale the tests ask for, started when first
// asked for and stopped after the last test of the program.
std::map<int, WestonServer> westons;

struct WestonEnvironment : ::testing::Environment {
    void TearDown() override
    {
        for (auto &entry : westons)
            stopWeston(&entry.second);
        westons.clear();
    }
};

const WestonServer *westonWithScale(int scale)
{
    auto found = westons.find(scale);
    if (found != westons.end())
        return &found->second;
    WestonServer server;
    std::string log;
    if (!startWeston(&server, scale, &log)) {
        ADD_FAILURE() << "weston could not be started (Debian: weston):\n" << log;
        return nullptr;
    }
    return &(westons[scale] = server);
}

// Starts `binary` on `weston` in an empty folder of its own, or one holding
// `picture` as velmo.png, with the descriptors in `closed` closed. Only this
// process gets the Wayland build of GLFW.
void startOnWeston(const WestonServer &weston, ViewerRun *run, const char *binary,
                   const std::vector<std::string> &args, const std::string &picture,
                   const std::vector<int> &closed,
                   const std::vector<EnvironmentSetting> &extra = {})
{
    std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    if (!picture.empty()) {
        ASSERT_TRUE(writeBytes(folder + "/velmo.png", readBytes(picture)));
    }
    std::vector<EnvironmentSetting> settings = {{"LD_LIBRARY_PATH", VELMO_WAYLAND_GLFW_LIB},
                                                {"WAYLAND_DISPLAY", weston.socket},
                                                {"XDG_RUNTIME_DIR", weston.runtimeDir},
                                                {"HOME", weston.folder},
                                                {"DISPLAY", "", true}};
    settings.insert(settings.end(), extra.begin(), extra.end());
    ASSERT_TRUE(startProgramWithClosedDescriptors(run, binary, args, folder, settings, closed));
}

struct OutputCase {
    const char *what;
    int scale;   // device pixels to a logical one
};

const OutputCase outputCases[] = {
    {"scale_1", 1},
    {"scale_2", 2},
};

struct WaylandTest : ::testing::TestWithParam<OutputCase> {
    const WestonServer *weston = nullptr;
    ViewerRun run;
    // The 640 x 480 window's framebuffer on this output.
    int width = 640 * GetParam().scale, height = 480 * GetParam().scale;

    void SetUp() override
    {
        weston = westonWithScale(GetParam().scale);
        ASSERT_NE(weston, nullptr);
    }

    void TearDown() override { stopViewer(&run); }

    void start(const char *binary, const std::vector<std::string> &args,
               const std::string &picture = "", const std::vector<int> &closed = {})
    {
        startOnWeston(*weston, &run, binary, args, picture, closed);
    }

    // Ends the run as a session ending would: it must still be running, and
    // SIGTERM ends it.
    void endWithSigterm(void)
    {
        ASSERT_FALSE(waitForExit(&run, 0.0))
            << "it ended by itself; standard error: " << viewerStderr(run);
        kill(run.pid, SIGTERM);
        ASSERT_TRUE(waitForExit(&run, 10.0)) << "SIGTERM did not end it";
        EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGTERM)
            << "status " << run.status;
    }

    std::string failureContext(void)
    {
        return "\nstandard error: " + viewerStderr(run) + "\nweston's log ends: " +
               lastLines(westonLog(*weston), 10);
    }

    static std::string lastLines(const std::string &text, int count)
    {
        size_t at = text.size();
        while (count-- > 0 && at > 0)
            at = text.rfind('\n', at - 1);
        return at == std::string::npos ? text : text.substr(at);
    }
};

// The viewer's frame with `picture` at `width` x `height` as X11 shows it:
// on a private Xvfb, resized there to that size, taken once the probes
// match and two screenshots in a row agree (nothing is being drawn).
void takeX11Frame(const std::string &picture, int width, int height, Screenshot *frame)
{
    XvfbServer xvfb = {-1, -1, ""};
    ASSERT_TRUE(startXvfb(&xvfb)) << "Xvfb could not be started (Debian: xvfb)";
    setenv("DISPLAY", xvfb.display, 1);
    Display *display = openTestConnection();
    ViewerRun run;
    std::string folder = makeScratchFolder();
    bool taken = false;
    if (display && !folder.empty() && writeBytes(folder + "/velmo.png", readBytes(picture)) &&
        startViewer(&run, {"velmo"}, folder, xvfb.display)) {
        XWindow window = findWindowOfProcess(display, run.pid, 20.0);
        if (window && (width != 640 || height != 480))
            resizeWindow(display, window, width, height);
        ReferencePicture reference;
        if (window && readReferencePicture(picture, &reference) &&
            waitForProbes(display, window, texturedCubeProbes(reference, width, height), 20.0)) {
            Screenshot previous;
            for (int tries = 0; tries < 100 && !taken; ++tries) {
                *frame = takeScreenshot(display, window);
                taken = frame->width == width && frame->height == height &&
                        frame->rgb == previous.rgb;
                previous = *frame;
            }
        }
    }
    stopViewer(&run);
    closeTestConnection(display);
    stopXvfb(&xvfb);
    unsetenv("DISPLAY");
    ASSERT_TRUE(taken) << "no steady frame of the viewer on X11; standard error: "
                       << viewerStderr(run);
}

// What reshape in framebuffer pixels promises: the frame on Wayland is the
// one the viewer draws on X11 at the framebuffer's size, pixel for pixel;
// on a scale 2 output that is the frame drawn for 1280 x 960 after the
// compositor told the window its scale, not the first one scaled up.
TEST_P(WaylandTest, ShowsTheFrameItDrawsOnX11AtTheFramebufferSize)
{
    Screenshot x11;
    ASSERT_NO_FATAL_FAILURE(takeX11Frame(VELMO_SAMPLE_PICTURE, width, height, &x11));
    start(VELMO_BINARY, {"velmo"}, VELMO_SAMPLE_PICTURE);
    EXPECT_TRUE(waitForFrameOnWeston(*weston, backgroundColour, x11, 30.0)) << failureContext();
    endWithSigterm();
}

// Probes on a grid over the whole client area, all of one colour.
std::vector<Probe> uniformProbes(const unsigned char colour[3], int width, int height)
{
    std::vector<Probe> probes;
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j)
            probes.push_back({{(width - 1) * i / 8.0, (height - 1) * j / 8.0},
                              {colour[0], colour[1], colour[2]},
                              "frame colour"});
    return probes;
}

// On Wayland the surface is double-buffered and the layer presents what
// display draws. Every frame must be presented, and only after it is drawn:
// the first one right after the first reshape, which is what maps the
// window; on a scale 2 output the compositor then tells the window its
// scale, the framebuffer grows to 1280 x 960, and the frame drawn after that
// reshape must be the one on the screen, not the first one scaled up.
TEST_P(WaylandTest, PresentsExactlyTheFramesDisplayDraws)
{
    start(NUMBERED_FRAMES_BINARY, {"numbered_frames"});
    std::string expectedLog = "double-buffered\nreshape 640 x 480\nframe 1\n";
    int lastFrame = 1;
    if (GetParam().scale == 2) {
        expectedLog += "reshape 1280 x 960\nframe 2\n";
        lastFrame = 2;
    }
    const unsigned char *colour = frameColours[lastFrame - 1];
    EXPECT_TRUE(waitForProbesOnWeston(*weston, {colour[0], colour[1], colour[2]}, width,
                                      height, uniformProbes(colour, width, height), 30.0))
        << failureContext();
    endWithSigterm();
    EXPECT_EQ(viewerStderr(run), expectedLog);
}

// The title the client sent in its set_title request, from libwayland's log
// of the requests (WAYLAND_DEBUG=1) on its standard error; the window
// showing proves the compositor took it.
std::string sentTitle(const std::string &log)
{
    const std::string request = ".set_title(\"";
    const size_t at = log.rfind(request);
    if (at == std::string::npos)
        return "(no set_title request)";
    const size_t begin = at + request.size();
    const size_t end = log.find("\")\n", begin);
    return end == std::string::npos ? log.substr(begin) : log.substr(begin, end - begin);
}

// Titles longer than one Wayland message carries (long_titles.h): the viewer
// must cut the title and show its window; libwayland would refuse the whole
// title and lose the connection.
struct LongTitleTest : ::testing::TestWithParam<TitleCase> {
    ViewerRun run;
    void TearDown() override { stopViewer(&run); }
};

TEST_P(LongTitleTest, IsCutToWhatAMessageCarriesAndTheWindowShows)
{
    const WestonServer *weston = westonWithScale(1);
    ASSERT_NE(weston, nullptr);
    ASSERT_NO_FATAL_FAILURE(startOnWeston(*weston, &run, VELMO_BINARY, {GetParam().title}, "",
                                          {}, {{"WAYLAND_DEBUG", "1"}}));
    EXPECT_TRUE(waitForProbesOnWeston(*weston, backgroundColour, 640, 480,
                                      whiteCubeProbes(640, 480), 30.0))
        << "the viewer " << (waitForExit(&run, 0.0) ? "has ended" : "runs")
        << "; its standard error ends: " << viewerStderr(run).substr(
               viewerStderr(run).size() > 400 ? viewerStderr(run).size() - 400 : 0);
    const std::string sent = sentTitle(viewerStderr(run));
    EXPECT_EQ(sent.size(), GetParam().shown.size());
    EXPECT_TRUE(sent == GetParam().shown) << "sent a title of " << sent.size() << " bytes";
    ASSERT_FALSE(waitForExit(&run, 0.0)) << "it ended by itself";
}

INSTANTIATE_TEST_SUITE_P(Wayland, LongTitleTest, ::testing::ValuesIn(longTitleCases),
                         CaseName());

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandTest, ::testing::ValuesIn(outputCases), CaseName());

// A weston of the test's own, which the test may end.
struct PrivateWestonTest : ::testing::Test {
    WestonServer server;
    ViewerRun run;

    void TearDown() override
    {
        stopViewer(&run);
        stopWeston(&server);
    }
};

// The compositor going away is no close (GLFW 3.3 marks the window as asked
// to close when the connection fails): status 1 and one line that says so.
TEST_F(PrivateWestonTest, LostCompositorEndsWithStatusOneAndOneLine)
{
    std::string log;
    ASSERT_TRUE(startWeston(&server, 1, &log)) << "weston could not be started:\n" << log;
    ASSERT_NO_FATAL_FAILURE(
        startOnWeston(server, &run, VELMO_BINARY, {"velmo"}, VELMO_SAMPLE_PICTURE, {}));
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
    ASSERT_TRUE(waitForProbesOnWeston(server, backgroundColour, 640, 480,
                                      texturedCubeProbes(picture, 640, 480), 30.0))
        << "standard error: " << viewerStderr(run);

    kill(server.pid, SIGKILL);
    ASSERT_TRUE(waitForExit(&run, 20.0)) << "still running after weston was killed; "
                                            "standard error: "
                                         << viewerStderr(run);
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(viewerStderr(run), "velmo: the connection to the display was lost\n");
}

// The number of threads of the process, from /proc/PID/status; 0 if it is
// gone.
// How many of the process's threads are Mesa's software renderer's
// ("llvmpipe-N" in /proc/PID/task/TID/comm): they exist once the OpenGL
// context does. The viewer's own picture worker runs from the start, so the
// count of all threads would tell nothing.
int renderingThreadsOf(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *folder = opendir(tasks.c_str());
    if (!folder)
        return 0;
    int count = 0;
    while (const dirent *task = readdir(folder)) {
        if (task->d_name[0] == '.')
            continue;
        const Bytes name = readBytes(tasks + "/" + task->d_name + "/comm");
        count += std::string(name.begin(), name.end()).rfind("llvmpipe", 0) == 0;
    }
    closedir(folder);
    return count;
}

// Whether the process's main thread is asleep in a wait for descriptors
// (poll or ppoll), from /proc/PID/syscall: the viewer waits for the
// compositor nowhere else.
bool sleepsInPoll(pid_t pid)
{
    ProcessStat stat;
    const Bytes bytes = readBytes("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!readProcessStat(pid, &stat) || stat.state != 'S' ||
        std::sscanf(std::string(bytes.begin(), bytes.end()).c_str(), "%ld", &number) != 1)
        return false;
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

// The compositor killed while the viewer waits for it to show the window
// (GLFW 3.3's wait for the first configure, and the layer's own wait for
// the window to be viewable): the viewer must end at once with status 1 and
// one line, not spin until its wait times out. The order of events puts the
// kill there: weston is stopped once the viewer has made its OpenGL context
// (Mesa's software renderer has started its threads, so every round trip of
// the start-up before the window is shown is done), and the viewer, asleep
// waiting for weston with nothing said yet, is in its wait for the window.
TEST_F(PrivateWestonTest, CompositorKilledWhileTheWindowIsShownEndsAtOnce)
{
    std::string log;
    ASSERT_TRUE(startWeston(&server, 1, &log)) << "weston could not be started:\n" << log;
    bool inItsWait = false;
    for (int tries = 0; tries < 3 && !inItsWait; ++tries) {
        stopViewer(&run);
        run = ViewerRun();
        kill(server.pid, SIGCONT);
        // Two rendering threads whatever the number of cores (llvmpipe
        // starts none on a machine of one), so that they show the context.
        ASSERT_NO_FATAL_FAILURE(startOnWeston(server, &run, VELMO_BINARY, {"velmo"}, "", {},
                                              {{"LP_NUM_THREADS", "2"}}));
        ASSERT_TRUE(waitUntil(20.0, std::chrono::microseconds(200), [&] {
            return renderingThreadsOf(run.pid) > 0 || waitForExit(&run, 0.0);
        })) << "no OpenGL context within 20 s; standard error: " << viewerStderr(run);
        ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
        int status = 0;
        ASSERT_EQ(waitpid(server.pid, &status, WUNTRACED), server.pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "weston ended, status " << status;
        waitUntil(20.0, std::chrono::milliseconds(1), [&] {
            return sleepsInPoll(run.pid) || waitForExit(&run, 0.0);
        });
        inItsWait = !waitForExit(&run, 0.0) && sleepsInPoll(run.pid) &&
                    viewerStderr(run).empty();
    }
    ASSERT_TRUE(inItsWait) << "the viewer had gone on before weston could be stopped, three "
                              "times; standard error: "
                           << viewerStderr(run);

    const double before = cpuSecondsOf(run.pid);
    kill(server.pid, SIGKILL);   // stopWeston reaps it
    const bool ended = waitForChildToEnd(run.pid, 20.0);
    const double after = cpuSecondsOf(run.pid);   // its zombie's, once it has ended
    ASSERT_TRUE(ended) << "still running 20 s after weston was killed; standard error: "
                       << viewerStderr(run);
    ASSERT_TRUE(waitForExit(&run, 5.0));
    std::printf("%.2f CPU seconds from the kill to the end\n", after - before);
    ASSERT_GE(before, 0.0);
    ASSERT_GE(after, 0.0);
    EXPECT_LT(after - before, 0.5) << "CPU seconds spent after weston was killed";
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(viewerStderr(run), "velmo: the connection to the display was lost\n");
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new WestonEnvironment);
    return RUN_ALL_TESTS();
}
