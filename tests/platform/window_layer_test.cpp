// The window layer's window as the viewer gets it, on the test program's
// Xvfb with Mesa's software renderer.
#include "tests/support/in_window.h"
#include "tests/support/processes.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

namespace {

struct SurfaceBits {
    GLint red, green, blue, alpha, depth, stencil, doubleBuffered;
};
SurfaceBits seen;
std::string contextApi;

void readSurfaceBits(void)
{
    glGetIntegerv(GL_RED_BITS, &seen.red);
    glGetIntegerv(GL_GREEN_BITS, &seen.green);
    glGetIntegerv(GL_BLUE_BITS, &seen.blue);
    glGetIntegerv(GL_ALPHA_BITS, &seen.alpha);
    glGetIntegerv(GL_DEPTH_BITS, &seen.depth);
    glGetIntegerv(GL_STENCIL_BITS, &seen.stencil);
    glGetIntegerv(GL_DOUBLEBUFFER, &seen.doubleBuffered);
    contextApi = contextApiOfProcess(0);
}

// What the viewer asks for is what it gets where the system offers it: 8
// bits a colour, no alpha planes, a 16-bit depth buffer, no stencil, and a
// single-buffered surface. The context is EGL's where EGL can be had (its
// window surfaces are double-buffered, and the layer presents each frame),
// GLX's where it cannot (glx:..., EGL refused).
TEST(WindowLayer, GivesTheSurfaceTheViewerAsksFor)
{
    seen = SurfaceBits{-1, -1, -1, -1, -1, -1, -1};
    contextApi = "?";
    ASSERT_TRUE(runInViewerWindow(nullptr, readSurfaceBits));
    EXPECT_EQ(seen.red, 8);
    EXPECT_EQ(seen.green, 8);
    EXPECT_EQ(seen.blue, 8);
    EXPECT_EQ(seen.alpha, 0);
    EXPECT_EQ(seen.depth, 16);
    EXPECT_EQ(seen.stencil, 0);
    ASSERT_EQ(contextApi, expectedContextApi());
    EXPECT_EQ(seen.doubleBuffered, contextApi == "EGL" ? GL_TRUE : GL_FALSE);
}

} // namespace
