// The window layer on GLFW 3.
//
// The one binary runs with either of Debian's GLFW builds, the X11 one it is
// linked against or the Wayland one put in its place. What the layer needs
// beyond GLFW's portable calls (mapping the window, the keyboard layout, a
// lost connection) it asks of the windowing system directly, through
// functions looked up at run time, so that the binary loads with a GLFW that
// has no X11 (or no Wayland) functions at all.
#include "platform/window_layer.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// What the layer calls on X11 itself, from the X11 build of GLFW and from
// Xlib, which that build is linked against. `display` is null when GLFW
// runs on another windowing system.
struct X11Native {
    Display *display;
    Window (*getWindow)(GLFWwindow *window);
    int (*mapWindow)(Display *display, Window window);
    int (*flush)(Display *display);
    XIOErrorHandler (*setIOErrorHandler)(XIOErrorHandler handler);
    Status (*getKeyboardState)(Display *display, unsigned int device, XkbStatePtr state);
    KeySym (*keycodeToKeysym)(Display *display, KeyCode keycode, int group, int level);
    XIOErrorHandler previousIOErrorHandler;   // Xlib's, while the layer's is set
};

// What the layer calls on Wayland itself, from the Wayland build of GLFW and
// from libwayland-client, which that build is linked against. `display` is
// null when GLFW runs on another windowing system.
struct WaylandNative {
    void *display;   // struct wl_display
    int (*getError)(void *display);
};

X11Native x11 = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
WaylandNative wayland = {nullptr, nullptr};

template <typename Function>
bool lookUp(const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    return *function != nullptr;
}

// A lost connection to the display is no close: one line, and the process
// ends with status 1. Nothing is released: what the process held on the
// display went with the connection.
[[noreturn]] void endOnLostDisplay(void)
{
    std::fputs("velmo: the connection to the display was lost\n", stderr);
    std::_Exit(1);
}

// Xlib calls this when the connection to the X server fails, in place of
// its own handler, which prints a line or two of its own and exits with 1;
// it must not return.
int onX11ConnectionLost(Display *display)
{
    (void)display;
    endOnLostDisplay();
}

