// What the viewer's rendering state shows only in its own window: the
// texture's filter and wrap where the front face is magnified, and the
// visual the window was made with, as GLX or EGL describes it.
#include "tests/picture/png_fixtures.h"
#include "tests/support/cube_geometry.h"
#include "tests/support/probes.h"
#include "tests/support/processes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_environment.h"
#include "tests/support/xvfb_server.h"

#include <EGL/egl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The viewer started in a folder of its own on a display of the test's
// choosing, its window found.
struct ViewerWindow {
    Display *display = nullptr;
    ViewerRun run;
    XWindow window = 0;
};

::testing::AssertionResult startViewerOn(ViewerWindow *viewer, const char *displayName,
                                         const Bytes *picture)
{
    viewer->display = openTestConnectionTo(displayName);
    if (!viewer->display)
        return ::testing::AssertionFailure() << "the X server " << displayName
                                             << " is not reachable";
    const std::string folder = makeScratchFolder();
    if (folder.empty())
        return ::testing::AssertionFailure() << "no scratch folder";
    if (picture && !writeBytes(folder + "/velmo.png", *picture))
        return ::testing::AssertionFailure() << "velmo.png could not be written";
    if (!startViewer(&viewer->run, {"velmo"}, folder, displayName))
        return ::testing::AssertionFailure() << "the viewer could not be started";
    viewer->window = findWindowOfProcess(viewer->display, viewer->run.pid, 20.0);
    if (!viewer->window)
        return ::testing::AssertionFailure() << "no window appeared within 20 s; "
                                             << describeViewer(&viewer->run);
    return ::testing::AssertionSuccess();
}

// Asks the window to close, as a window manager does; the viewer must end
// with status 0.
void expectCloseEndsIt(ViewerWindow *viewer)
{
    requestClose(viewer->display, viewer->window);
    ASSERT_TRUE(waitForExit(&viewer->run, 10.0))
        << "the viewer did not end; " << describeViewer(&viewer->run);
    ASSERT_TRUE(WIFEXITED(viewer->run.status)) << "ended by signal "
                                                << WTERMSIG(viewer->run.status);
    EXPECT_EQ(WEXITSTATUS(viewer->run.status), 0);
}

void stopViewerWindow(ViewerWindow *viewer)
{
    if (viewer->display) {
        EXPECT_EQ(takeUnexpectedXErrors(viewer->display), std::vector<std::string>())
            << "on the test's connection to the X server";
    }
    stopViewer(&viewer->run);
    closeTestConnection(viewer->display);
    viewer->display = nullptr;
}

// --- The texture where it is magnified ---------------------------------------

// A screen, and a window on it, large enough that every texel of the front
// face covers three to eight pixels each way: the texture is magnified there.
const int screenSide = 4096;
const int windowWidth = 4096, windowHeight = 4000;
const int textureSide = 512;

// The fixture: four opaque quadrants of colours that differ by at least 150
// steps in some channel from each neighbour, across the halves and across
// the picture's edges alike. It has the texture's own size, which GLU
// resamples to exactly its own pixels; a smaller picture it enlarges by
// interpolating between pixels, and between opposite edges too, so that the
// texture's own texels would blend.
const Rgb topLeft = {230, 40, 40}, topRight = {40, 200, 60};
const Rgb bottomLeft = {50, 60, 220}, bottomRight = {240, 210, 30};
const int pictureSide = textureSide;

Bytes quadrantPicture(void)
{
    std::vector<int> samples;
    for (int y = 0; y < pictureSide; ++y)
        for (int x = 0; x < pictureSide; ++x) {
            const bool top = y < pictureSide / 2, left = x < pictureSide / 2;
            const Rgb c = top ? (left ? topLeft : topRight) : (left ? bottomLeft : bottomRight);
            samples.insert(samples.end(), {c.r, c.g, c.b});
        }
    return pngOfSamples(pictureSide, pictureSide, PNG_COLOR_TYPE_RGB, samples);
}

// Texel (i, j) of the texture the viewer makes of the fixture, j counted
// from the bottom row, both taken modulo the texture's side as GL_REPEAT
// does: the fixture's pixel, each quadrant 256 x 256 texels of one colour.
Rgb texelAt(int i, int j)
{
    i &= textureSide - 1;
    j &= textureSide - 1;
    const bool top = j >= textureSide / 2, left = i < textureSide / 2;
    return top ? (left ? topLeft : topRight) : (left ? bottomLeft : bottomRight);
}

