// The viewer under the kernel's real limits: a memory control group, an
// address-space limit (ulimit -v) and a tasks control group (pids.max). The
// picture must never take what the window needs: in every case the window
// opens and answers Escape, and shows the picture, or says "Error" and shows
// the white cube where the picture cannot fit beside the window. Where the
// limit leaves no thread for the picture, the main thread does its work and
// the picture appears all the same.
//
// Mesa's llvmpipe starts a raster thread a processor with the context and
// hangs when one cannot be had, so what the window needs depends on the
// machine; every case fixes the driver's threads (LP_NUM_THREADS), so that
// it needs the same on 2 processors as on 15.
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/control_groups.h"
#include "tests/support/deadline.h"
#include "tests/support/desktop.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

enum LimitKind {
    MEMORY_LIMIT,          // a memory control group's limit, in bytes
    ADDRESS_SPACE_LIMIT,   // ulimit -v, in bytes
    TASKS_LIMIT,           // a pids control group's pids.max
};

struct LimitCase {
    const char *what;
    LimitKind kind;
    uint64_t limit;
    int driverThreads;   // LP_NUM_THREADS: llvmpipe's raster threads
    int width, height;   // a blank (black) grey picture
    bool interlaced;
    // Null: the picture must be shown. Empty: "Error" and the white cube
    // are an answer too, after a line naming the picture and why (whether
    // the picture fits beside the window depends on what the window took).
    // Otherwise the white cube must be shown, after exactly this reason.
    const char *refusal;
};

// The reason when no thread can be had for the picture's confined decoder:
// the picture is not decoded without its confinement.
const char noDecoderThread[] = "its decoder cannot be confined: Resource temporarily unavailable";

const uint64_t megabytes = uint64_t(1) << 20;

const LimitCase limitCases[] = {
    // An interlaced 4000 x 4000 picture is held whole (64 MB); the window
    // takes some 20 MB of its own. A group a little above the picture's need
    // once had the kernel end the viewer (status 137, no line).
    {"memory_group_a_little_above_the_picture", MEMORY_LIMIT, 75 * megabytes, 15, 4000, 4000,
     true, ""},
    // With room for both, the picture.
    {"memory_group_with_room_for_both", MEMORY_LIMIT, 160 * megabytes, 15, 4000, 4000, true,
     nullptr},
    // An interlaced 16000 x 16000 picture is held whole (1 GB). Under 1.9 GB
    // of address space the picture once took what the driver needed (a
    // double free in swrast_dri.so, a segmentation fault, or a black window
    // deaf to Escape).
    {"address_space_of_1_9_gb", ADDRESS_SPACE_LIMIT, 1900 * megabytes, 15, 16000, 16000, true,
     nullptr},
    // The window takes all 16 tasks: the main thread and 15 raster threads.
    // The resampler's threads, started before the window, once left the
    // driver short, and it hung before any window. Now the window comes
    // first, and without a thread for the decoder the picture is refused.
    {"tasks_16_with_rows_of_a_million_pixels", TASKS_LIMIT, 16, 15, 1000000, 1, false,
     noDecoderThread},
    {"tasks_16_with_four_megapixels", TASKS_LIMIT, 16, 15, 2048, 2048, false, noDecoderThread},
    // No thread left beside the window's three (the main thread and two
    // raster threads; the driver's helpers do without).
    {"no_thread_left_for_a_small_picture", TASKS_LIMIT, 3, 2, 64, 48, false, noDecoderThread},
    {"no_thread_left_for_rows_of_a_million_pixels", TASKS_LIMIT, 3, 2, 1000000, 1, false,
     noDecoderThread},
    // Ten tasks: the window's six or so (the main thread, two raster
    // threads and the driver's helpers), the picture's and its decoder's,
    // and not all of the resampler's seven: the rows are split between
    // fewer.
    {"some_threads_left_for_rows_of_a_million_pixels", TASKS_LIMIT, 10, 2, 1000000, 1, false,
     nullptr},
};

// The cube's faces black, as the blank picture makes them in decal mode,
// against the background.
std::vector<Probe> blackCubeProbes(int width, int height)
{
    std::vector<Probe> probes = whiteCubeProbes(width, height);
    for (Probe &probe : probes)
        if (probe.what != "background")
            probe.expected = Rgb{0, 0, 0};
    return probes;
}

struct ViewerUnderLimit : ::testing::TestWithParam<LimitCase> {
    Desktop desktop;
    Display *display = nullptr;
    ViewerRun run;
    TestCgroup group;

    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(startDesktop(&desktop, nullptr, &why)) << why;
        display = openTestConnectionTo(desktop.display);
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    void TearDown() override
    {
        stopViewer(&run);
        removeTestCgroup(&group);
        closeTestConnection(display);
        stopDesktop(&desktop);
    }

