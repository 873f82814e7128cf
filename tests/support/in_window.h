// Running checks in-process with a real window and OpenGL context.
#pragma once

#include "platform/window_layer.h"

// Opens the viewer's window through the window layer, sets the viewer's
// render state with the picture at `picturePath` (none by default), installs
// `reshape` (the scene's own when null) and runs the event loop. On the
// first display `body` runs once; the window is then asked to close as a
// window manager would, and the call returns once the loop has. False if no
// window could be opened. When the window cannot be found on the display to
// close it, the test fails and the test program ends at once with status 1.
bool runInViewerWindow(WinReshapeFunc reshape, void (*body)(void),
                       const char *picturePath = "");
