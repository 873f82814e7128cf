// velmo.exe, the Windows build for 32-bit and 64-bit x86, as a user meets it
// under Wine on the test program's private Xvfb: a real Windows process, its
// window found from the X server, real key presses and close requests.
//
// Wine starts the program as a process of its own (through start.exe), so
// the window carries that process's pid, not the one started here; it is
// found by its title, the Windows path that argv[0] holds. Every program
// here runs in the build's one Wine prefix, which CTest lends to one test at
// a time; the prefix's wineserver and everything in it is ended after each
// test.
//
// Wine on a loaded machine now and then fails on its own: its desktop does
// not start in time and no window can be made, or a thread faults as the
// process ends. A test that fails with one of those marks (wine_failures.h)
// says so and runs once more from the start; any other failure stands.
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/deadline.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/windows/windows_paths.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_environment.h"
#include "tests/windows/wine_failures.h"

#include <X11/keysym.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct WindowsBuild {
    const char *what;
    const char *exe;   // velmo.exe, a Linux path
};

const WindowsBuild win32 = {"win32", VELMO_WINDOWS_VIEWER_WIN32};
const WindowsBuild win64 = {"win64", VELMO_WINDOWS_VIEWER_WIN64};

// The environment without a locale, as under cron, in a bare container or
// after `su -`: LANG and every LC_* variable unset.
std::vector<EnvironmentSetting> withoutLocale(void)
{
    std::vector<EnvironmentSetting> settings = {{"LANG", "", true}};
    for (char **entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("LC_", 0) == 0)
            settings.push_back({variable.substr(0, variable.find('=')), "", true});
    }
    return settings;
}

// The prefix's environment for wineserver and wine-run.sh.
std::vector<EnvironmentSetting> wineSettings(void)
{
    return {{"WINEPREFIX", VELMO_WINEPREFIX}, {"DISPLAY", testDisplay()}};
}

// Ends the prefix's wineserver and every Windows process in it (-k), and
// waits until the server has gone (-w), 30 s at most for each.
void stopWinePrefix(void)
{
    for (const char *option : {"-k", "-w"}) {
        ViewerRun server;
        int status = 0;
        if (startProgram(&server, VELMO_WINESERVER, {"wineserver", option}, ".",
                         wineSettings()) &&
            !waitForChild(server.pid, 30.0, &status))
            endChild(server.pid, 1.0);
    }
}

// Without a window manager Wine shows the client area alone, where Windows
// puts it: the layer places the outer frame, so the client sits right of the
// screen's corner by the frame's border and below it by the border and the
// caption (a few pixels and a few more). Waits up to 10 s for the window to
// be moved there from where it was first shown, and says where it is.
bool waitForClientInsideFrameAtCorner(Display *display, XWindow window, int *x, int *y,
                                      int *width, int *height)
{
    return waitUntil(10.0, std::chrono::milliseconds(20), [&] {
        windowGeometry(display, window, x, y, width, height);
        const bool placed = *x > 0 && *x <= 16 && *y > *x && *y <= 48;
        return placed && *width == 640 && *height == 480;
    });
}

// Reports once more, to the running test, the failures and skips that were
// held back from it.
void reportAgain(const ::testing::TestPartResultArray &results)
{
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult &result = results.GetTestPartResult(i);
        const char *file = result.file_name() ? result.file_name() : "(unknown file)";
        if (result.skipped())
            GTEST_SKIP() << result.message();
        if (result.failed())
            ADD_FAILURE_AT(file, result.line_number()) << result.message();
    }
}

bool anyFailed(const ::testing::TestPartResultArray &results)
{
    for (int i = 0; i < results.size(); ++i)
        if (results.GetTestPartResult(i).failed())
            return true;
    return false;
}

// A test of one of the two builds.
struct WineViewer : ::testing::Test {
    WindowsBuild build = {};
    Display *display = nullptr;
    ViewerRun run;   // wine-run.sh, which ends when velmo.exe does
    XWindow window = 0;