// What GL_LINEAR magnification with GL_REPEAT both ways gives at (s, t): the
// four texels around the point, weighted by its distance from their centres.
// Decal mode shows an opaque texel's colour as it is.
Rgb linearRepeatAt(double s, double t)
{
    const double u = s * textureSide - 0.5, v = t * textureSide - 0.5;
    const int i = int(std::floor(u)), j = int(std::floor(v));
    const double a = u - i, b = v - j;
    const Rgb c00 = texelAt(i, j), c10 = texelAt(i + 1, j);
    const Rgb c01 = texelAt(i, j + 1), c11 = texelAt(i + 1, j + 1);
    auto mix = [&](int p00, int p10, int p01, int p11) {
        const double value = (1 - a) * (1 - b) * p00 + a * (1 - b) * p10 +
                             (1 - a) * b * p01 + a * b * p11;
        return int(std::lround(value));
    };
    return {mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
            mix(c00.b, c10.b, c01.b, c11.b)};
}

// A line on the front face where the texture changes colour from one texel
// to the next: s or t equal to `at`. At 0.5 it runs between two quadrants;
// at 0 or 1 it is an edge of the face, where only GL_REPEAT brings the
// texels of the opposite edge in.
struct ColourLine {
    const char *what;
    bool acrossS;   // the line is s = at; else t = at
    double at;
};

// A probe on such a line lies where the pixel's centre is `lo` to `hi`
// texels across it, counted toward larger s or t. Between two quadrants
// each side then weighs 0.2 to 0.8, where GL_NEAREST gives one side alone.
// At an edge, 0.1 to 0.35 texels inside the face, the opposite edge weighs
// 0.15 to 0.4, where GL_CLAMP_TO_EDGE gives the edge's own colour; the
// pixel's centre is then 0.3 pixels or more inside the face.
struct ProbeBand {
    double lo, hi;
};

ProbeBand bandOf(const ColourLine &line)
{
    if (line.at == 0.0)
        return {0.1, 0.35};
    if (line.at == 1.0)
        return {-0.35, -0.1};
    return {-0.3, 0.3};
}

// Probes along the line, at eight places away from the face's corners and
// from the other line between quadrants; at each, the pixel nearby whose
// centre lies in the band, nearest the band's middle. A place whose pixels
// all miss the band or the window gets no probe.
std::vector<Probe> probesAlong(const ColourLine &line, int width, int height)
{
    const ProbeBand band = bandOf(line);
    const double middle = (band.lo + band.hi) / 2.0;
    std::vector<Probe> probes;
    for (double along : {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9}) {
        const double across = line.at + middle / textureSide;
        const Point2 aim = line.acrossS ? projectFacePoint(FACE_FRONT, across, along, width, height)
                                        : projectFacePoint(FACE_FRONT, along, across, width, height);
        bool found = false;
        double bestDistance = 0.0, bestS = 0.0, bestT = 0.0;
        Point2 best = {0.0, 0.0};
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx) {
                const int x = int(std::floor(aim.x)) + dx, y = int(std::floor(aim.y)) + dy;
                if (x < 0 || y < 0 || x >= width || y >= height)
                    continue;
                double s = 0.0, t = 0.0;
                if (!faceCoordinatesAt(FACE_FRONT, {x + 0.5, y + 0.5}, width, height, &s, &t))
                    continue;
                const double offset = ((line.acrossS ? s : t) - line.at) * textureSide;
                if (offset < band.lo || offset > band.hi)
                    continue;
                const double distance = std::fabs(offset - middle);
                if (!found || distance < bestDistance) {
                    found = true;
                    bestDistance = distance;
                    best = {double(x), double(y)};
                    bestS = s;
                    bestT = t;
                }
            }
        if (!found)
            continue;
        char what[160];
        std::snprintf(what, sizeof what, "%s at texel %.2f, %.2f (s %.5f, t %.5f)", line.what,
                      bestS * textureSide, bestT * textureSide, bestS, bestT);
        probes.push_back({best, linearRepeatAt(bestS, bestT), what});
    }
    return probes;
}

// What one texture parameter shows, on which lines.
struct FilterCase {
    const char *what;
    std::vector<ColourLine> lines;
};

