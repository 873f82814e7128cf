#include "tests/support/x_client.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "tests/support/deadline.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <poll.h>

namespace {

std::vector<std::string> unexpectedXErrors;

// Windows come and go under the tests' feet: the viewer's window ends with
// the viewer, a frame with its client, and a window being unmapped or
// resized cannot be read for a moment. Every other error is a fault of the
// test or of the program under test.
bool windowWentAway(const XErrorEvent *error)
{
    return error->error_code == BadWindow || error->error_code == BadDrawable ||
           (error->error_code == BadMatch && error->request_code == X_GetImage);
}

int keepXError(Display *display, XErrorEvent *error)
{
    if (windowWentAway(error))
        return 0;
    char text[160] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    char request[32];
    std::snprintf(request, sizeof request, "%d", error->request_code);
    char name[96] = "";
    XGetErrorDatabaseText(display, "XRequest", request, request, name, sizeof name);
    char line[400];
    std::snprintf(line, sizeof line, "X error %s in request %s (%d.%d) on resource 0x%lx",
                  text, name, error->request_code, error->minor_code, error->resourceid);
    unexpectedXErrors.push_back(line);
    return 0;
}

// Reads exactly `count` 32-bit values of `type` from the window's property.
bool readProperty(Display *display, XWindow window, Atom property, Atom type, long count,
                  unsigned long *values)
{
    Atom actualType = None;
    int format = 0;
    unsigned long got = 0, after = 0;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, window, property, 0, count, False, type, &actualType,
                           &format, &got, &after, &data) == Success &&
        actualType == type && format == 32 && got == static_cast<unsigned long>(count)) {
        for (long i = 0; i < count; ++i)
            values[i] = reinterpret_cast<unsigned long *>(data)[i];
        found = true;
    }
    if (data)
        XFree(data);
    return found;
}

bool readCardinal(Display *display, XWindow window, Atom property, unsigned long *value)
{
    return readProperty(display, window, property, XA_CARDINAL, 1, value);
}

bool readWindow(Display *display, XWindow window, Atom property, XWindow *value)
{
    return readProperty(display, window, property, XA_WINDOW, 1, value);
}

// The window's children, bottom first in stacking order; none if it has
// gone.
std::vector<XWindow> childrenOf(Display *display, XWindow window)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::vector<XWindow> found;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return found;
    found.assign(children, children + count);
    if (children)
        XFree(children);
    return found;
}

// What a search of the window tree makes of a window: the one it looks
// for, or not, and then whether to look below it.
enum Verdict { TAKE_IT, LOOK_BELOW, PASS_OVER };

// Depth first through the window tree below `window`: the first window
// `judge` takes; 0 if none.
XWindow searchBelow(Display *display, XWindow window,
                    const std::function<Verdict(XWindow)> &judge)
{
    for (XWindow child : childrenOf(display, window)) {
        const Verdict verdict = judge(child);
        if (verdict == TAKE_IT)
            return child;
        if (verdict == LOOK_BELOW) {
            const XWindow found = searchBelow(display, child, judge);
            if (found)
                return found;
        }
    }
    return 0;
}

// Searches the whole tree until `judge` takes a window or `seconds` pass;
// the window, or 0.
XWindow waitForWindow(Display *display, double seconds, std::chrono::milliseconds pause,
                      const std::function<Verdict(XWindow)> &judge)
{
    XWindow found = 0;
    waitUntil(seconds, pause, [&] {
        found = searchBelow(display, DefaultRootWindow(display), judge);
        return found != 0;
    });
    return found;
}

// Whether the window's _NET_WM_PID is `pid`.
bool ownedBy(Display *display, XWindow window, Atom netWmPid, pid_t pid)
{
    unsigned long owner = 0;
    return readCardinal(display, window, netWmPid, &owner) &&
           owner == static_cast<unsigned long>(pid);
}

// The window's ancestor that is a child of the root window, or the window
// itself.
XWindow topLevelOf(Display *display, XWindow window)
{
    for (;;) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return window;
        if (children)
            XFree(children);
        if (parent == root || parent == 0)
            return window;
        window = parent;
    }
}

// The first WM_NAME found in the window or below it, depth first: a window
// manager's frame has none, the client inside it has.
std::string firstTitleBelow(Display *display, XWindow window)
{
    std::string title = windowTitle(display, window);
    if (!title.empty())
        return title;
    for (XWindow child : childrenOf(display, window)) {
        title = firstTitleBelow(display, child);
        if (!title.empty())
            break;
    }
    return title;
}

void sendToRootWindow(Display *display, XWindow window, const char *messageType,
                      long first, long second)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, messageType, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

int shiftOf(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

} // namespace

Display *openTestConnection(void)
{
    return openTestConnectionTo(nullptr);
}

