// Which failures of velmo.exe under Wine the Windows tests retry: Wine's own
// marks, as captured from runs on a loaded machine, and nothing else.
#include "tests/windows/wine_failures.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

namespace {

struct RunCase {
    const char *what;
    int waitStatus;
    const char *standardError;
    bool winesOwn;
};

const char desktopLine[] =
    "velmo: cannot reach the display: Win32: Failed to create helper window: "
    "Resource data not found. \r\n";

// With WINEDEBUG=err+all: the desktop's explorer.exe could not make its own
// windows either, and the display driver's error stands in the registry.
const char desktopWithWineLog[] =
    "0044:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver "
    "could be loaded.\n"
    "0044:err:winediag:nodrv_CreateWindow L\"The explorer process failed to start.\"\n"
    "0044:err:systray:initialize_systray Could not create tray window\n"
    "0024:err:winediag:nodrv_CreateWindow Application tried to create a window, but no driver "
    "could be loaded.\n"
    "0024:err:winediag:nodrv_CreateWindow L\"Make sure that your X server is running and that "
    "$DISPLAY is set correctly.\"\n"
    "velmo: cannot reach the display: Win32: Failed to create helper window: "
    "Resource data not found. \r\n";

const RunCase runs[] = {
    // Wine's own.
    {"desktop_not_started", W_EXITCODE(1, 0), desktopLine, true},
    {"desktop_not_started_with_wine_log", W_EXITCODE(1, 0), desktopWithWineLog, true},
    // The same from an exe with resources but no GLFW_ICON among them.
    {"desktop_not_started_exe_with_resources", W_EXITCODE(1, 0),
     "velmo: cannot reach the display: Win32: Failed to create helper window: Resource type "
     "not found. \r\n",
     true},
    {"page_fault_at_exit_win32", W_EXITCODE(0, 0),
     "Error\r\nwine: Unhandled page fault on execute access to 6C203B47 at address 6C203B47 "
     "(thread 0104), starting debugger...\n",
     true},
    {"page_fault_at_exit_win64", W_EXITCODE(0, 0),
     "wine: Unhandled page fault on execute access to 0000000259D937EA at address "
     "0000000259D937EA (thread 010c), starting debugger...\n",
     true},
    // The viewer's own results and errors.
    {"clean_exit", W_EXITCODE(0, 0), "", false},
    {"no_picture", W_EXITCODE(0, 0), "Error\r\n", false},
    {"no_picture_and_status_1", W_EXITCODE(1, 0), "Error\r\n", false},
    {"another_window_layer_failure", W_EXITCODE(1, 0),
     "velmo: cannot reach the display: Win32: Failed to register window class: Access "
     "denied. \r\n",
     false},
    {"no_pixel_format", W_EXITCODE(1, 0),
     "velmo: cannot reach the display: WGL: Failed to find a suitable pixel format\r\n", false},
    {"silent_status_1", W_EXITCODE(1, 0), "", false},
    // Wine's marks, but with something else that is not Wine's.
    {"desktop_line_beside_the_viewers_error", W_EXITCODE(1, 0),
     "Error\r\nvelmo: cannot reach the display: Win32: Failed to create helper window: "
     "Resource data not found. \r\n",
     false},
    {"desktop_line_twice", W_EXITCODE(1, 0),
     "velmo: cannot reach the display: Win32: Failed to create helper window: Resource data "
     "not found. \r\nvelmo: cannot reach the display: Win32: Failed to create helper window: "
     "Resource data not found. \r\n",
     false},
    {"desktop_line_with_status_0", W_EXITCODE(0, 0), desktopLine, false},
    {"desktop_line_with_status_2", W_EXITCODE(2, 0), desktopLine, false},
    {"desktop_line_and_killed", SIGKILL, desktopLine, false},
    {"helper_window_with_another_error", W_EXITCODE(1, 0),
     "velmo: cannot reach the display: Win32: Failed to create helper window: Not enough "
     "memory resources are available to process this command. \r\n",
     false},
    // Page faults that may be the viewer's.
    {"page_fault_on_read", W_EXITCODE(0, 0),
     "wine: Unhandled page fault on read access to 0000000000000000 at address "
     "0000000140001234 (thread 0104), starting debugger...\n",
     false},
    {"page_fault_on_execute_elsewhere", W_EXITCODE(0, 0),
     "wine: Unhandled page fault on execute access to 6C203B47 at address 00401000 "
     "(thread 0104), starting debugger...\n",
     false},
    {"page_fault_with_failure_status", W_EXITCODE(5, 0),
     "wine: Unhandled page fault on execute access to 6C203B47 at address 6C203B47 "
     "(thread 0104), starting debugger...\n",
     false},
    {"page_fault_and_killed", SIGSEGV,
     "wine: Unhandled page fault on execute access to 6C203B47 at address 6C203B47 "
     "(thread 0104), starting debugger...\n",
     false},
};

struct WineFailureTest : ::testing::TestWithParam<RunCase> {};

TEST_P(WineFailureTest, OnlyWinesOwnMarksAreWinesFailures)
{
    std::string said = "untouched";
    EXPECT_EQ(isWinesOwnFailure(GetParam().waitStatus, GetParam().standardError, &said),
              GetParam().winesOwn)
        << "wait status " << GetParam().waitStatus << ", standard error:\n"
        << GetParam().standardError;
    if (GetParam().winesOwn) {
        std::string expected;
        for (const char *c = GetParam().standardError; *c; ++c)
            if (*c != '\r')
                expected += *c;
        EXPECT_EQ(said, expected) << "what Wine said, as the retry's log line gives it";
    } else {
        EXPECT_EQ(said, "untouched");
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, WineFailureTest, ::testing::ValuesIn(runs), CaseName());

} // namespace
