// The window layer on GLFW 3. What it needs beyond GLFW's portable calls it
// asks of the platform through platform/glfw_native.h.
#include "platform/window_layer.h"

#include "platform/glfw_native.h"
#include "platform/process_end.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The longest title the layer hands to the windowing system, in bytes. A
// Wayland request travels in one message of at most 4096 bytes (libwayland
// refuses a longer one, "Data too big for buffer", and the connection is
// lost), and xdg_toplevel.set_title's takes 8 bytes of header and 4 of
// length beside the title, its terminating zero and the padding to 4 bytes.
const size_t titleLimit = 4096 - 12 - 1;

struct WindowLayer {
    bool connected;             // between winConnect and the end of the connection
    unsigned mode;
    int x, y, width, height;
    GLFWwindow *window;
    bool presentAfterDisplay;   // the surface is double-buffered
    WinReshapeFunc reshape;
    WinWakeFunc wake;
    bool escapePressed;
    bool sizeChanged;
    bool repaintWanted;
    bool mappedNatively;        // mapped by the platform, not by glfwShowWindow
    bool placementPending;      // not yet mapped, so not yet moved in by the frame
    int largestWidth, largestHeight;   // the largest frame the context can draw
    bool frameFits;             // the framebuffer is no larger than that
    int firstErrorCode;         // GLFW's first error since the last reset
    char firstError[512];
};

void defaultReshape(int width, int height);

WindowLayer layer = {
    false, WIN_RGBA | WIN_SINGLE, 0, 0, 640, 480, nullptr, false, defaultReshape, nullptr,
    false, false, false, false, false, 0, 0, true, 0, "",
};

// winWakeMainLoop may come from any thread at any time, and GLFW may be
// asked to post its empty event only between glfwInit and glfwTerminate:
// `wakeable` says when, and the mutex keeps glfwTerminate from coming while
// one is being posted.
std::mutex wakeGuard;
bool wakeable = false;

void allowWakes(bool allowed)
{
    std::lock_guard<std::mutex> lock(wakeGuard);
    wakeable = allowed;
}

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

void onKey(GLFWwindow *window, int key, int scancode, int action, int mods)
{
    (void)window;
    (void)mods;
    if (action == GLFW_PRESS && nativeTypesEscape(key, scancode))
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

// After every wait of the layer: a lost connection to the display, or the
// window destroyed by another client, ends the process with status 1, each
// after its one line. Neither is a close, and nothing is released: the
// window is gone with its context, or the connection with everything on it.
void endIfDisplayOrWindowGone(void)
{
    if (nativeDisplayLost())
        winEndOnLostDisplay();
    if (layer.window && nativeWindowDestroyed(layer.window)) {
        std::fputs("velmo: the window was destroyed\n", stderr);
        endProcess(1);
    }
}

// `title` as the windowing system gets it: cut to titleLimit bytes where it
// is longer, before the UTF-8 character the limit falls in.
void cutTitle(const char *title, char (&cut)[titleLimit + 1])
{
    size_t length = 0;
    while (length < titleLimit + 1 && title[length] != '\0')
        ++length;
    if (length > titleLimit) {
        length = titleLimit;
        while (length > 0 && (static_cast<unsigned char>(title[length]) & 0xc0) == 0x80)
            --length;   // title[length] continues a character that began before it
    }
    std::memcpy(cut, title, length);
    cut[length] = '\0';
}

void askForPixelFormat(int contextApi, bool doubleBuffered)
{
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, contextApi);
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

// A window with a context of `contextApi`, single-buffered where the system
// offers that and double-buffered otherwise; null when neither can be had.
// Without the API itself (no GLX on the display, say) a second try cannot
// help. The first error names the cause, unless all it said was that no
// single-buffered format is offered.
GLFWwindow *createWindow(int contextApi, const char *title)
{
    askForPixelFormat(contextApi, false);
    GLFWwindow *window = glfwCreateWindow(layer.width, layer.height, title, nullptr, nullptr);
    if (!window && layer.firstErrorCode != GLFW_API_UNAVAILABLE) {
        if (layer.firstErrorCode == GLFW_FORMAT_UNAVAILABLE)
            forgetErrors();
        askForPixelFormat(contextApi, true);
        window = glfwCreateWindow(layer.width, layer.height, title, nullptr, nullptr);
    }
    return window;
}

// Whether the window's context draws to the surface asked for: 8 bits a
// colour, no alpha planes, no stencil, and the depth bits of the mode.
// GLFW takes the closest config there is, which need not be that one. Leaves
// the context current.
bool hasTheAskedSurface(GLFWwindow *window)
{
    glfwMakeContextCurrent(window);
    GLint red = 0, green = 0, blue = 0, alpha = -1, depth = -1, stencil = -1;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_GREEN_BITS, &green);
    glGetIntegerv(GL_BLUE_BITS, &blue);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    return red == 8 && green == 8 && blue == 8 && alpha == 0 &&
           depth == ((layer.mode & WIN_DEPTH16) ? 16 : 0) && stencil == 0;
}

