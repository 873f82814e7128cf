// Finding a window's client area on a screenshot of weston's whole output,
// and probing it as the X11 tests probe a window.
#pragma once

#include "tests/support/probes.h"
#include "tests/support/weston_server.h"

#include <gtest/gtest.h>

#include <vector>

struct ClientArea {
    int x = 0, y = 0;            // its top-left pixel on the screenshot
    int width = 0, height = 0;
};

// The client area of a window whose four corners show `corner`: the
// smallest rectangle holding every pixel within `tolerance` steps of it,
// provided its four corner pixels show the colour too. The compositor
// decides where a window goes, and the frame around it is the toolkit's,
// so nothing else tells where the area is. False if there is no such
// rectangle.
bool findClientArea(const Screenshot &shot, Rgb corner, int tolerance, ClientArea *area);

// The part of a screenshot that `area` covers.
Screenshot cropScreenshot(const Screenshot &shot, const ClientArea &area);

// Takes screenshots of the output until it shows a client area of
// `width` x `height` whose corners show `corner` and on which every probe
// (positions relative to the client area) matches, or `seconds` pass. On
// failure it says what it found and keeps the last screenshot.
::testing::AssertionResult waitForProbesOnWeston(const WestonServer &server, Rgb corner,
                                                 int width, int height,
                                                 const std::vector<Probe> &probes,
                                                 double seconds, int tolerance = 3);

// The same for a client area identical, pixel for pixel, to `expected`.
::testing::AssertionResult waitForFrameOnWeston(const WestonServer &server, Rgb corner,
                                                const Screenshot &expected, double seconds);
