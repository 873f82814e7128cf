#include "tests/support/in_window.h"

#include "app/render_state.h"
#include "scene/camera_cube.h"
#include "tests/support/x_client.h"

#include <unistd.h>

namespace {

void (*pendingBody)(void) = nullptr;

void runBodyThenClose(void)
{
    if (!pendingBody)
        return;
    void (*body)(void) = pendingBody;
    pendingBody = nullptr;
    body();
    Display *display = openTestConnection();
    if (display) {
        requestClose(display, findWindowOfProcess(display, getpid(), 5.0));
        closeTestConnection(display);
    }
}

} // namespace

bool runInViewerWindow(WinReshapeFunc reshapeFunc, void (*body)(void),
                       const char *picturePath)
{
    winInitDisplayMode(WIN_RGBA | WIN_SINGLE | WIN_DEPTH16);
    winInitPosition(0, 0, 640, 480);
    if (!winOpenWindow("velmo in-process test"))
        return false;
    setRenderState(picturePath);
    winReshapeFunc(reshapeFunc ? reshapeFunc : reshape);
    pendingBody = body;
    winMainLoop(runBodyThenClose);
    return true;
}
