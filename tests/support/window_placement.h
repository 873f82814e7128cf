// Where the window manager has put a window: its frame, its client area and
// the frame extents it set, read from the X server.
#pragma once

#include "tests/support/x_client.h"

#include <ostream>

struct Placement {
    int frameX = -1, frameY = -1, frameWidth = 0, frameHeight = 0;
    int clientX = -1, clientY = -1, clientWidth = 0, clientHeight = 0;
    bool framed = false;
    long left = 0, right = 0, top = 0, bottom = 0;   // frame extents
};

Placement placementOf(Display *display, XWindow window);

std::ostream &operator<<(std::ostream &out, const Placement &at);

// The frame fits the client exactly as the window manager's extents say (or
// is the client, where there is no window manager).
bool frameFitsClient(const Placement &at);

// The window manager places and sizes the client and its frame on its own
// time, one after the other: waits up to `seconds` for the client to be
// `width` x `height` inside a frame that fits it, the frame's top-left at
// `frameX`, `frameY` (any place when negative), and returns where the window
// is then.
Placement waitForPlacement(Display *display, XWindow window, int frameX, int frameY,
                           int width, int height, double seconds);

// Under a window manager the client sits inside a frame with a title bar;
// without one the client is the top-level window.
void expectFrameAroundClient(const Placement &at, bool managed);