// Waits until the window manager has mapped the shown window, `seconds` at
// most; false if it has not. The wait sleeps on the display connection: it
// wakes when an event comes, and at least every 50 ms to look again. Events
// that come meanwhile go to the callbacks as they would in the event loop.
// A connection that fails meanwhile ends the process at once: GLFW's wait
// then returns without sleeping (on Wayland), and the window would never be
// mapped.
bool waitUntilViewable(GLFWwindow *window, double seconds)
{
    const double deadline = glfwGetTime() + seconds;
    endIfDisplayOrWindowGone();
    while (!glfwGetWindowAttrib(window, GLFW_VISIBLE)) {
        const double left = deadline - glfwGetTime();
        if (left <= 0.0)
            return false;
        glfwWaitEventsTimeout(left < 0.05 ? left : 0.05);
        endIfDisplayOrWindowGone();
    }
    return true;
}

// Moves the mapped window in by the frame extents its window manager has
// set, so that the frame's top-left corner is at the requested point. Where
// the platform mapped the window itself, it then asks for the input focus,
// as glfwShowWindow does once the window is visible.
void finishPlacement(GLFWwindow *window)
{
    layer.placementPending = false;
    int left = 0, top = 0, right = 0, bottom = 0;
    glfwGetWindowFrameSize(window, &left, &top, &right, &bottom);
    if (left != 0 || top != 0)
        glfwSetWindowPos(window, layer.x + left, layer.y + top);
    if (layer.mappedNatively)
        glfwFocusWindow(window);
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
    layer.mappedNatively = nativeShowWindow(window);
    if (!layer.mappedNatively)
        glfwShowWindow(window);
    layer.placementPending = true;
    if (waitUntilViewable(window, 5.0))
        finishPlacement(window);
}

// Finds the largest frame the context can draw: OpenGL's largest viewport,
// and what the platform can take of a frame; and sets it as the window's
// largest size, which a window manager keeps to.
void limitWindowSize(GLFWwindow *window)
{
    GLint viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    layer.largestWidth = viewport[0] > 0 ? viewport[0] : layer.width;
    layer.largestHeight = viewport[1] > 0 ? viewport[1] : layer.height;
    nativeLimitFrameSize(&layer.largestWidth, &layer.largestHeight);
    // The limit is set in window coordinates; the framebuffer may have
    // more pixels than those (a scaled Wayland output).
    int windowWidth = 0, windowHeight = 0, width = 0, height = 0;
    glfwGetWindowSize(window, &windowWidth, &windowHeight);
    glfwGetFramebufferSize(window, &width, &height);
    const int scale =
        windowWidth > 0 && width > windowWidth ? (width + windowWidth - 1) / windowWidth : 1;
    glfwSetWindowSizeLimits(window, GLFW_DONT_CARE, GLFW_DONT_CARE, layer.largestWidth / scale,
                            layer.largestHeight / scale);
}

// Calls reshape with the framebuffer's size, where the context can draw a
// frame of that size. A larger one (another client can resize the window
// beyond its largest size where no window manager keeps to it) is not
// drawn at all: no OpenGL call is made until the size fits again, since
// even one has the driver make buffers for the whole window, and Mesa's
// software renderer then sends a frame that Xlib cannot split into
// requests (a 32768 x 32768 frame of 4 bytes a pixel wraps its 32-bit size
// to 0) and xcb aborts.
void reshapeToFramebuffer(void)
{
    int width = 0, height = 0;
    glfwGetFramebufferSize(layer.window, &width, &height);
    layer.frameFits = width <= layer.largestWidth && height <= layer.largestHeight;
    if (layer.frameFits)
        layer.reshape(width, height);
}