Display *openTestConnectionTo(const char *name)
{
    XSetErrorHandler(keepXError);
    return XOpenDisplay(name);
}

std::vector<std::string> takeUnexpectedXErrors(Display *display)
{
    if (display)
        XSync(display, False);
    std::vector<std::string> taken;
    taken.swap(unexpectedXErrors);
    return taken;
}

bool windowIsViewable(Display *display, XWindow window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) &&
           attributes.map_state == IsViewable;
}

XWindow windowManagerCheckWindow(Display *display)
{
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    XWindow announced = 0, itself = 0;
    if (readWindow(display, DefaultRootWindow(display), check, &announced) &&
        readWindow(display, announced, check, &itself) && itself == announced)
        return announced;
    return 0;
}

void closeTestConnection(Display *display)
{
    if (display)
        XCloseDisplay(display);
}

XWindow findWindowOfProcess(Display *display, pid_t pid, double seconds)
{
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    return waitForWindow(display, seconds, std::chrono::milliseconds(2), [&](XWindow window) {
        return ownedBy(display, window, netWmPid, pid) && windowIsViewable(display, window)
                   ? TAKE_IT
                   : LOOK_BELOW;
    });
}

XWindow findWindowTitled(Display *display, const std::string &title, double seconds)
{
    return waitForWindow(display, seconds, std::chrono::milliseconds(2), [&](XWindow window) {
        const bool titled =
            windowNetTitle(display, window) == title || windowTitle(display, window) == title;
        return titled && windowIsViewable(display, window)
                   ? TAKE_IT
                   : LOOK_BELOW;
    });
}

std::string windowNetTitle(Display *display, XWindow window)
{
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netWmName, 0, 4096, False, utf8,
                           &type, &format, &count, &after, &data) == Success &&
        type == utf8 && format == 8)
        title.assign(reinterpret_cast<char *>(data), count);
    if (data)
        XFree(data);
    return title;
}

std::string windowTitle(Display *display, XWindow window)
{
    char *name = nullptr;
    std::string title;
    if (XFetchName(display, window, &name) && name)
        title = name;
    if (name)
        XFree(name);
    return title;
}

void windowGeometry(Display *display, XWindow window, int *x, int *y,
                    int *width, int *height)
{
    XWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    XGetWindowAttributes(display, window, &attributes);
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x,
                          y, &child);
    *width = attributes.width;
    *height = attributes.height;
}

void frameGeometry(Display *display, XWindow window, int *x, int *y, int *width,
                   int *height)
{
    XWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    XGetWindowAttributes(display, topLevelOf(display, window), &attributes);
    *x = attributes.x;
    *y = attributes.y;
    *width = attributes.width + 2 * attributes.border_width;
    *height = attributes.height + 2 * attributes.border_width;
}

bool frameExtents(Display *display, XWindow window, long extents[4])
{
    const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    unsigned long values[4] = {0, 0, 0, 0};
    if (!readProperty(display, window, property, XA_CARDINAL, 4, values))
        return false;
    for (int i = 0; i < 4; ++i)
        extents[i] = long(values[i]);
    return true;
}

std::vector<std::string> windowsCovering(Display *display, XWindow window)
{
    std::vector<std::string> covering;
    int x = 0, y = 0, width = 0, height = 0;
    windowGeometry(display, window, &x, &y, &width, &height);
    const XWindow top = topLevelOf(display, window);
    bool above = false;
    for (XWindow child : childrenOf(display, DefaultRootWindow(display))) {
        if (child == top) {
            above = true;
            continue;
        }
        XWindowAttributes other;
        if (!above || !XGetWindowAttributes(display, child, &other) ||
            other.map_state != IsViewable)
            continue;
        const int right = other.x + other.width + 2 * other.border_width;
        const int bottom = other.y + other.height + 2 * other.border_width;
        if (right <= x || bottom <= y || other.x >= x + width || other.y >= y + height)
            continue;
        covering.push_back(describeWindow(display, child));
    }
    return covering;
}

std::string describeWindow(Display *display, XWindow window)
{
    XWindowAttributes attributes;
    std::memset(&attributes, 0, sizeof attributes);
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", window);
    return std::string(id) + " '" + firstTitleBelow(display, window) + "' at (" +
           std::to_string(x) + ", " + std::to_string(y) + ") " +
           std::to_string(attributes.width) + " x " + std::to_string(attributes.height);
}

namespace {

void findManagedBelow(Display *display, XWindow window, Atom wmState, int depth,
                      std::vector<XWindow> *found)
{
    if (depth == 0)
        return;
    for (XWindow child : childrenOf(display, window)) {
        unsigned long state[2] = {0, 0};   // the state and the icon window
        if (readProperty(display, child, wmState, wmState, 2, state))
            found->push_back(child);
        else
            findManagedBelow(display, child, wmState, depth - 1, found);
    }
}

} // namespace