// Looks up the native functions of the windowing system GLFW has connected
// to; once GLFW is initialized.
void findNativeFunctions(void)
{
    x11 = X11Native{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    wayland = WaylandNative{nullptr, nullptr};

    Display *(*getX11Display)(void) = nullptr;
    if (lookUp("glfwGetX11Display", &getX11Display) && getX11Display() &&
        lookUp("glfwGetX11Window", &x11.getWindow) && lookUp("XMapWindow", &x11.mapWindow) &&
        lookUp("XFlush", &x11.flush) && lookUp("XSetIOErrorHandler", &x11.setIOErrorHandler) &&
        lookUp("XkbGetState", &x11.getKeyboardState) &&
        lookUp("XkbKeycodeToKeysym", &x11.keycodeToKeysym))
        x11.display = getX11Display();

    void *(*getWaylandDisplay)(void) = nullptr;
    if (lookUp("glfwGetWaylandDisplay", &getWaylandDisplay) && getWaylandDisplay() &&
        lookUp("wl_display_get_error", &wayland.getError))
        wayland.display = getWaylandDisplay();
}

// True once the connection to the Wayland compositor has failed. GLFW 3.3
// then marks every window as asked to close, which alone would look like
// the user closing it.
bool waylandConnectionLost(void)
{
    return wayland.display && wayland.getError(wayland.display) != 0;
}

void watchForLostX11Connection(void)
{
    if (x11.display)
        x11.previousIOErrorHandler = x11.setIOErrorHandler(onX11ConnectionLost);
}

// Before GLFW closes the connection: Xlib's handler goes back, and the
// native functions are not called any more.
void forgetNativeFunctions(void)
{
    if (x11.display)
        x11.setIOErrorHandler(x11.previousIOErrorHandler);
    x11.display = nullptr;
    wayland.display = nullptr;
}

// Descriptors 0, 1 and 2 open, on /dev/null where they were closed, so that
// the display connection and the picture never get one of them and nothing
// written to standard error lands in them.
void openStandardDescriptors(void)
{
    for (;;) {
        const int fd = open("/dev/null", O_RDWR);
        if (fd < 0)
            return;
        if (fd > 2) {
            close(fd);
            return;
        }
    }
}

struct WindowLayer {
    unsigned mode;
    int x, y, width, height;
    GLFWwindow *window;
    bool presentAfterDisplay;   // the surface is double-buffered
    WinReshapeFunc reshape;
    bool escapePressed;
    bool sizeChanged;
    bool repaintWanted;
    bool placementPending;      // not yet mapped, so not yet moved in by the frame
    int firstErrorCode;         // GLFW's first error since the last reset
    char firstError[512];
};

void defaultReshape(int width, int height);

WindowLayer layer = {
    WIN_RGBA | WIN_SINGLE, 0, 0, 640, 480, nullptr, false, defaultReshape,
    false, false, false, false, 0, "",
};

void defaultReshape(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Keeps GLFW's first error: when one failure leads to others (no GLX on
// the display, then no pixel format), the first names the cause.
void rememberError(int code, const char *description)
{
    if (layer.firstErrorCode != 0)
        return;
    layer.firstErrorCode = code;
    std::snprintf(layer.firstError, sizeof layer.firstError, "%s",
                  description ? description : "unknown error");
}

void forgetErrors(void)
{
    layer.firstErrorCode = 0;
    layer.firstError[0] = '\0';
}

void reportOpenFailure(const char *what)
{
    std::fprintf(stderr, "velmo: %s: %s\n", what,
                 layer.firstError[0] ? layer.firstError : "no reason given");
}

// Escape as the keyboard layout names the key. On X11 GLFW names keys by
// where they sit on the keyboard (the key labelled Esc on a US keyboard is
// GLFW_KEY_ESCAPE whatever the layout makes of it), so the keysym of the X
// keycode (GLFW's scancode) in the keyboard's current group is looked up
// instead. GLFW 3.3 on Wayland offers no keysym for keys that type no
// character, so there GLFW's key is taken as it is.
bool typesEscape(int key, int scancode)
{
    if (!x11.display)
        return key == GLFW_KEY_ESCAPE;
    XkbStateRec state;
    if (x11.getKeyboardState(x11.display, XkbUseCoreKbd, &state) != Success)
        return key == GLFW_KEY_ESCAPE;   // no XKB: GLFW's keys follow the keysyms
    if (scancode < 8 || scancode > 255)
        return false;
    return x11.keycodeToKeysym(x11.display, KeyCode(scancode), state.group, 0) == XK_Escape;
}

void onKey(GLFWwindow *window, int key, int scancode, int action, int mods)
{
    (void)window;
    (void)mods;
    if (action == GLFW_PRESS && typesEscape(key, scancode))
        layer.escapePressed = true;
}

void onFramebufferSize(GLFWwindow *window, int width, int height)
{
    (void)window;
    (void)width;
    (void)height;
    layer.sizeChanged = true;
}

void onRefresh(GLFWwindow *window)
{
    (void)window;
    layer.repaintWanted = true;
}

void askForPixelFormat(bool doubleBuffered)
{
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_RED_BITS, 8);
    glfwWindowHint(GLFW_GREEN_BITS, 8);
    glfwWindowHint(GLFW_BLUE_BITS, 8);
    glfwWindowHint(GLFW_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_DEPTH_BITS, (layer.mode & WIN_DEPTH16) ? 16 : 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_ACCUM_RED_BITS, 0);
    glfwWindowHint(GLFW_ACCUM_GREEN_BITS, 0);
    glfwWindowHint(GLFW_ACCUM_BLUE_BITS, 0);
    glfwWindowHint(GLFW_ACCUM_ALPHA_BITS, 0);
    glfwWindowHint(GLFW_AUX_BUFFERS, 0);
    glfwWindowHint(GLFW_DOUBLEBUFFER, doubleBuffered ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_TRUE);
    // Hidden until it is placed, so that it never shows anywhere else.
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
}

// Waits until the window manager has mapped the shown window, `seconds` at
// most; false if it has not. The wait sleeps on the display connection: it
// wakes when an event comes, and at least every 50 ms to look again. Events
// that come meanwhile go to the callbacks as they would in the event loop.
bool waitUntilViewable(GLFWwindow *window, double seconds)
{
    const double deadline = glfwGetTime() + seconds;
    while (!glfwGetWindowAttrib(window, GLFW_VISIBLE)) {
        const double left = deadline - glfwGetTime();
        if (left <= 0.0)
            return false;
        glfwWaitEventsTimeout(left < 0.05 ? left : 0.05);
    }
    return true;
}

// Moves the mapped window in by the frame extents its window manager has
// set, so that the frame's top-left corner is at the requested point. On
// X11 it then asks for the input focus, as glfwShowWindow does once the
// window is visible (elsewhere glfwShowWindow has done so).
void finishPlacement(GLFWwindow *window)
{
    layer.placementPending = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
    if (left != 0 || top != 0)
        glfwSetWindowPos(window, layer.x + left, layer.y + top);
    if (x11.display)
        glfwFocusWindow(window);
}

// Maps the window. On X11 the layer maps it itself: glfwShowWindow (GLFW
// 3.3) waits for the window to become visible in a loop that does not sleep
// while other events are queued, so it spins a core for as long as the
// window manager does not map the window.
void showWindow(GLFWwindow *window)
{
    if (x11.display) {
        x11.mapWindow(x11.display, x11.getWindow(window));
        x11.flush(x11.display);
    } else {
        glfwShowWindow(window);
    }
}

// Puts the outer frame's top-left corner at the requested point. GLFW places
// the client area, so the client goes to the requested point first and the
// window is shown there; once the window manager has mapped it, its frame
// extents are read and the client moved in by them. The extents are never
// asked for while the window is hidden: GLFW then sends the window manager
// _NET_REQUEST_FRAME_EXTENTS and waits for the answer, and a window manager
// that offers the request without answering it (fluxbox) keeps that wait
// going for as long as other events arrive. Without a window manager, or
// with one that gives no extents, the client stays at the requested point.
// A window manager that maps the window later than five seconds (a busy or
// stopped one) does not hold up the start: the event loop finishes the
// placement once the window is mapped.
void showAtRequestedPlace(GLFWwindow *window)
{
    glfwSetWindowPos(window, layer.x, layer.y);
    showWindow(window);
    layer.placementPending = true;
    if (waitUntilViewable(window, 5.0))
        finishPlacement(window);
}

// Draws one frame and, on a double-buffered surface, presents it.
void drawFrame(WinDisplayFunc display)
{
    if (!display)
        return;
    display();
    if (layer.presentAfterDisplay)
        glfwSwapBuffers(layer.window);
}

void closeWindow(void)
{
    if (layer.window) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(layer.window);
        layer.window = nullptr;
    }
    forgetNativeFunctions();
    glfwTerminate();
}

} // namespace

