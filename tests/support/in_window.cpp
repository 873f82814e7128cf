#include "tests/support/in_window.h"

#include "app/render_state.h"
#include "scene/camera_cube.h"
#include "tests/support/x_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void (*pendingBody)(void) = nullptr;

// The loop ends only on a close request to the window; without the window
// there is no way to end it, so the test program ends at once instead of
// waiting for CTest's timeout.
void failWithoutWindow(const char *why)
{
    ADD_FAILURE() << why;
    std::fprintf(stderr, "in-window check: %s; ending the test program\n", why);
    std::exit(1);
}

void runBodyThenClose(void)
{
    if (!pendingBody)
        return;
    void (*body)(void) = pendingBody;
    pendingBody = nullptr;
    body();
    Display *display = openTestConnection();
    if (!display)
        failWithoutWindow("the test's X server is not reachable to close the window");
    const XWindow window = findWindowOfProcess(display, getpid(), 5.0);
    if (!window) {
        closeTestConnection(display);
        failWithoutWindow("the window of this process was not found on the display");
    }
    requestClose(display, window);
    for (const std::string &error : takeUnexpectedXErrors(display))
        ADD_FAILURE() << error;
    closeTestConnection(display);
}

} // namespace

bool runInViewerWindow(WinReshapeFunc reshapeFunc, void (*body)(void),
                       const char *picturePath)
{
    winInitDisplayMode(WIN_RGBA | WIN_SINGLE | WIN_DEPTH16);
    winInitPosition(0, 0, 640, 480);
    if (!winOpenWindow("velmo in-process test"))
        return false;
    setRenderStateAndLoadTexture(picturePath);
    winReshapeFunc(reshapeFunc ? reshapeFunc : reshape);
    pendingBody = body;
    winMainLoop(runBodyThenClose);
    return true;
}