const FilterCase filterCases[] = {
    {"magnification blends neighbouring texels (GL_LINEAR)",
     {{"between the left and right halves", true, 0.5},
      {"between the bottom and top halves", false, 0.5}}},
    {"the left and right edges blend with each other (GL_REPEAT in s)",
     {{"at the left edge", true, 0.0}, {"at the right edge", true, 1.0}}},
    {"the bottom and top edges blend with each other (GL_REPEAT in t)",
     {{"at the bottom edge", false, 0.0}, {"at the top edge", false, 1.0}}},
};

struct MagnifiedFaceTest : ::testing::Test {
    XvfbServer server = {-1, -1, ""};
    ViewerWindow viewer;

    void SetUp() override
    {
        const std::string screen = std::to_string(screenSide) + "x" +
                                   std::to_string(screenSide) + "x24";
        ASSERT_TRUE(startXvfbWithArguments(&server, {"-screen", "0", screen}))
            << "Xvfb could not be started with a " << screen << " screen";
    }

    void TearDown() override
    {
        stopViewerWindow(&viewer);
        stopXvfb(&server);
    }
};

// The front face seen up close: between the quadrants the colours blend
// over a texel's width, and at the face's edges with the opposite edge of
// the picture, each where the camera and the cube put it.
TEST_F(MagnifiedFaceTest, ShowsLinearMagnificationAndRepeatingEdges)
{
    const Bytes bytes = quadrantPicture();
    ASSERT_FALSE(bytes.empty());
    const std::string reference = makeScratchFolder() + "/reference.png";
    ASSERT_TRUE(writeBytes(reference, bytes));
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(reference, &picture));

    ASSERT_TRUE(startViewerOn(&viewer, server.display, &bytes));
    Display *display = viewer.display;
    ASSERT_EQ(DisplayWidth(display, DefaultScreen(display)), screenSide);
    ASSERT_EQ(DisplayHeight(display, DefaultScreen(display)), screenSide);
    ASSERT_TRUE(waitForProbes(display, viewer.window, texturedCubeProbes(picture, 640, 480), 20.0))
        << describeViewer(&viewer.run);

    resizeWindow(display, viewer.window, windowWidth, windowHeight);
    int x = -1, y = -1, width = 0, height = 0;
    windowGeometry(display, viewer.window, &x, &y, &width, &height);
    ASSERT_EQ(width, windowWidth);
    ASSERT_EQ(height, windowHeight);

    // The frame for the new size has been drawn once the quadrants' middles
    // are where they must be; no filter or wrap changes those.
    ASSERT_TRUE(waitForProbes(display, viewer.window,
                              texturedCubeProbes(picture, windowWidth, windowHeight), 20.0))
        << "no frame for " << windowWidth << " x " << windowHeight << "; "
        << describeViewer(&viewer.run);

    for (const FilterCase &c : filterCases) {
        std::vector<Probe> probes;
        for (const ColourLine &line : c.lines) {
            const std::vector<Probe> along = probesAlong(line, windowWidth, windowHeight);
            // The bottom edge leaves the window toward the right face.
            EXPECT_GE(along.size(), 6u) << "too few places to probe " << line.what;
            probes.insert(probes.end(), along.begin(), along.end());
        }
        EXPECT_TRUE(waitForProbes(display, viewer.window, probes, 5.0)) << c.what;
    }

    expectCloseEndsIt(&viewer);
    EXPECT_EQ(viewerStderr(viewer.run), "");
}

// --- The window's visual -------------------------------------------------------

struct GlxAttribute {
    const char *name;
    int attribute;
    int expected;
};

// What the viewer asks for: RGBA, single-buffered, 8 bits a colour, no
// alpha planes, 16 depth bits, no stencil, no accumulation or auxiliary
// buffers. Mesa's software renderer on Xvfb offers a visual with exactly
// that, beside double-buffered ones and ones with 24 or 32 depth bits.
const GlxAttribute askedVisual[] = {
    {"GLX_USE_GL", GLX_USE_GL, True},
    {"GLX_RGBA", GLX_RGBA, True},
    {"GLX_DOUBLEBUFFER", GLX_DOUBLEBUFFER, False},
    {"GLX_RED_SIZE", GLX_RED_SIZE, 8},
    {"GLX_GREEN_SIZE", GLX_GREEN_SIZE, 8},
    {"GLX_BLUE_SIZE", GLX_BLUE_SIZE, 8},
    {"GLX_ALPHA_SIZE", GLX_ALPHA_SIZE, 0},
    {"GLX_DEPTH_SIZE", GLX_DEPTH_SIZE, 16},
    {"GLX_STENCIL_SIZE", GLX_STENCIL_SIZE, 0},
    {"GLX_ACCUM_RED_SIZE", GLX_ACCUM_RED_SIZE, 0},
    {"GLX_ACCUM_GREEN_SIZE", GLX_ACCUM_GREEN_SIZE, 0},
    {"GLX_ACCUM_BLUE_SIZE", GLX_ACCUM_BLUE_SIZE, 0},
    {"GLX_ACCUM_ALPHA_SIZE", GLX_ACCUM_ALPHA_SIZE, 0},
    {"GLX_AUX_BUFFERS", GLX_AUX_BUFFERS, 0},
};