    std::string whatWasAlive(void)
    {
        std::string text = describeViewer(&run);
        if (!group.folder.empty())
            text += "\nthe group's events: " + cgroupEvents(group);
        return text;
    }
};

TEST_P(ViewerUnderLimit, ShowsThePictureOrErrorAndAnswersEscape)
{
    const LimitCase &c = GetParam();
    std::string procs, addressSpace;
    if (c.kind == ADDRESS_SPACE_LIMIT) {
        addressSpace = std::to_string(c.limit / 1024);
    } else {
        const GroupController controller = c.kind == MEMORY_LIMIT ? MEMORY_GROUP : PIDS_GROUP;
        if (!makeTestCgroup(controller, c.what, c.limit, &group))
            GTEST_SKIP() << "no " << (c.kind == MEMORY_LIMIT ? "memory" : "pids")
                         << " control group can be made here (needs root and a writable "
                            "cgroup hierarchy with that controller)";
        procs = cgroupProcsFile(group);
    }
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(writeBlankGreyPng(folder + "/velmo.png", c.width, c.height, c.interlaced));

    // The shell joins the group or lowers the limit, then becomes the viewer.
    const std::string script = "if [ -n \"$1\" ]; then echo $$ > \"$1\" || exit 125; fi; "
                               "if [ -n \"$2\" ]; then ulimit -v \"$2\" || exit 125; fi; "
                               "exec \"$0\"";
    const std::vector<EnvironmentSetting> settings = {
        {"DISPLAY", desktop.display},
        {"WAYLAND_DISPLAY", "", true},
        {"LP_NUM_THREADS", std::to_string(c.driverThreads)},
    };
    ASSERT_TRUE(startProgram(&run, "/bin/sh",
                             {"sh", "-c", script, VELMO_BINARY, procs, addressSpace}, folder,
                             settings));
    const XWindow window = findWindowOfProcess(display, run.pid, 30.0);
    ASSERT_NE(window, 0ul) << "no window appeared within 30 s; " << whatWasAlive();

    const std::vector<Probe> picture = blackCubeProbes(640, 480);
    const std::vector<Probe> whiteCube = whiteCubeProbes(640, 480);
    Screenshot shot;
    bool showsPicture = false, showsWhiteCube = false;
    waitUntil(60.0, std::chrono::milliseconds(50), [&] {
        shot = takeScreenshot(display, window);
        showsPicture = bool(probesMatch(shot, picture, 3));
        showsWhiteCube = !showsPicture && bool(probesMatch(shot, whiteCube, 3));
        return showsPicture || showsWhiteCube || waitForExit(&run, 0.0);
    });
    const std::string errors = viewerStderr(run);
    if (showsWhiteCube && c.refusal && *c.refusal) {
        EXPECT_EQ(errors, std::string("velmo: velmo.png: ") + c.refusal + "\nError\n")
            << whatWasAlive();
    } else if (showsWhiteCube && c.refusal) {
        // Why, naming the picture (its budget's figures, or the memory it
        // could not have), then "Error".
        const std::string prefix = "velmo: velmo.png: ", suffix = "\nError\n";
        const bool said = errors.size() > prefix.size() + suffix.size() &&
                          errors.compare(0, prefix.size(), prefix) == 0 &&
                          errors.compare(errors.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                          errors.find('\n') == errors.size() - suffix.size();
        EXPECT_TRUE(said) << "the white cube without its two lines: " << errors;
    } else if (c.refusal && *c.refusal) {
        ADD_FAILURE() << "not the white cube after \"" << c.refusal
                      << "\" within 60 s; screenshot kept at " << keepScreenshot(shot, "")
                      << "\nstandard error: " << errors << "\n" << whatWasAlive();
    } else {
        EXPECT_TRUE(showsPicture) << "neither the picture nor "
                                  << (c.refusal ? "\"Error\" and the white cube" : "")
                                  << " within 60 s; screenshot kept at "
                                  << keepScreenshot(shot, "") << "\n" << whatWasAlive();
        EXPECT_EQ(errors, "") << whatWasAlive();
    }

    ASSERT_TRUE(pressKey(display, window, XK_Escape))
        << "the viewer's window did not have the input focus; " << whatWasAlive();
    ASSERT_TRUE(waitForExit(&run, 20.0)) << "the viewer did not end on Escape; "
                                         << whatWasAlive();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << whatWasAlive();
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerUnderLimit, ::testing::ValuesIn(limitCases),
                         CaseName());

} // namespace
