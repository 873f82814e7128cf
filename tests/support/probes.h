// Probing a screenshot for colours, and keeping it when a probe fails.
#pragma once

#include "tests/support/cube_geometry.h"
#include "tests/support/screenshot.h"
#include "tests/support/x_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct Probe {
    Point2 at;
    Rgb expected;
    std::string what;
};

// Every probe within `tolerance` steps per channel; the failure lists each
// position with the expected and the observed colour.
::testing::AssertionResult probesMatch(const Screenshot &shot,
                                       const std::vector<Probe> &probes,
                                       int tolerance);

// Takes screenshots of the window until every probe matches or `seconds`
// pass; on failure keeps the last screenshot (see keepScreenshot).
::testing::AssertionResult waitForProbes(Display *display, XWindow window,
                                         const std::vector<Probe> &probes,
                                         double seconds, int tolerance = 3);

// Writes the screenshot as a PNG named after the running test into the
// folder for failed tests' screenshots; returns its path.
std::string keepScreenshot(const Screenshot &shot, const std::string &suffix);

// The colour decal texturing gives a texel over the white face colour.
Rgb decalOverWhite(const unsigned char texel[4]);

// Probes on the faces the camera sees (+z, +x, +y), each showing the whole
// picture upright, at the points of a grid over each face where the picture
// is the same all around (so that neither resampling nor filtering can
// change the colour); the expected colour is the picture's there, in decal
// mode over the white face. Background probes well outside the cube follow.
std::vector<Probe> texturedCubeProbes(const ReferencePicture &picture, int width, int height);

// White probes well inside the faces the camera sees (+z, +x, +y) and
// background probes well outside the cube, for a window of the given size.
std::vector<Probe> whiteCubeProbes(int width, int height);

// The background alone, as a window shows it before the cube is drawn: the
// background colour at the points whiteCubeProbes puts on the faces and at
// those it puts outside the cube.
std::vector<Probe> backgroundOnlyProbes(int width, int height);
