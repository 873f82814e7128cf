// The floor under the viewer's window: a bare Xlib and GLX program that
// opens a 640 x 480 window with a single-buffered RGBA visual with 16 depth
// bits (what the viewer asks for), clears it to white on its first expose
// and waits until it is asked to close (WM_DELETE_WINDOW). No toolkit, no
// input method, no picture: what a window with an OpenGL frame costs on this
// display at the least. The start-up benchmark times it beside the viewer.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <unistd.h>

int main(void)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fputs("glx_window_floor: cannot open the display\n", stderr);
        return 1;
    }
    int attributes[] = {GLX_RGBA,       GLX_RED_SIZE,   8, GLX_GREEN_SIZE, 8,
                        GLX_BLUE_SIZE,  8,              GLX_DEPTH_SIZE, 16, None};
    XVisualInfo *visual = glXChooseVisual(display, DefaultScreen(display), attributes);
    if (!visual) {
        std::fputs("glx_window_floor: no GLX visual\n", stderr);
        return 1;
    }
    const Window root = RootWindow(display, visual->screen);
    XSetWindowAttributes set = {};
    set.colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    set.event_mask = ExposureMask | StructureNotifyMask;
    const Window window =
        XCreateWindow(display, root, 0, 0, 640, 480, 0, visual->depth, InputOutput,
                      visual->visual, CWColormap | CWEventMask | CWBorderPixel, &set);
    const long pid = getpid();
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL,
                    32, PropModeReplace, reinterpret_cast<const unsigned char *>(&pid), 1);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    GLXContext context = glXCreateContext(display, visual, nullptr, True);
    if (!context) {
        std::fputs("glx_window_floor: no GLX context\n", stderr);
        return 1;
    }
    XMapWindow(display, window);
    glXMakeCurrent(display, window, context);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == Expose && event.xexpose.count == 0) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glFlush();
        } else if (event.type == ClientMessage &&
                   Atom(event.xclient.data.l[0]) == deleteWindow) {
            break;
        }
    }
    glXMakeCurrent(display, None, nullptr);
    glXDestroyContext(display, context);
    XDestroyWindow(display, window);
    XFree(visual);
    XCloseDisplay(display);
    return 0;
}