    void SetUp() override
    {
        display = openTestConnectionTo(testDisplay());
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    void TearDown() override
    {
        endAttempt();
        closeTestConnection(display);
    }

    // Ends what a run of the test left: the prefix's wineserver with every
    // process in it, and the viewer's run.
    void endAttempt(void)
    {
        stopWinePrefix();
        stopViewer(&run);
        run = ViewerRun();
        window = 0;
    }

    // Runs `attempt`, the test's body. Should it fail, and velmo.exe's run
    // show that Wine failed on its own, the test says so on its output, with
    // what Wine said, and runs `attempt` once more from the start, whose
    // result is the test's. Any other failure stands as it is.
    void retryingWinesOwnFailure(const std::function<void(void)> &attempt)
    {
        for (int tries = 1;; ++tries) {
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter holdBack(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                    &results);
                attempt();
            }
            std::string said;
            if (tries == 1 && anyFailed(results) && run.pid > 0 && waitForExit(&run, 0.0) &&
                isWinesOwnFailure(run.status, viewerStderr(run), &said)) {
                std::printf("Wine failed on its own, not velmo.exe (%s, exit status %d); the "
                            "test runs once more. Wine said:\n%s",
                            build.what, WEXITSTATUS(run.status), said.c_str());
                RecordProperty("wine_failure_retried", said);
                endAttempt();
                continue;
            }
            reportAgain(results);
            return;
        }
    }

    // Starts velmo.exe under Wine in an empty folder of its own, or one
    // holding `picture` (a file) as velmo.png, and waits for its window.
    void startInFolder(const std::string &picture = "")
    {
        const std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        if (!picture.empty()) {
            ASSERT_EQ(std::rename(picture.c_str(), (folder + "/velmo.png").c_str()), 0);
        }
        ASSERT_NO_FATAL_FAILURE(startExe(build.exe, {}, folder));
    }

    // Starts the Windows program `exe` (a Linux path) under Wine with
    // `arguments` in `folder`, and waits for its window, titled with the
    // Windows path of `exe`.
    // `environment` changes wine-run.sh's environment further.
    void startExe(const std::string &exe, const std::vector<std::string> &arguments,
                  const std::string &folder,
                  const std::vector<EnvironmentSetting> &environment = {})
    {
        std::vector<std::string> args = {"wine-run.sh", VELMO_WINEPREFIX, exe};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<EnvironmentSetting> settings = wineSettings();
        settings.insert(settings.end(), environment.begin(), environment.end());
        ASSERT_TRUE(startProgram(&run, VELMO_WINE_RUN, args, folder, settings));
        // Until the window shows, or Wine has ended without one.
        waitUntil(60.0, std::chrono::milliseconds(20), [&] {
            window = findWindowTitled(display, windowsPathOf(exe), 0.0);
            return window != 0 || waitForExit(&run, 0.0);
        });
        ASSERT_NE(window, 0ul) << "no window titled " << windowsPathOf(exe)
                               << " appeared; "
                               << (waitForExit(&run, 0.0) ? "Wine has ended; " : "")
                               << "standard error: " << viewerStderr(run);
    }

    void expectCleanExit(void)
    {
        ASSERT_TRUE(waitForExit(&run, 30.0)) << "the viewer did not end";
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0) << "standard error: " << viewerStderr(run);
    }
};

struct WineViewerTest : WineViewer, ::testing::WithParamInterface<WindowsBuild> {
    void SetUp() override
    {
        build = GetParam();
        WineViewer::SetUp();
    }
};

// The Linux viewer's frame for the sample picture, as it shows it on the
// same X server.
Screenshot linuxFrameOfTheSamplePicture(Display *display, const std::vector<Probe> &probes)
{
    ViewerRun linuxViewer;
    Screenshot shot;
    const std::string folder = makeScratchFolder();
    const Bytes picture = readBytes(VELMO_SAMPLE_PICTURE);
    if (folder.empty() || !writeBytes(folder + "/velmo.png", picture) ||
        !startViewer(&linuxViewer, {"velmo"}, folder, testDisplay()))
        return shot;
    const XWindow window = findWindowOfProcess(display, linuxViewer.pid, 20.0);
    if (window && waitForProbes(display, window, probes, 20.0))
        shot = takeScreenshot(display, window);
    stopViewer(&linuxViewer);
    return shot;
}

