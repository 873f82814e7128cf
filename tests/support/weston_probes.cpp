#include "tests/support/weston_probes.h"

#include "tests/support/deadline.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

bool showsColour(const Screenshot &shot, int x, int y, Rgb colour, int tolerance)
{
    return colourNear(pixelAt(shot, x, y), colour, tolerance);
}

std::string describe(const ClientArea &area)
{
    return std::to_string(area.width) + " x " + std::to_string(area.height) + " at (" +
           std::to_string(area.x) + ", " + std::to_string(area.y) + ")";
}

} // namespace

bool findClientArea(const Screenshot &shot, Rgb corner, int tolerance, ClientArea *area)
{
    int left = shot.width, top = shot.height, right = -1, bottom = -1;
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            if (showsColour(shot, x, y, corner, tolerance)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0)
        return false;
    if (!showsColour(shot, left, top, corner, tolerance) ||
        !showsColour(shot, right, top, corner, tolerance) ||
        !showsColour(shot, left, bottom, corner, tolerance) ||
        !showsColour(shot, right, bottom, corner, tolerance))
        return false;
    area->x = left;
    area->y = top;
    area->width = right - left + 1;
    area->height = bottom - top + 1;
    return true;
}

Screenshot cropScreenshot(const Screenshot &shot, const ClientArea &area)
{
    Screenshot part;
    part.width = area.width;
    part.height = area.height;
    part.rgb.resize(size_t(area.width) * size_t(area.height) * 3);
    for (int y = 0; y < area.height; ++y)
        std::copy_n(&shot.rgb[(size_t(area.y + y) * size_t(shot.width) + size_t(area.x)) * 3],
                    size_t(area.width) * 3, &part.rgb[size_t(y) * size_t(area.width) * 3]);
    return part;
}

namespace {

// Takes screenshots of the output until it shows a client area of
// `width` x `height` with corners of `corner` that passes `check`, or
// `seconds` pass; on failure it says what it found and keeps the last
// screenshot.
::testing::AssertionResult waitForClientArea(
    const WestonServer &server, Rgb corner, int width, int height, double seconds,
    const std::function<::testing::AssertionResult(const Screenshot &)> &check)
{
    Screenshot shot;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    if (waitUntil(seconds, std::chrono::milliseconds(100), [&] {
            shot = takeWestonScreenshot(server);
            result = ::testing::AssertionFailure();
            ClientArea area;
            if (shot.width == 0) {
                result << "no screenshot could be taken of weston's output";
            } else if (!findClientArea(shot, corner, 3, &area)) {
                result << "no client area with corners of the colour " << describeColour(corner)
                       << " on the " << shot.width << " x " << shot.height << " output";
            } else if (area.width != width || area.height != height) {
                result << "the client area is " << describe(area) << ", expected " << width
                       << " x " << height;
            } else {
                result = check(cropScreenshot(shot, area));
                if (result)
                    return true;
                result << "\nclient area " << describe(area) << "\n";
            }
            return false;
        }))
        return result;
    if (shot.width > 0)
        result << "\nscreenshot kept at " << keepScreenshot(shot, "");
    return result;
}

} // namespace

::testing::AssertionResult waitForProbesOnWeston(const WestonServer &server, Rgb corner,
                                                 int width, int height,
                                                 const std::vector<Probe> &probes,
                                                 double seconds, int tolerance)
{
    return waitForClientArea(server, corner, width, height, seconds,
                             [&](const Screenshot &clientArea) {
                                 return probesMatch(clientArea, probes, tolerance);
                             });
}

::testing::AssertionResult waitForFrameOnWeston(const WestonServer &server, Rgb corner,
                                                const Screenshot &expected, double seconds)
{
    return waitForClientArea(
        server, corner, expected.width, expected.height, seconds,
        [&](const Screenshot &clientArea) -> ::testing::AssertionResult {
            const long differing = differingPixels(clientArea, expected);
            if (differing == 0)
                return ::testing::AssertionSuccess();
            return ::testing::AssertionFailure()
                   << differing << " of " << clientArea.rgb.size() / 3
                   << " pixels differ from the expected frame (kept at "
                   << keepScreenshot(expected, ".expected") << ")";
        });
}
