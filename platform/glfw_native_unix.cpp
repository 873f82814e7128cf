// What the window layer asks of X11 and Wayland beyond GLFW's portable
// calls. The one binary runs with either of Debian's GLFW builds, the X11
// one it is linked against or the Wayland one put in its place, so every
// native function is looked up at run time: the binary loads with a GLFW
// that has no X11 (or no Wayland) functions at all.
#include "platform/glfw_native.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// What is called on X11, from the X11 build of GLFW and from Xlib, which
// that build is linked against. `display` is null when GLFW runs on another
// windowing system.
struct X11Native {
    Display *display;
    Window (*getWindow)(GLFWwindow *window);
    int (*mapWindow)(Display *display, Window window);
    int (*flush)(Display *display);
    XIOErrorHandler (*setIOErrorHandler)(XIOErrorHandler handler);
    XErrorHandler (*setErrorHandler)(XErrorHandler handler);
    Status (*getGeometry)(Display *display, Drawable drawable, Window *root, int *x, int *y,
                          unsigned int *width, unsigned int *height, unsigned int *border,
                          unsigned int *depth);
    Status (*getKeyboardState)(Display *display, unsigned int device, XkbStatePtr state);
    Bool (*lookUpKeysym)(Display *display, KeyCode keycode, unsigned int state,
                         unsigned int *consumed, KeySym *keysym);
    XIOErrorHandler previousIOErrorHandler;   // Xlib's, while ours is set
    XErrorHandler previousErrorHandler;       // the one before ours, while ours is set
    Window window;                            // the layer's, once it is shown
    bool windowGone;                          // the server has said it is gone
};

// What is called on Wayland, from the Wayland build of GLFW and from
// libwayland-client, which that build is linked against. `display` is null
// when GLFW runs on another windowing system.
struct WaylandNative {
    void *display;   // struct wl_display
    int (*getError)(void *display);
};

X11Native x11 = {};

// XCOMPOSEFILE as it was before nativeBeforeInit set it: `set` says whether
// it was set at all, `value` holds a copy of it (malloc'd) if so.
struct ComposeSetting {
    bool changed;
    bool set;
    char *value;
};
ComposeSetting composeSetting = {false, false, nullptr};
WaylandNative wayland = {nullptr, nullptr};

template <typename Function>
bool lookUp(const char *name, Function *function)
{
    *function = reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
    return *function != nullptr;
}

// Xlib calls this when the connection to the X server fails, in place of
// its own handler, which prints a line or two of its own and exits with 1;
// it must not return.
int onX11ConnectionLost(Display *display)
{
    (void)display;
    winEndOnLostDisplay();
}

// Xlib calls this for every X error that GLFW does not take itself (GLFW
// sets a handler of its own only around a few requests and then puts ours
// back). Another client may destroy the window at any moment, also between
// the layer's look at it and the next frame, whose drawing then fails: an
// error about the window itself is kept, for nativeWindowDestroyed to tell;
// every other error goes on to the handler that was there before (Xlib's
// prints it and ends the process).
int onX11Error(Display *display, XErrorEvent *error)
{
    if (x11.window != 0 && error->resourceid == x11.window &&
        (error->error_code == BadWindow || error->error_code == BadDrawable)) {
        x11.windowGone = true;
        return 0;
    }
    return x11.previousErrorHandler ? x11.previousErrorHandler(display, error) : 0;
}

} // namespace