// The client area shows, pixel for pixel, what the Linux viewer shows: the
// same cube, camera and resampled picture (both builds resample with the
// same code, compiled for SSE2 arithmetic on 32-bit x86 too, and both draw
// through Mesa). Its title is argv[0], the full Windows
// path Wine starts it with.
TEST_P(WineViewerTest, ShowsTheLinuxViewersFrameForTheSamplePicture)
{
    retryingWinesOwnFailure([&] {
        ReferencePicture picture;
        ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
        const std::vector<Probe> probes = texturedCubeProbes(picture, 640, 480);
        const Screenshot expected = linuxFrameOfTheSamplePicture(display, probes);
        ASSERT_EQ(expected.width, 640) << "the Linux viewer's frame could not be had";

        const std::string copy = makeScratchFolder() + "/velmo.png";
        ASSERT_TRUE(writeBytes(copy, readBytes(VELMO_SAMPLE_PICTURE)));
        ASSERT_NO_FATAL_FAILURE(startInFolder(copy));
        EXPECT_EQ(windowNetTitle(display, window), windowsPathOf(build.exe));

        // The frame is complete once every probe shows its colour.
        ASSERT_TRUE(waitForProbes(display, window, probes, 30.0));
        int x = 0, y = 0, width = 0, height = 0;
        EXPECT_TRUE(waitForClientInsideFrameAtCorner(display, window, &x, &y, &width, &height))
            << "client area " << width << " x " << height << " at (" << x << ", " << y << ")";
        std::printf("%s: client area %d x %d at (%d, %d)\n", GetParam().what, width, height, x,
                    y);
        const Screenshot seen = takeScreenshot(display, window);
        const long differing = differingPixels(seen, expected);
        std::printf("%s: %ld of %d pixels differ from the Linux viewer's frame\n",
                    GetParam().what, differing, expected.width * expected.height);
        if (differing != 0) {
            ADD_FAILURE() << differing << " pixels differ from the Linux viewer's frame; kept "
                          << keepScreenshot(seen, "-wine") << " and "
                          << keepScreenshot(expected, "-linux");
        }

        pressKey(display, window, XK_Escape);
        expectCleanExit();
        EXPECT_EQ(viewerStderr(run), "");
    });
}

// What the viewer says without velmo.png, in text mode.
const char withoutPictureTextModeErrors[] = "velmo: velmo.png: No such file or directory\r\nError\r\n";

// Without a picture: why and "Error" on standard error as soon as the
// picture has been tried (msvcrt would hold them in a buffer until the end
// if standard error were buffered), the white cube; other keys do nothing,
// and Escape ends it with status 0.
TEST_P(WineViewerTest, WithoutPictureSaysErrorAtOnceAndShowsTheWhiteCube)
{
    retryingWinesOwnFailure([&] {
        ASSERT_NO_FATAL_FAILURE(startInFolder());
        // The picture is tried before the first frame is drawn.
        const std::vector<Probe> probes = whiteCubeProbes(640, 480);
        ASSERT_TRUE(waitForProbes(display, window, probes, 30.0));
        EXPECT_FALSE(waitForExit(&run, 0.0)) << "the viewer has ended";
        EXPECT_EQ(viewerStderr(run), withoutPictureTextModeErrors) << "while the viewer runs";

        // Other keys, then an expose: once the viewer has drawn what was
        // uncovered it has served the keys too.
        for (const unsigned long key : {XK_a, XK_space, XK_Return}) {
            ASSERT_TRUE(pressKey(display, window, key))
                << "the viewer's window did not have the input focus";
        }
        coverWindowBriefly(display, window);
        EXPECT_TRUE(waitForProbes(display, window, probes, 30.0))
            << "not drawn again after the keys";
        ASSERT_FALSE(waitForExit(&run, 0.0)) << "a key other than Escape ended it, status "
                                             << run.status;

        pressKey(display, window, XK_Escape);
        expectCleanExit();
        EXPECT_EQ(viewerStderr(run), withoutPictureTextModeErrors);
    });
}

// Pictures that cannot be used, named as given (in UTF-8, whatever the
// system's code page) with msvcrt's words for a file it cannot open.
struct WineUnusableCase {
    const char *what;
    // What the case's folder holds: a file of text under this name, or a
    // folder when `folder` is set; null: nothing.
    const char *made;
    bool folder;
    // The picture as named on the command line, in the folder; null: none
    // (velmo.png); `underTheFolder`: by its Windows path.
    const char *name;
    bool underTheFolder;
    const char *reason;
};

const WineUnusableCase wineUnusableCases[] = {
    {"not_a_png_under_a_non_ascii_name", "\xe5\x86\x99\xe7\x9c\x9f.png", false,
     "\xe5\x86\x99\xe7\x9c\x9f.png", false, "not a PNG file"},
    {"missing_under_a_non_ascii_path", nullptr, false, "v\xc3\xa4lm\xc3\xb6 \xe2\x98\x83.png", true,
     "No such file or directory"},
    // msvcrt cannot open a folder as a file and says why as Windows does.
    {"a_folder", "velmo.png", true, nullptr, false, "Permission denied"},
};