// Draws one frame and, on a double-buffered surface, presents it; nothing
// while the framebuffer is larger than the context can draw.
void drawFrame(WinDisplayFunc display)
{
    if (!display || !layer.frameFits)
        return;
    display();
    if (layer.presentAfterDisplay)
        glfwSwapBuffers(layer.window);
}

void closeWindow(void)
{
    allowWakes(false);
    if (layer.window) {
        glfwMakeContextCurrent(nullptr);
        glfwDestroyWindow(layer.window);
        layer.window = nullptr;
    }
    nativeDisconnect();
    nativeTerminate();
    layer.connected = false;
}

} // namespace

// A lost connection to the display is no close: one line, and the process
// ends with status 1. Nothing is released: what the process held on the
// display went with the connection.
void winEndOnLostDisplay(void)
{
    std::fputs("velmo: the connection to the display was lost\n", stderr);
    endProcess(1);
}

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

bool winConnect(void)
{
    if (layer.connected)
        return true;
    nativeKeepStandardStreams();

    forgetErrors();
    glfwSetErrorCallback(rememberError);
    nativeBeforeInit();
    const bool initialised = glfwInit();
    nativeAfterInit();
    if (!initialised) {
        reportOpenFailure("cannot reach the display");
        return false;
    }
    nativeConnect();
    allowWakes(true);
    layer.connected = true;
    return true;
}

bool winOpenWindow(const char *title)
{
    if (!winConnect())
        return false;

    char shownTitle[titleLimit + 1];
    cutTitle(title, shownTitle);
    GLFWwindow *window = nullptr;
    if (nativePrefersEgl()) {
        // Where EGL cannot be had (no libEGL, no EGL display or config, or
        // none with the surface asked for) GLFW's own API is used, and
        // nothing is said: what EGL could not do is no error of the window.
        window = createWindow(GLFW_EGL_CONTEXT_API, shownTitle);
        if (window && !hasTheAskedSurface(window)) {
            glfwMakeContextCurrent(nullptr);
            glfwDestroyWindow(window);
            window = nullptr;
        }
        forgetErrors();
    }
    if (!window)
        window = createWindow(GLFW_NATIVE_CONTEXT_API, shownTitle);
    if (!window) {
        reportOpenFailure("cannot open an OpenGL window");
        allowWakes(false);
        nativeDisconnect();
        nativeTerminate();
        layer.connected = false;
        return false;
    }
    layer.window = window;
    glfwMakeContextCurrent(window);

    // Where the surface is double-buffered (Wayland, and EGL on X11: Mesa's
    // EGL window surfaces draw to a back buffer whatever is asked), every
    // frame is presented after display.
    GLint doubleBuffered = GL_FALSE;
    glGetIntegerv(GL_DOUBLEBUFFER, &doubleBuffered);
    layer.presentAfterDisplay = doubleBuffered != GL_FALSE;
    limitWindowSize(window);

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

void winWakeFunc(WinWakeFunc wake)
{
    layer.wake = wake;
}

void winWakeMainLoop(void)
{
    std::lock_guard<std::mutex> lock(wakeGuard);
    if (wakeable)
        glfwPostEmptyEvent();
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
    reshapeToFramebuffer();
    // A Wayland compositor shows a window only once it has a frame, and asks
    // for no repaint before that; so the first frame is drawn at once.
    drawFrame(display);

    while (!glfwWindowShouldClose(layer.window)) {
        glfwWaitEvents();
        endIfDisplayOrWindowGone();
        if (layer.escapePressed) {
            closeWindow();
            endProcess(0);
        }
        if (layer.wake && layer.wake())
            layer.repaintWanted = true;
        if (layer.placementPending && glfwGetWindowAttrib(layer.window, GLFW_VISIBLE))
            finishPlacement(layer.window);
        if (layer.sizeChanged) {
            layer.sizeChanged = false;
            reshapeToFramebuffer();
            layer.repaintWanted = true;
        }
        if (layer.repaintWanted) {
            layer.repaintWanted = false;
            drawFrame(display);
        }
    }
    if (nativeDisplayLost())
        winEndOnLostDisplay();
    closeWindow();
}