void winInitDisplayMode(unsigned mode)
{
    layer.mode = mode;
}

void winInitPosition(int x, int y, int width, int height)
{
    layer.x = x;
    layer.y = y;
    layer.width = width;
    layer.height = height;
}

bool winOpenWindow(const char *title)
{
    openStandardDescriptors();
    // Before anything is written to it (a process may open the window more
    // than once).
    static bool stderrUnbuffered = false;
    if (!stderrUnbuffered)
        std::setvbuf(stderr, nullptr, _IONBF, 0);
    stderrUnbuffered = true;

    forgetErrors();
    glfwSetErrorCallback(rememberError);
    if (!glfwInit()) {
        reportOpenFailure("cannot reach the display");
        return false;
    }
    findNativeFunctions();
    watchForLostX11Connection();

    // A single-buffered surface first; some systems offer only
    // double-buffered ones, and the frame is then presented after display.
    // Without the API itself (no GLX on the display, say) a second try
    // cannot help. The first error names the cause, unless all it said was
    // that no single-buffered format is offered.
    askForPixelFormat(false);
    GLFWwindow *window = glfwCreateWindow(layer.width, layer.height, title,
                                          nullptr, nullptr);
    if (!window && layer.firstErrorCode != GLFW_API_UNAVAILABLE) {
        if (layer.firstErrorCode == GLFW_FORMAT_UNAVAILABLE)
            forgetErrors();
        askForPixelFormat(true);
        window = glfwCreateWindow(layer.width, layer.height, title, nullptr,
                                  nullptr);
    }
    if (!window) {
        reportOpenFailure("cannot open an OpenGL window");
        forgetNativeFunctions();
        glfwTerminate();
        return false;
    }
    layer.window = window;
    glfwMakeContextCurrent(window);

    GLint doubleBuffered = GL_FALSE;
    glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
    layer.presentAfterDisplay = doubleBuffered != GL_FALSE;

    glfwSetKeyCallback(window, onKey);
    glfwSetFramebufferSizeCallback(window, onFramebufferSize);
    glfwSetWindowRefreshCallback(window, onRefresh);

    // Input that comes while the window is being placed counts as it does
    // in the event loop.
    layer.reshape = defaultReshape;
    layer.escapePressed = false;
    layer.sizeChanged = false;
    layer.repaintWanted = false;
    showAtRequestedPlace(window);
    // Escape pressed while it was placed waits in its flag; wake the event
    // loop's first wait so that it is served at once. (A resize or repaint
    // from that time is served by the loop's first reshape and frame.)
    if (layer.escapePressed)
        glfwPostEmptyEvent();

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClearIndex(0.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return true;
}

void winReshapeFunc(WinReshapeFunc reshape)
{
    layer.reshape = reshape ? reshape : defaultReshape;
}

void winMainLoop(WinDisplayFunc display)
{
    if (!layer.window)
        return;

    // The first reshape takes the size as it is now and the first frame
    // follows at once, so a resize or a repaint asked for before them (while
    // the window was being placed, say) is already served.
    layer.sizeChanged = false;
    layer.repaintWanted = false;
    int width = 0, height = 0;
    glfwGetFramebufferSize(layer.window, &width, &height);
    layer.reshape(width, height);
    // A Wayland compositor shows a window only once it has a frame, and asks
    // for no repaint before that; so the first frame is drawn at once.
    drawFrame(display);

    while (!glfwWindowShouldClose(layer.window)) {
        glfwWaitEvents();
        if (waylandConnectionLost())
            endOnLostDisplay();
        if (layer.escapePressed) {
            closeWindow();
            std::exit(0);
        }
        if (layer.placementPending && glfwGetWindowAttrib(layer.window, GLFW_VISIBLE))
            finishPlacement(layer.window);
        if (layer.sizeChanged) {
            layer.sizeChanged = false;
            glfwGetFramebufferSize(layer.window, &width, &height);
            layer.reshape(width, height);
            layer.repaintWanted = true;
        }
        if (layer.repaintWanted) {
            layer.repaintWanted = false;
            drawFrame(display);
        }
    }
    if (waylandConnectionLost())
        endOnLostDisplay();
    closeWindow();
}
