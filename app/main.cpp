// velmo: shows the picture velmo.png on the faces of a cube.
#include "app/render_state.h"
#include "scene/camera_cube.h"
#include "platform/window_layer.h"

#include <cstdio>

int main(int argc, char **argv)
{
    // Each line on standard error appears when it is written, also where the
    // runtime would buffer it (msvcrt does when it is a file or a pipe).
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    winInitDisplayMode(WIN_RGBA | WIN_SINGLE | WIN_DEPTH16);
    winInitPosition(0, 0, 640, 480);
    if (!winOpenWindow(argc > 0 && argv[0] ? argv[0] : "velmo"))
        return 1;   // the window layer has said why
    setRenderState("velmo.png");
    winReshapeFunc(reshape);
    winMainLoop(display);
    return 0;
}
