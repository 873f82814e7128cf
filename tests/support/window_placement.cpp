#include "tests/support/window_placement.h"

#include "tests/support/deadline.h"

#include <gtest/gtest.h>

Placement placementOf(Display *display, XWindow window)
{
    Placement at;
    frameGeometry(display, window, &at.frameX, &at.frameY, &at.frameWidth, &at.frameHeight);
    windowGeometry(display, window, &at.clientX, &at.clientY, &at.clientWidth,
                   &at.clientHeight);
    long extents[4] = {0, 0, 0, 0};
    at.framed = frameExtents(display, window, extents);
    at.left = extents[0];
    at.right = extents[1];
    at.top = extents[2];
    at.bottom = extents[3];
    return at;
}

std::ostream &operator<<(std::ostream &out, const Placement &at)
{
    return out << "frame at (" << at.frameX << ", " << at.frameY << ") " << at.frameWidth
               << " x " << at.frameHeight << ", client at (" << at.clientX << ", "
               << at.clientY << ") " << at.clientWidth << " x " << at.clientHeight
               << ", frame extents " << (at.framed ? "" : "none ") << at.left << " "
               << at.right << " " << at.top << " " << at.bottom;
}

bool frameFitsClient(const Placement &at)
{
    return at.clientX == at.frameX + at.left && at.clientY == at.frameY + at.top &&
           at.frameWidth == at.clientWidth + at.left + at.right &&
           at.frameHeight == at.clientHeight + at.top + at.bottom;
}

Placement waitForPlacement(Display *display, XWindow window, int frameX, int frameY,
                           int width, int height, double seconds)
{
    Placement at;
    waitUntil(seconds, std::chrono::milliseconds(20), [&] {
        at = placementOf(display, window);
        const bool placed = frameX < 0 || (at.frameX == frameX && at.frameY == frameY);
        return placed && at.clientWidth == width && at.clientHeight == height &&
               frameFitsClient(at);
    });
    return at;
}

void expectFrameAroundClient(const Placement &at, bool managed)
{
    EXPECT_EQ(at.framed, managed) << at;
    if (managed) {
        EXPECT_GT(at.top, 0) << "no title bar: " << at;
    }
    EXPECT_TRUE(frameFitsClient(at)) << at;
}