std::vector<XWindow> managedWindows(Display *display)
{
    std::vector<XWindow> found;
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // Clients sit at most a few levels below the root, inside their frames.
    findManagedBelow(display, DefaultRootWindow(display), wmState, 4, &found);
    return found;
}

namespace {

// WM_STATE's state field (ICCCM 4.1.3.1).
const long withdrawnState = 0, normalState = 1;

// The window's WM_STATE state; -1 if it has none.
long windowState(Display *display, XWindow window)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    unsigned long state[2] = {0, 0};   // the state and the icon window
    return readProperty(display, window, wmState, wmState, 2, state) ? long(state[0]) : -1;
}

// Waits until the window manager manages the probe (`managed`) or has let it
// go, waking at each event on the probe and at least every 50 ms, when it
// sends the window manager a message that wakes it.
bool waitForWindowManagerAnswer(Display *display, XWindow probe, bool managed,
                                const Deadline &deadline)
{
    for (;;) {
        if (managed ? windowIsManaged(display, probe)
                    : windowState(display, probe) <= withdrawnState &&
                          !windowIsViewable(display, probe))
            return true;
        if (deadlinePassed(deadline))
            return false;
        const int left = millisecondsLeft(deadline);
        pollfd waiting = {ConnectionNumber(display), POLLIN, 0};
        if (poll(&waiting, 1, left < 50 ? left : 50) == 0)
            sendToRootWindow(display, probe, "VELMO_WAKE_UP", 0, 0);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
        }
    }
}

} // namespace

XWindow mapNewWindow(Display *display, const char *title)
{
    const int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0,
                                        BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, title);
    XMapWindow(display, window);
    XFlush(display);
    return window;
}

bool windowIsManaged(Display *display, XWindow window)
{
    return windowState(display, window) == normalState && windowIsViewable(display, window);
}

bool roundTripThroughWindowManager(Display *display, double seconds, std::string *why)
{
    const Deadline deadline = deadlineAfter(seconds);
    const int screen = DefaultScreen(display);
    const int size = 16;
    const int x = DisplayWidth(display, screen) - 4 * size;
    const int y = DisplayHeight(display, screen) - 4 * size;
    Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, size, size, 0,
                                       BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, probe, "velmo desktop probe");
    XSizeHints *place = XAllocSizeHints();
    if (place) {
        place->flags = USPosition | PPosition;
        place->x = x;
        place->y = y;
        XSetWMNormalHints(display, probe, place);
        XFree(place);
    }
    XSelectInput(display, probe, StructureNotifyMask | PropertyChangeMask);
    XMapWindow(display, probe);
    bool answered = waitForWindowManagerAnswer(display, probe, true, deadline);
    if (!answered) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "the window manager did not manage a window within %.0f s", seconds);
        *why = text;
    } else {
        XWithdrawWindow(display, probe, screen);
        answered = waitForWindowManagerAnswer(display, probe, false, deadline);
        if (!answered)
            *why = "the window manager managed a window but did not let it go when it was "
                   "withdrawn";
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    return answered;
}

Screenshot takeScreenshot(Display *display, XWindow window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes))
        return Screenshot();
    return takeScreenshotOfPart(display, window, 0, 0, attributes.width, attributes.height);
}

Screenshot takeScreenshotOfPart(Display *display, XWindow window, int x, int y, int width,
                                int height)
{
    Screenshot shot;
    XImage *image = XGetImage(display, window, x, y, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(size_t(shot.width) * size_t(shot.height) * 3);
    const int redShift = shiftOf(image->red_mask);
    const int greenShift = shiftOf(image->green_mask);
    const int blueShift = shiftOf(image->blue_mask);
    for (int row = 0; row < shot.height; ++row) {
        for (int column = 0; column < shot.width; ++column) {
            unsigned long pixel = XGetPixel(image, column, row);
            uint8_t *out = &shot.rgb[(size_t(row) * size_t(shot.width) + size_t(column)) * 3];
            out[0] = uint8_t((pixel & image->red_mask) >> redShift);
            out[1] = uint8_t((pixel & image->green_mask) >> greenShift);
            out[2] = uint8_t((pixel & image->blue_mask) >> blueShift);
        }
    }
    XDestroyImage(image);
    return shot;
}

bool pressKey(Display *display, XWindow window, unsigned long keysym)
{
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0)
        return false;
    // The key goes to the focus of the moment the server serves the XTest
    // request; while the server is grabbed, no other client can move it.
    XGrabServer(display);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    XTestFakeKeyEvent(display, code, True, 0);
    XTestFakeKeyEvent(display, code, False, 0);
    XUngrabServer(display);
    XSync(display, False);
    return focus == window;
}

std::string keysymName(unsigned long keysym)
{
    const char *name = XKeysymToString(keysym);
    return name ? name : "keysym " + std::to_string(keysym);
}

