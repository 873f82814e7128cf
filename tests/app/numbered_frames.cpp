// A program of the tests: the viewer's window layer with a display function
// that fills the window with a colour of its own for every frame it draws
// (see tests/support/frame_colours.h). What surface it got, each reshape
// and each frame are told on standard error, one line each
// ("double-buffered", "reshape 640 x 480", "frame 1"), so a test can tell
// which frame the screen ought to show.
#include "platform/window_layer.h"
#include "tests/support/frame_colours.h"

#include <GL/gl.h>

#include <cstdio>

namespace {

int framesDrawn = 0;

void reshapeAndSay(int width, int height)
{
    glViewport(0, 0, width, height);
    std::fprintf(stderr, "reshape %d x %d\n", width, height);
}

void drawNumberedFrame(void)
{
    ++framesDrawn;
    const unsigned char *colour = frameColours[(framesDrawn - 1) % frameColourCount];
    glClearColor(colour[0] / 255.0f, colour[1] / 255.0f, colour[2] / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glFlush();
    std::fprintf(stderr, "frame %d\n", framesDrawn);
}

} // namespace

int main(int argc, char **argv)
{
    (void)argc;
    winInitDisplayMode(WIN_RGBA | WIN_SINGLE | WIN_DEPTH16);
    winInitPosition(0, 0, 640, 480);
    if (!winOpenWindow(argv[0]))
        return 1;
    GLint doubleBuffered = GL_FALSE;
    glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
    std::fprintf(stderr, "%s\n", doubleBuffered ? "double-buffered" : "single-buffered");
    winReshapeFunc(reshapeAndSay);
    winMainLoop(drawNumberedFrame);
    return 0;
}
