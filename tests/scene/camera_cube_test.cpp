// The scene's callbacks against a real OpenGL context.
#include "scene/camera_cube.h"
#include "tests/support/cube_geometry.h"
#include "tests/support/in_window.h"
#include "tests/support/probes.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Size {
    int width, height;
};

// The viewport's pixels as a screenshot (top row first); the viewport is
// the bottom-left corner of the 640 x 480 window.
Screenshot readViewport(int width, int height)
{
    std::vector<unsigned char> rgba(size_t(width) * height * 4);
    glFinish();
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    Screenshot shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                shot.rgb[(size_t(y) * width + x) * 3 + c] =
                    rgba[(size_t(height - 1 - y) * width + x) * 4 + c];
    return shot;
}

// After each reshape the frame shows the cube where the camera puts it for
// that client size: white well inside the visible faces, background well
// outside, whatever the aspect ratio.
void reshapeProjectsTheCubeForEachSize(void)
{
    const Size sizes[] = {{640, 480}, {300, 460}, {640, 200}, {240, 240}};
    for (Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        reshape(size.width, size.height);
        display();
        EXPECT_TRUE(probesMatch(readViewport(size.width, size.height),
                                whiteCubeProbes(size.width, size.height), 3));
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW) << "display builds on the model-view matrix";
    }
}

TEST(Reshape, ProjectsTheCubeForEachClientSize)
{
    ASSERT_TRUE(runInViewerWindow(nullptr, reshapeProjectsTheCubeForEachSize));
}

void emptySidesKeepProjectionFinite(void)
{
    const Size sizes[] = {{640, 0}, {0, 480}, {0, 0}};
    for (Size size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        reshape(size.width, size.height);
        double projection[16];
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        for (int i = 0; i < 16; ++i)
            EXPECT_TRUE(std::isfinite(projection[i])) << "element " << i;
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[2], size.width);
        EXPECT_EQ(viewport[3], size.height);
    }
}

TEST(Reshape, EmptyClientAreaKeepsProjectionFinite)
{
    ASSERT_TRUE(runInViewerWindow(nullptr, emptySidesKeepProjectionFinite));
}