void requestClose(Display *display, XWindow window)
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

void requestCloseThroughWindowManager(Display *display, XWindow window)
{
    const long fromPager = 2;
    sendToRootWindow(display, window, "_NET_CLOSE_WINDOW", CurrentTime, fromPager);
}

void requestIconify(Display *display, XWindow window)
{
    XIconifyWindow(display, window, DefaultScreen(display));
    XSync(display, False);
}

void mapWindow(Display *display, XWindow window)
{
    XMapWindow(display, window);
    XSync(display, False);
}

void unmapWindow(Display *display, XWindow window)
{
    XUnmapWindow(display, window);
    XSync(display, False);
}

bool pingWindow(Display *display, XWindow window, double seconds)
{
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    XSelectInput(display, root, attributes.your_event_mask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    static long token = 1;
    const long sent = token++;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(ping);
    event.xclient.data.l[1] = sent;   // stands for the timestamp, which it sends back
    event.xclient.data.l[2] = long(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    bool answered = false;
    waitUntil(seconds, std::chrono::milliseconds(1), [&] {
        while (!answered && XPending(display) > 0) {
            XEvent seen;
            XNextEvent(display, &seen);
            answered = seen.type == ClientMessage && seen.xclient.message_type == protocols &&
                       seen.xclient.data.l[0] == long(ping) && seen.xclient.data.l[1] == sent;
        }
        return answered;
    });
    XSelectInput(display, root, attributes.your_event_mask);
    XSync(display, False);
    return answered;
}

bool windowMaximumSize(Display *display, XWindow window, int *width, int *height)
{
    XSizeHints hints;
    long supplied = 0;
    if (!XGetWMNormalHints(display, window, &hints, &supplied) || !(hints.flags & PMaxSize))
        return false;
    *width = hints.max_width;
    *height = hints.max_height;
    return true;
}

void destroyWindow(Display *display, XWindow window)
{
    XDestroyWindow(display, window);
    XSync(display, False);
}

void resizeWindow(Display *display, XWindow window, int width, int height)
{
    XResizeWindow(display, window, unsigned(width), unsigned(height));
    XSync(display, False);
}

void keepContentsOnResize(Display *display, XWindow window)
{
    XSetWindowAttributes attributes;
    attributes.bit_gravity = NorthWestGravity;
    XChangeWindowAttributes(display, window, CWBitGravity, &attributes);
    XSync(display, False);
}

void coverWindowBriefly(Display *display, XWindow window)
{
    int x = 0, y = 0, width = 0, height = 0;
    windowGeometry(display, window, &x, &y, &width, &height);
    XSetWindowAttributes attributes;
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display, DefaultScreen(display));
    Window cover = XCreateWindow(display, DefaultRootWindow(display), x, y, unsigned(width),
                                 unsigned(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    // The server paints the cover's background as it maps it.
    XMapRaised(display, cover);
    XDestroyWindow(display, cover);
    XSync(display, False);
}

void pressKeycode(Display *display, XWindow window, unsigned keycode)
{
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(display, keycode, True, 0);
    XTestFakeKeyEvent(display, keycode, False, 0);
    XSync(display, False);
}

unsigned keycodeOfKeysym(Display *display, unsigned long keysym)
{
    return XKeysymToKeycode(display, keysym);
}

unsigned long keysymOfKeycode(Display *display, unsigned keycode)
{
    XkbStateRec state;
    const int group = XkbGetState(display, XkbUseCoreKbd, &state) == Success ? state.group : 0;
    // The keyboard's group brought into the key's own groups, as the server
    // does for the key's event.
    unsigned int consumed = 0;
    KeySym keysym = NoSymbol;
    if (!XkbLookupKeySym(display, KeyCode(keycode), XkbBuildCoreState(0, group), &consumed,
                         &keysym))
        return NoSymbol;
    return keysym;
}

bool lockKeyboardGroup(Display *display, int group)
{
    if (!XkbLockGroup(display, XkbUseCoreKbd, unsigned(group)))
        return false;
    XkbStateRec state;
    return XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group == group;
}

namespace {

bool asksForPosition(Display *display, XWindow window)
{
    XSizeHints hints;
    long supplied = 0;
    return XGetWMNormalHints(display, window, &hints, &supplied) &&
           (hints.flags & (PPosition | USPosition)) != 0;
}

} // namespace

XWindow findPositionedWindowOfProcess(Display *display, pid_t pid, double seconds)
{
    const Atom netWmPid = XInternAtom(display, "_NET_WM_PID", False);
    return waitForWindow(display, seconds, std::chrono::milliseconds(10), [&](XWindow window) {
        if (!ownedBy(display, window, netWmPid, pid))
            return LOOK_BELOW;
        return asksForPosition(display, window) ? TAKE_IT : PASS_OVER;
    });
}