TEST_P(WineViewerTest, UnusablePictureSaysWhyAndShowsTheWhiteCube)
{
    for (const WineUnusableCase &c : wineUnusableCases) {
        SCOPED_TRACE(c.what);
        retryingWinesOwnFailure([&] {
            const std::string folder = makeScratchFolder();
            ASSERT_FALSE(folder.empty());
            if (c.made && c.folder) {
                ASSERT_EQ(mkdir((folder + "/" + c.made).c_str(), 0755), 0);
            } else if (c.made) {
                ASSERT_TRUE(writeBytes(folder + "/" + c.made, {'t', 'e', 'x', 't', '\n'}));
            }
            std::vector<std::string> arguments;
            if (c.name)
                arguments.push_back(c.underTheFolder ? windowsPathOf(folder + "/" + c.name)
                                                     : c.name);
            // Whatever the caller's locale, none included.
            ASSERT_NO_FATAL_FAILURE(startExe(build.exe, arguments, folder, withoutLocale()));
            ASSERT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 30.0));
            pressKey(display, window, XK_Escape);
            expectCleanExit();
            const std::string named = arguments.empty() ? "velmo.png" : arguments[0];
            EXPECT_EQ(viewerStderr(run), "velmo: " + named + ": " + c.reason + "\r\nError\r\n");
        });
    }
}

// WM_DELETE_WINDOW from the X side, as a window manager sends it when the
// user closes the window: Wine turns it into WM_CLOSE, and the viewer ends
// with status 0.
TEST_P(WineViewerTest, CloseRequestEndsWithStatusZero)
{
    retryingWinesOwnFailure([&] {
        ASSERT_NO_FATAL_FAILURE(startInFolder());
        ASSERT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 30.0));
        requestClose(display, window);
        expectCleanExit();
    });
}

INSTANTIATE_TEST_SUITE_P(Windows, WineViewerTest, ::testing::Values(win32, win64), CaseName());

// What the command line answers, before any window: the usage, the version,
// and a misuse's two lines with status 2. Standard output and error are in
// text mode, so lines end in CR LF.
struct WineAnswerCase {
    const char *what;
    std::vector<std::string> arguments;
    int status;
    const char *out;   // the start of standard output
    const char *err;   // standard error, exactly
};

const WineAnswerCase wineAnswerCases[] = {
    {"help", {"--help"}, 0, "Usage: velmo [FILE]\r\n", ""},
    {"version", {"--version"}, 0, "velmo " VELMO_VERSION "\r\n", ""},
    {"unknown_option", {"-x"}, 2, "", "velmo: unknown option '-x'\r\nTry 'velmo --help'.\r\n"},
    {"two_files", {"a.png", "b.png"}, 2, "",
     "velmo: only one picture at a time\r\nTry 'velmo --help'.\r\n"},
};

TEST_P(WineViewerTest, AnswersTheCommandLineBeforeAnyWindow)
{
    for (const WineAnswerCase &c : wineAnswerCases) {
        SCOPED_TRACE(c.what);
        ViewerRun answer;
        const std::string folder = makeScratchFolder();
        answer.stdoutPath = folder + "/.stdout";
        std::vector<std::string> args = {"wine-run.sh", VELMO_WINEPREFIX, build.exe};
        args.insert(args.end(), c.arguments.begin(), c.arguments.end());
        ASSERT_TRUE(startProgram(&answer, VELMO_WINE_RUN, args, folder, wineSettings()));
        const bool ended = waitForExit(&answer, 60.0);
        stopViewer(&answer);
        ASSERT_TRUE(ended) << "still running; standard error: " << viewerStderr(answer);
        ASSERT_TRUE(WIFEXITED(answer.status));
        const Bytes out = readBytes(answer.stdoutPath);
        const std::string said(out.begin(), out.end());
        EXPECT_EQ(WEXITSTATUS(answer.status), c.status) << viewerStderr(answer);
        EXPECT_EQ(said.rfind(c.out, 0), 0u) << said;
        if (!*c.out) {
            EXPECT_EQ(said, "");
        }
        EXPECT_EQ(viewerStderr(answer), c.err);
    }
}

