// What a user and a window manager do to the viewer's window, done through
// a connection of the test's own to the X server.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef unsigned long XWindow;

struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;   // top row first, 3 bytes a pixel
};

// Opens a connection to DISPLAY; X errors about windows that have gone away
// are ignored rather than ending the test. Null if the display is unusable.
Display *openTestConnection(void);
// The same for the named display.
Display *openTestConnectionTo(const char *name);
void closeTestConnection(Display *display);

// The viewable client window whose _NET_WM_PID is `pid`, a top-level window
// on a bare display or inside the frame a window manager gave it, waiting up
// to `seconds` for it to appear; 0 if none.
XWindow findWindowOfProcess(Display *display, pid_t pid, double seconds);

// The window's title as _NET_WM_NAME (UTF-8) and as WM_NAME.
std::string windowNetTitle(Display *display, XWindow window);
std::string windowTitle(Display *display, XWindow window);

// The client area's size and the position of its top-left corner on the
// screen.
void windowGeometry(Display *display, XWindow window, int *x, int *y,
                    int *width, int *height);

// The outer geometry, border included, of the top-level window that holds
// `window`: the window manager's frame, or the window itself where there is
// none.
void frameGeometry(Display *display, XWindow window, int *x, int *y, int *width,
                   int *height);

// The window manager's frame extents of the window (_NET_FRAME_EXTENTS:
// left, right, top, bottom); false if it has set none.
bool frameExtents(Display *display, XWindow window, long extents[4]);

// Whether the window and all its ancestors are mapped.
bool windowIsViewable(Display *display, XWindow window);

// The window that a running window manager announces itself with
// (_NET_SUPPORTING_WM_CHECK on the root window, pointing at a window that
// points at itself); 0 if there is none.
XWindow windowManagerCheckWindow(Display *display);

// The viewable top-level windows stacked above the one that holds `window`
// (its frame, under a window manager) and overlapping its client area, each
// as describeWindow gives it. A screenshot of the window does not show what
// lies under them.
std::vector<std::string> windowsCovering(Display *display, XWindow window);

// The client windows a window manager manages now (those it has given a
// WM_STATE), found below the top-level windows. Empty on a bare display.
std::vector<XWindow> managedWindows(Display *display);

// The window's id, the first title found in it or below it (a frame has
// none, the client inside it has) and its geometry, for a test's message.
std::string describeWindow(Display *display, XWindow window);

// What the window shows now. Empty if the window cannot be read.
Screenshot takeScreenshot(Display *display, XWindow window);

// Presses and releases a key (an X keysym) on the window through XTest, as
// a keyboard would, after giving the window the input focus.
void pressKey(Display *display, XWindow window, unsigned long keysym);

// Presses and releases the key with X keycode `keycode` through XTest, as
// pressKey does: the key where it sits on the keyboard, whatever the layout
// makes of it.
void pressKeycode(Display *display, XWindow window, unsigned keycode);

// The keycode of a key that types `keysym` in the keyboard's current
// layout; 0 if none does.
unsigned keycodeOfKeysym(Display *display, unsigned long keysym);

// The keysym the key with `keycode` types, without modifiers, in the
// keyboard's current layout and group; 0 (NoSymbol) if it types none.
unsigned long keysymOfKeycode(Display *display, unsigned keycode);

// The window whose _NET_WM_PID is `pid`, mapped or not, once its
// WM_NORMAL_HINTS ask for a position of its own (PPosition or USPosition),
// as a client sets them before it maps a window at a chosen place; waits up
// to `seconds` for it; 0 if none.
XWindow findPositionedWindowOfProcess(Display *display, pid_t pid, double seconds);

// Sends WM_DELETE_WINDOW, as a window manager does when the user closes a
// window.
void requestClose(Display *display, XWindow window);

// Asks the window manager to close the window, as a pager or task bar does
// (_NET_CLOSE_WINDOW to the root window); the window manager then sends
// WM_DELETE_WINDOW itself.
void requestCloseThroughWindowManager(Display *display, XWindow window);

// Asks the window manager to iconify the window (WM_CHANGE_STATE to the root
// window, as XIconifyWindow does).
void requestIconify(Display *display, XWindow window);

// Maps the window, or on a managed display asks the window manager to (a map
// request), as a task bar does to restore an iconified window.
void mapWindow(Display *display, XWindow window);

// Unmaps the window.
void unmapWindow(Display *display, XWindow window);

// Covers the window with a black one of the test's own for a moment, then
// takes it away, as another window passing over it would: the part it
// covered must be repainted.
void coverWindowBriefly(Display *display, XWindow window);

// Resizes the client area, as a window manager does when the user drags the
// frame; waits until the server has done it.
void resizeWindow(Display *display, XWindow window, int width, int height);