std::vector<unsigned char> readFrame(void)
{
    std::vector<unsigned char> pixels(640 * 480 * 4);
    glFinish();
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void repaintsAreIdentical(void)
{
    double before[16], after[16];
    GLint depthBefore = 0, depthAfter = 0;
    glGetDoublev(GL_MODELVIEW_MATRIX, before);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
    display();
    std::vector<unsigned char> first = readFrame();
    display();
    std::vector<unsigned char> second = readFrame();
    glGetDoublev(GL_MODELVIEW_MATRIX, after);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(before[i], after[i]) << "model-view element " << i;
    EXPECT_EQ(depthBefore, depthAfter);
    EXPECT_TRUE(first == second) << "a second repaint drew another frame";
    size_t white = 0;
    for (size_t i = 0; i < first.size(); i += 4)
        white += first[i] == 255 && first[i + 1] == 255 && first[i + 2] == 255;
    EXPECT_GT(white, first.size() / 4 / 10) << "the frame shows no white cube";
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(Display, RepaintsDrawIdenticalFramesAndKeepTheCamera)
{
    ASSERT_TRUE(runInViewerWindow(nullptr, repaintsAreIdentical));
}

// Feedback mode returns the polygons that survive culling, in window
// coordinates (y up from the bottom row); the implementation may split a
// face into several.
std::vector<std::vector<Point2>> polygonsDrawn(void)
{
    std::vector<GLfloat> feedback(4096);
    glFeedbackBuffer(GLsizei(feedback.size()), GL_2D, feedback.data());
    glRenderMode(GL_FEEDBACK);
    drawCube();
    GLint used = glRenderMode(GL_RENDER);
    std::vector<std::vector<Point2>> polygons;
    for (GLint i = 0; i < used;) {
        if (feedback[size_t(i)] != GL_POLYGON_TOKEN) {
            ADD_FAILURE() << "unexpected feedback token " << feedback[size_t(i)];
            break;
        }
        int count = int(feedback[size_t(i) + 1]);
        std::vector<Point2> polygon;
        for (int v = 0; v < count; ++v)
            polygon.push_back({feedback[size_t(i + 2 + 2 * v)],
                               480.0 - feedback[size_t(i + 3 + 2 * v)]});
        polygons.push_back(polygon);
        i += 2 + 2 * count;
    }
    return polygons;
}

double area(const std::vector<Point2> &polygon)
{
    double twice = 0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        Point2 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::fabs(twice) / 2;
}

Point2 centroid(const std::vector<Point2> &polygon)
{
    Point2 c = {0, 0};
    for (Point2 p : polygon) {
        c.x += p.x / polygon.size();
        c.y += p.y / polygon.size();
    }
    return c;
}

// Keeps the part of a polygon on the inner side of one window edge.
std::vector<Point2> clipToEdge(const std::vector<Point2> &polygon, bool vertical,
                               double limit, bool keepBelow)
{
    auto in = [&](Point2 p) {
        double v = vertical ? p.x : p.y;
        return keepBelow ? v <= limit : v >= limit;
    };
    std::vector<Point2> kept;
    for (size_t i = 0; i < polygon.size(); ++i) {
        Point2 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        if (in(a))
            kept.push_back(a);
        if (in(a) != in(b)) {
            double u = vertical ? (limit - a.x) / (b.x - a.x) : (limit - a.y) / (b.y - a.y);
            kept.push_back({a.x + u * (b.x - a.x), a.y + u * (b.y - a.y)});
        }
    }
    return kept;
}

// A face as the viewport shows it: its projected corners, cut to the
// 640 x 480 window (the cube's lowest corner lies just below it).
std::vector<Point2> faceOnScreen(CubeFace face)
{
    std::vector<Point2> quad = {
        projectFacePoint(face, 0, 0, 640, 480), projectFacePoint(face, 1, 0, 640, 480),
        projectFacePoint(face, 1, 1, 640, 480), projectFacePoint(face, 0, 1, 640, 480)};
    quad = clipToEdge(quad, true, 0, false);
    quad = clipToEdge(quad, true, 640, true);
    quad = clipToEdge(quad, false, 0, false);
    return clipToEdge(quad, false, 480, true);
}

bool inside(const std::vector<Point2> &convex, Point2 p)
{
    int sign = 0;
    for (size_t i = 0; i < convex.size(); ++i) {
        Point2 a = convex[i], b = convex[(i + 1) % convex.size()];
        double turn = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
        int side = turn > 0 ? 1 : -1;
        if (sign && side != sign)
            return false;
        sign = side;
    }
    return true;
}

void onlyFacesTowardTheEyeAreDrawn(void)
{
    reshape(640, 480);
    double drawnArea[3] = {0, 0, 0};
    for (const std::vector<Point2> &polygon : polygonsDrawn()) {
        int owner = -1;
        for (int f = 0; f < 3; ++f)
            if (inside(faceOnScreen(visibleFaces[f]), centroid(polygon)))
                owner = f;
        if (owner < 0) {
            ADD_FAILURE() << "a polygon drawn outside the three faces the eye sees, at "
                          << centroid(polygon).x << ", " << centroid(polygon).y;
            continue;
        }
        drawnArea[owner] += area(polygon);
    }
    for (int f = 0; f < 3; ++f) {
        double expected = area(faceOnScreen(visibleFaces[f]));
        EXPECT_NEAR(drawnArea[f], expected, expected * 0.001) << "face " << f;
    }

    glDisable(GL_CULL_FACE);
    double all = 0, expectedAll = 0;
    for (const std::vector<Point2> &polygon : polygonsDrawn())
        all += area(polygon);
    for (CubeFace face : {FACE_FRONT, FACE_RIGHT, FACE_BACK, FACE_LEFT, FACE_BOTTOM, FACE_TOP})
        expectedAll += area(faceOnScreen(face));
    EXPECT_NEAR(all, expectedAll, expectedAll * 0.001) << "all six faces without culling";
    glEnable(GL_CULL_FACE);
}

TEST(DrawCube, CullsTheThreeFacesTurnedAway)
{
    ASSERT_TRUE(runInViewerWindow(nullptr, onlyFacesTowardTheEyeAreDrawn));
}

std::vector<std::string> callOrder;

void recordingReshape(int width, int height)
{
    callOrder.push_back("reshape " + std::to_string(width) + " x " + std::to_string(height));
    reshape(width, height);
}

void recordDisplay(void)
{
    callOrder.push_back("display");
}

TEST(MainLoop, ReshapesWithTheClientSizeBeforeTheFirstDisplay)
{
    callOrder.clear();
    ASSERT_TRUE(runInViewerWindow(recordingReshape, recordDisplay));
    ASSERT_GE(callOrder.size(), 2u);
    EXPECT_EQ(callOrder[0], "reshape 640 x 480");
    EXPECT_EQ(callOrder[1], "display");
}

} // namespace