// A picture named on the command line, in a folder whose name is not ASCII,
// by a viewer that lies in another such folder: the picture shows, and the
// title is the exe's whole path, every character of it.
TEST_P(WineViewerTest, ShowsThePictureItIsGivenUnderNamesInAnyLanguage)
{
    retryingWinesOwnFailure([&] {
        ReferencePicture picture;
        ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
        const std::string top = makeScratchFolder();
        const std::string exeFolder = top + "/v\xc3\xa4lm\xc3\xb6 \xe2\x98\x83";
        const std::string pictureFolder = top + "/\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb8\xd0\xbd\xd0\xba\xd0\xb8";
        ASSERT_EQ(mkdir(exeFolder.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(pictureFolder.c_str(), 0755), 0);
        const std::string exe = exeFolder + "/velmo.exe";
        const std::string path = pictureFolder + "/\xe5\x86\x99\xe7\x9c\x9f.png";
        ASSERT_TRUE(writeBytes(exe, readBytes(build.exe)));
        ASSERT_TRUE(writeBytes(path, readBytes(VELMO_SAMPLE_PICTURE)));
        // Whatever the caller's locale, none included.
        ASSERT_NO_FATAL_FAILURE(startExe(exe, {windowsPathOf(path)}, top, withoutLocale()));
        EXPECT_EQ(windowNetTitle(display, window), windowsPathOf(exe));
        ASSERT_TRUE(waitForProbes(display, window, texturedCubeProbes(picture, 640, 480), 30.0));
        pressKey(display, window, XK_Escape);
        expectCleanExit();
        EXPECT_EQ(viewerStderr(run), "");
    });
}

// "-" reads the picture from standard input, in binary mode.
TEST_P(WineViewerTest, ShowsThePictureFromStandardInput)
{
    retryingWinesOwnFailure([&] {
        ReferencePicture picture;
        ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
        run.stdinPath = VELMO_SAMPLE_PICTURE;
        ASSERT_NO_FATAL_FAILURE(startExe(build.exe, {"-"}, makeScratchFolder()));
        ASSERT_TRUE(waitForProbes(display, window, texturedCubeProbes(picture, 640, 480), 30.0));
        pressKey(display, window, XK_Escape);
        expectCleanExit();
        EXPECT_EQ(viewerStderr(run), "");
    });
}

// Pictures a 32-bit process's address space (about 2 GB, in pieces: under
// Wine no free block of it reaches 1 GB) could not hold whole: 16000 x
// 16000 pixels take 1 GB as RGBA. The texture step holds a few rows of a
// picture stored without interlacing, so every build shows it (the 12 bytes
// a pixel GLU's copy once took were refused outright). Of an interlaced
// grey picture it holds the even rows at a byte a pixel, 128 MB, so every
// build shows that too (held whole at 4 bytes a pixel it needed the 1 GB
// block, and the 32-bit build said "Error").
struct AddressSpaceCase {
    const char *what;
    WindowsBuild build;
    bool interlaced;
    bool shown;
};

struct AddressSpaceTest : WineViewer, ::testing::WithParamInterface<AddressSpaceCase> {
    void SetUp() override
    {
        build = GetParam().build;
        WineViewer::SetUp();
    }
};

// A picture that is shown makes the cube black all over; one that is not
// leaves the white cube, why and "Error", the viewer still running.
TEST_P(AddressSpaceTest, LargePictureIsShownWhereTheTextureStepCanHoldWhatItNeeds)
{
    retryingWinesOwnFailure([&] {
        const std::string picture = makeScratchFolder() + "/velmo.png";
        ASSERT_TRUE(writeBlankGreyPng(picture, 16000, 16000, GetParam().interlaced));
        ASSERT_NO_FATAL_FAILURE(startInFolder(picture));
        std::vector<Probe> probes = whiteCubeProbes(640, 480);
        if (GetParam().shown)
            for (Probe &probe : probes)
                if (probe.what != "background")
                    probe.expected = {0, 0, 0};
        EXPECT_TRUE(waitForProbes(display, window, probes, 120.0));
        EXPECT_FALSE(waitForExit(&run, 0.0)) << "the viewer has ended";
        EXPECT_EQ(viewerStderr(run),
                  GetParam().shown ? "" : "velmo: velmo.png: not enough memory\r\nError\r\n");
        pressKey(display, window, XK_Escape);
        expectCleanExit();
    });
}

INSTANTIATE_TEST_SUITE_P(
    Windows, AddressSpaceTest,
    ::testing::Values(AddressSpaceCase{"win32_shows_plain", win32, false, true},
                      AddressSpaceCase{"win32_shows_interlaced", win32, true, true},
                      AddressSpaceCase{"win64_shows_interlaced", win64, true, true}),
    CaseName());

} // namespace