struct ViewerVisualTest : ::testing::Test {
    ViewerWindow viewer;
    void TearDown() override { stopViewerWindow(&viewer); }
};

// The EGL configs of the test's own connection whose native visual is
// `visual` and that have what the viewer asks for: a window surface for
// OpenGL, 8 bits a colour, no alpha, 16 depth bits, no stencil. Mesa gives
// each visual many configs (depth 0, 16 or 24, with or without stencil), so
// this says that the window's visual can carry the asked surface; the layer's
// own test reads the bits the context got.
int matchingEglConfigs(Display *display, VisualID visual)
{
    EGLDisplay egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(display));
    EGLint major = 0, minor = 0;
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor))
        return -1;
    const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                             EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig configs[256];
    EGLint count = 0;
    eglChooseConfig(egl, wanted, configs, 256, &count);
    int matching = 0;
    for (EGLint i = 0; i < count; ++i) {
        EGLint id = 0, red = 0, alpha = -1, depth = -1, stencil = -1;
        eglGetConfigAttrib(egl, configs[i], EGL_NATIVE_VISUAL_ID, &id);
        eglGetConfigAttrib(egl, configs[i], EGL_RED_SIZE, &red);
        eglGetConfigAttrib(egl, configs[i], EGL_ALPHA_SIZE, &alpha);
        eglGetConfigAttrib(egl, configs[i], EGL_DEPTH_SIZE, &depth);
        eglGetConfigAttrib(egl, configs[i], EGL_STENCIL_SIZE, &stencil);
        if (VisualID(id) == visual && red == 8 && alpha == 0 && depth == 16 && stencil == 0)
            ++matching;
    }
    eglTerminate(egl);
    return matching;
}

// The visual of the window the viewer draws in, read from the test's own
// connection: the window layer's own test makes a window of its own, and
// only this shows what the viewer itself got. With GLX (glx:..., EGL
// refused) the visual is the GLX config itself; with EGL it is the config's
// native visual: TrueColor, 24 bits of red, green and blue with no alpha,
// one an EGL config with the asked surface goes with.
TEST_F(ViewerVisualTest, WindowHasTheVisualTheViewerAsksFor)
{
    ASSERT_TRUE(startViewerOn(&viewer, testDisplay(), nullptr));
    Display *display = viewer.display;
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(display, viewer.window, &attributes), 0);
    XVisualInfo wanted;
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    wanted.screen = XScreenNumberOfScreen(attributes.screen);
    int count = 0;
    XVisualInfo *found =
        XGetVisualInfo(display, VisualIDMask | VisualScreenMask, &wanted, &count);
    ASSERT_NE(found, nullptr) << "no visual 0x" << std::hex << wanted.visualid;
    const std::string api = contextApiOfProcess(viewer.run.pid);
    std::printf("the viewer's window has visual 0x%lx, depth %d; its context is %s's\n",
                found->visualid, found->depth, api.c_str());
    EXPECT_EQ(api, expectedContextApi());
    if (api == "GLX") {
        for (const GlxAttribute &attribute : askedVisual) {
            int value = -1;
            const int error = glXGetConfig(display, found, attribute.attribute, &value);
            EXPECT_EQ(error, 0) << attribute.name << " of visual 0x" << std::hex
                                << found->visualid;
            EXPECT_EQ(value, attribute.expected)
                << attribute.name << " of visual 0x" << std::hex << found->visualid;
        }
    } else {
        EXPECT_EQ(found->c_class, TrueColor);
        EXPECT_EQ(found->depth, 24);
        EXPECT_EQ(found->red_mask | found->green_mask | found->blue_mask, 0xfffffful);
        EXPECT_GT(matchingEglConfigs(display, found->visualid), 0)
            << "no EGL config with the asked surface has visual 0x" << std::hex
            << found->visualid;
    }
    XFree(found);
    expectCloseEndsIt(&viewer);
}

} // namespace
