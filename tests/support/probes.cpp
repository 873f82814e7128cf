#include "tests/support/probes.h"

#include "tests/support/case_name.h"
#include "tests/support/deadline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

// Whether a point falls on one of the window's pixels.
bool inWindow(Point2 p, int width, int height)
{
    return p.x >= 0 && p.y >= 0 && p.x <= width - 1 && p.y <= height - 1;
}

} // namespace

::testing::AssertionResult probesMatch(const Screenshot &shot,
                                       const std::vector<Probe> &probes,
                                       int tolerance)
{
    if (shot.width == 0)
        return ::testing::AssertionFailure() << "no screenshot could be taken";
    std::string failures;
    for (const Probe &probe : probes) {
        int x = int(probe.at.x + 0.5), y = int(probe.at.y + 0.5);
        if (x < 0 || y < 0 || x >= shot.width || y >= shot.height) {
            failures += "  probe '" + probe.what + "' lies outside the window\n";
            continue;
        }
        const Rgb seen = pixelAt(shot, x, y);
        if (!colourNear(seen, probe.expected, tolerance))
            failures += "  " + probe.what + " at (" + std::to_string(x) + ", " +
                        std::to_string(y) + "): expected " +
                        describeColour(probe.expected) + ", observed " + describeColour(seen) +
                        "\n";
    }
    if (failures.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "on a " << shot.width << " x "
                                         << shot.height << " window:\n" << failures;
}

::testing::AssertionResult waitForProbes(Display *display, XWindow window,
                                         const std::vector<Probe> &probes,
                                         double seconds, int tolerance)
{
    Screenshot shot;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    if (waitUntil(seconds, std::chrono::milliseconds(50), [&] {
            shot = takeScreenshot(display, window);
            result = probesMatch(shot, probes, tolerance);
            return bool(result);
        }))
        return result;
    for (const std::string &other : windowsCovering(display, window))
        result << "covered by window " << other << "\n";
    if (shot.width > 0)
        result << "screenshot kept at " << keepScreenshot(shot, "");
    return result;
}

std::string keepScreenshot(const Screenshot &shot, const std::string &suffix)
{
    mkdir(VELMO_FAILED_SCREENSHOTS, 0755);
    std::string path = std::string(VELMO_FAILED_SCREENSHOTS) + "/" + runningTestFileName() +
                       suffix + ".png";
    if (!writeScreenshotPng(shot, path))
        return "(could not be written to " + path + ")";
    return path;
}

std::vector<Probe> whiteCubeProbes(int width, int height)
{
    std::vector<Probe> probes;
    for (int f = 0; f < 3; ++f)
        for (double s : {0.1, 0.5, 0.9})
            for (double t : {0.1, 0.5, 0.9}) {
                Point2 p = projectFacePoint(visibleFaces[f], s, t, width, height);
                if (inWindow(p, width, height))
                    probes.push_back({p, white, std::string(visibleFaceNames[f])});
            }
    for (Point2 p : pointsOutsideCube(width, height, 12.0))
        probes.push_back({p, backgroundColour, "background"});
    return probes;
}

std::vector<Probe> backgroundOnlyProbes(int width, int height)
{
    std::vector<Probe> probes = whiteCubeProbes(width, height);
    for (Probe &probe : probes) {
        if (probe.what != "background")
            probe.what = "background where the " + probe.what + " would be";
        probe.expected = backgroundColour;
    }
    return probes;
}

Rgb decalOverWhite(const unsigned char texel[4])
{
    const int a = texel[3];
    auto mix = [a](int c) { return (255 * (255 - a) + c * a + 127) / 255; };
    return {mix(texel[0]), mix(texel[1]), mix(texel[2])};
}

namespace {

// Whether the picture is one colour in a neighbourhood of (s, t): a few
// percent of each side, and at least two pixels.
bool uniformAround(const ReferencePicture &picture, double s, double t, const unsigned char **texel)
{
    const int cx = int(s * picture.width), cy = int((1.0 - t) * picture.height);
    const int rx = std::max(2, picture.width / 25), ry = std::max(2, picture.height / 25);
    const unsigned char *centre = &picture.rgba[(size_t(cy) * picture.width + cx) * 4];
    for (int y = std::max(0, cy - ry); y <= std::min(picture.height - 1, cy + ry); ++y)
        for (int x = std::max(0, cx - rx); x <= std::min(picture.width - 1, cx + rx); ++x)
            if (std::memcmp(&picture.rgba[(size_t(y) * picture.width + x) * 4], centre, 4) != 0)
                return false;
    *texel = centre;
    return true;
}

} // namespace

std::vector<Probe> texturedCubeProbes(const ReferencePicture &picture, int width, int height)
{
    std::vector<Probe> probes;
    for (int f = 0; f < 3; ++f) {
        for (int i = 1; i < 20; ++i) {
            for (int j = 1; j < 20; ++j) {
                const double s = i / 20.0, t = j / 20.0;
                const unsigned char *texel = nullptr;
                if (!uniformAround(picture, s, t, &texel))
                    continue;
                Point2 p = projectFacePoint(visibleFaces[f], s, t, width, height);
                if (!inWindow(p, width, height))
                    continue;
                char what[64];
                std::snprintf(what, sizeof what, "%s at s %.2f, t %.2f", visibleFaceNames[f], s, t);
                probes.push_back({p, decalOverWhite(texel), what});
            }
        }
    }
    for (Point2 p : pointsOutsideCube(width, height, 12.0))
        probes.push_back({p, backgroundColour, "background"});
    return probes;
}