// Also ignores SIGPIPE: with standard error a pipe whose reader has gone
// (`velmo 2>&1 | true`), a line written there then fails with EPIPE instead
// of ending the process. (libwayland sends with MSG_NOSIGNAL; Xlib's writes
// to a server that has gone then reach its I/O error handler.)
void nativeKeepStandardStreams(void)
{
    signal(SIGPIPE, SIG_IGN);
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

// glfwInit opens the text input (X11: XOpenIM; Wayland: an xkbcommon compose
// table), and with it the locale's Compose table is read and parsed, some
// 6000 lines under en_US.UTF-8: about 16 ms of a start-up of 110. The viewer
// reads no text (Escape comes through XKB, or GLFW's key on Wayland), so
// for that call alone Xlib and xkbcommon are pointed at an empty table:
// XCOMPOSEFILE, which both read in place of ~/.XCompose and the locale's
// table, is /dev/null during glfwInit and as it was before once it returns.
// Nothing reads it later: the compose tree is built when the input method
// is opened, and the viewer starts no other program. No other thread runs
// yet (setenv beside a getenv on another thread would be a data race): the
// picture work starts once winConnect has returned, and Mesa's threads with
// the context.
void nativeBeforeInit(void)
{
    const char *value = getenv("XCOMPOSEFILE");
    composeSetting.set = value != nullptr;
    composeSetting.value = value ? strdup(value) : nullptr;
    if (value && !composeSetting.value)
        return;   // no copy, so it could not be put back: left alone
    composeSetting.changed = setenv("XCOMPOSEFILE", "/dev/null", 1) == 0;
}

void nativeAfterInit(void)
{
    if (composeSetting.changed) {
        if (composeSetting.set)
            setenv("XCOMPOSEFILE", composeSetting.value, 1);
        else
            unsetenv("XCOMPOSEFILE");
    }
    free(composeSetting.value);
    composeSetting = ComposeSetting{false, false, nullptr};
}

void nativeConnect(void)
{
    x11 = X11Native{};
    wayland = WaylandNative{nullptr, nullptr};

    Display *(*getX11Display)(void) = nullptr;
    if (lookUp("glfwGetX11Display", &getX11Display) && getX11Display() &&
        lookUp("glfwGetX11Window", &x11.getWindow) && lookUp("XMapWindow", &x11.mapWindow) &&
        lookUp("XFlush", &x11.flush) && lookUp("XSetIOErrorHandler", &x11.setIOErrorHandler) &&
        lookUp("XSetErrorHandler", &x11.setErrorHandler) &&
        lookUp("XGetGeometry", &x11.getGeometry) &&
        lookUp("XkbGetState", &x11.getKeyboardState) &&
        lookUp("XkbLookupKeySym", &x11.lookUpKeysym))
        x11.display = getX11Display();
    if (x11.display) {
        x11.previousIOErrorHandler = x11.setIOErrorHandler(onX11ConnectionLost);
        x11.previousErrorHandler = x11.setErrorHandler(onX11Error);
    }

    void *(*getWaylandDisplay)(void) = nullptr;
    if (lookUp("glfwGetWaylandDisplay", &getWaylandDisplay) && getWaylandDisplay() &&
        lookUp("wl_display_get_error", &wayland.getError))
        wayland.display = getWaylandDisplay();
}

// Before GLFW closes the connection: Xlib's handlers go back, and the
// native functions are not called any more.
void nativeDisconnect(void)
{
    if (x11.display) {
        x11.setIOErrorHandler(x11.previousIOErrorHandler);
        x11.setErrorHandler(x11.previousErrorHandler);
    }
    x11.display = nullptr;
    wayland.display = nullptr;
}

// GLX makes the window and context in about twice the time EGL takes (it
// loads the driver through glvnd and queries every framebuffer config; 72
// to 87 ms against 48 with Mesa on Xvfb), so on X11 EGL is asked first.
// On Wayland GLFW's own contexts are EGL's.
bool nativePrefersEgl(void)
{
    return x11.display != nullptr;
}

void nativeTerminate(void)
{
    glfwTerminate();
}

// On X11 the window is mapped here: glfwShowWindow (GLFW 3.3) waits for the
// window to become visible in a loop that does not sleep while other events
// are queued, so it spins a core for as long as the window manager does not
// map the window.
bool nativeShowWindow(GLFWwindow *window)
{
    if (!x11.display)
        return false;
    x11.window = x11.getWindow(window);
    x11.mapWindow(x11.display, x11.window);
    x11.flush(x11.display);
    return true;
}

// On X11 GLFW names keys by where they sit on the keyboard (the key
// labelled Esc on a US keyboard is GLFW_KEY_ESCAPE whatever the layout makes
// of it), so the keysym of the X keycode (GLFW's scancode) in the keyboard's
// current group is looked up instead. The group is the keyboard's, and a key
// may have fewer groups than the keyboard (Esc has one under "us,ru"):
// XkbLookupKeySym brings the group into the key's own range by the key's
// rule, as the server does for the key's event. GLFW 3.3 on Wayland offers
// no keysym for keys that type no character, so there GLFW's key is taken as
// it is.
bool nativeTypesEscape(int key, int scancode)
{
    if (!x11.display)
        return key == GLFW_KEY_ESCAPE;
    XkbStateRec state;
    if (x11.getKeyboardState(x11.display, XkbUseCoreKbd, &state) != Success)
        return key == GLFW_KEY_ESCAPE;   // no XKB: GLFW's keys follow the keysyms
    if (scancode < 8 || scancode > 255)
        return false;
    unsigned int consumed = 0;
    KeySym keysym = NoSymbol;
    return x11.lookUpKeysym(x11.display, KeyCode(scancode), XkbBuildCoreState(0, state.group),
                            &consumed, &keysym) &&
           keysym == XK_Escape;
}

// GLFW 3.3 on Wayland marks every window as asked to close once the
// connection to the compositor has failed, which alone would look like the
// user closing it. (On X11 Xlib reports a lost connection itself, to
// onX11ConnectionLost.)
bool nativeDisplayLost(void)
{
    return wayland.display && wayland.getError(wayland.display) != 0;
}

// Any X client may destroy any window (`xdotool windowclose` does), and GLFW
// 3.3 passes over the DestroyNotify that says so; the server is asked
// instead, one round trip, unless a failed request has already told (see
// onX11Error, which also takes the answer "no such window"). Wayland and
// Windows let no other client destroy a window.
bool nativeWindowDestroyed(GLFWwindow *window)
{
    if (!x11.display)
        return false;
    if (!x11.windowGone) {
        Window root = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        x11.window = x11.getWindow(window);
        x11.getGeometry(x11.display, x11.window, &root, &x, &y, &width, &height, &border,
                        &depth);
    }
    return x11.windowGone;
}

// On X11 Mesa's software renderer sends each frame with one XPutImage of the
// whole window, its sides rounded up to 64 pixels, 4 bytes a pixel. Xlib
// splits an image into requests the server takes, but it works out the
// image's size in 32 bits, and a frame of 4 GiB or more (32768 x 32768)
// wraps around to look small: it goes in one request, and xcb aborts. Each
// side is kept to the largest that leaves a square frame under 4 GiB. (With
// a hardware driver the frame does not pass through Xlib, and X11 windows
// are at most 32767 pixels a side anyway.)
void nativeLimitFrameSize(int *width, int *height)
{
    if (!x11.display)
        return;
    const int largestSide = 32768 - 64;
    if (*width > largestSide)
        *width = largestSide;
    if (*height > largestSide)
        *height = largestSide;
}
