// What a user and a window manager do to the viewer's window, done through
// a connection of the test's own to the X server.
#pragma once

#include "tests/support/screenshot.h"

#include <sys/types.h>

#include <string>
#include <vector>

typedef struct _XDisplay Display;
typedef unsigned long XWindow;

// Opens a connection to DISPLAY. X errors do not end the process: those a
// window that has gone away causes (BadWindow, BadDrawable, and BadMatch
// for reading the pixels of a window no longer viewable) are ignored, every
// other one is kept for takeUnexpectedXErrors. The error handler is the
// process's, so it also takes errors on other connections of the process.
// Null if the display is unusable.
Display *openTestConnection(void);
// The same for the named display.
Display *openTestConnectionTo(const char *name);
void closeTestConnection(Display *display);

// The X errors kept since the last call, one line each (the error, the
// request and the resource), oldest first; the list is then emptied. Waits
// first for the answers to all requests made so far on `display` (XSync),
// when it is not null.
std::vector<std::string> takeUnexpectedXErrors(Display *display);

// The viewable client window whose _NET_WM_PID is `pid`, a top-level window
// on a bare display or inside the frame a window manager gave it, waiting up
// to `seconds` for it to appear; 0 if none.
XWindow findWindowOfProcess(Display *display, pid_t pid, double seconds);

// The viewable client window titled `title` (_NET_WM_NAME, in UTF-8, or WM_NAME), found as
// findWindowOfProcess finds one, waiting up to `seconds`; 0 if none. For a
// program whose windows carry the pid of a process other than the one the
// test started (a Windows program under Wine).
XWindow findWindowTitled(Display *display, const std::string &title, double seconds);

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

// A round trip through the window manager's event loop: maps a small window
// of the test's own in the screen's bottom-right corner, waits until the
// window manager manages it (has given it WM_STATE NormalState and mapped
// it), withdraws it as a client does (ICCCM 4.1.4) and waits until the
// window manager lets it go (WM_STATE gone or WithdrawnState), then destroys
// it. A window manager answers both only from its event loop, after it has
// served every request that came before. While it waits, it sends the window
// manager a message it ignores every 50 ms: an event that reached it during
// its start-up can wait in its own queue until another one arrives (openbox
// 3.6). False, and `why` says which step, if either answer has not come
// within `seconds`.
bool roundTripThroughWindowManager(Display *display, double seconds, std::string *why);

// Creates a 64 x 64 top-level window of the test's own titled `title` and
// maps it, as a program does its main window, without waiting for anything.
XWindow mapNewWindow(Display *display, const char *title);

// Whether a window manager manages the window now: it has given it WM_STATE
// NormalState, and the window is viewable.
bool windowIsManaged(Display *display, XWindow window);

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

// What the part of the window `width` x `height` from (x, y) shows now.
// Empty if it cannot be read.
Screenshot takeScreenshotOfPart(Display *display, XWindow window, int x, int y, int width,
                                int height);

// Presses and releases a key (an X keysym) on the window through XTest, as
// a keyboard would, after giving the window the input focus. The server is
// grabbed meanwhile, so that no other client moves the focus between. False
// if the window did not have the focus when the key was pressed, or the key
// is not on the keyboard; the key then went elsewhere or nowhere.
bool pressKey(Display *display, XWindow window, unsigned long keysym);

// The keysym's name, "Escape" for XK_Escape, for a test's message.
std::string keysymName(unsigned long keysym);

// Presses and releases the key with X keycode `keycode` through XTest, as
// pressKey does: the key where it sits on the keyboard, whatever the layout
// makes of it.
void pressKeycode(Display *display, XWindow window, unsigned keycode);

// The keycode of a key that types `keysym` in the keyboard's current
// layout; 0 if none does.
unsigned keycodeOfKeysym(Display *display, unsigned long keysym);

// The keysym the key with `keycode` types, without modifiers, in the
// keyboard's current layout and group (brought into the key's own groups as
// the server does); 0 (NoSymbol) if it types none.
unsigned long keysymOfKeycode(Display *display, unsigned keycode);

// Locks the keyboard's group (its layout, 0 for the first of those
// setxkbmap -layout names), as a layout switch does; waits until the server
// has done it. False if the keyboard is not then in that group.
bool lockKeyboardGroup(Display *display, int group);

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

// Pings the window's client as a window manager does (_NET_WM_PING, which
// GLFW answers while it reads its events) and waits up to `seconds` for the
// answer; true once it has come. A client answers only after it has read
// every event that came before the ping.
bool pingWindow(Display *display, XWindow window, double seconds);

// The window's largest size as its client asks for it (WM_NORMAL_HINTS
// PMaxSize); false if it asks for none.
bool windowMaximumSize(Display *display, XWindow window, int *width, int *height);

// Destroys the window from the test's connection, as another client may
// (`xdotool windowclose`); waits until the server has done it.
void destroyWindow(Display *display, XWindow window);

// Covers the client area with a black window of the test's own, then takes
// it away, as another window passing over it would; returns once the server
// has done both. The area then shows black until the window repaints it
// (windows without a background, as the viewer's, are not cleared by the
// server).
void coverWindowBriefly(Display *display, XWindow window);

// Resizes the client area, as a window manager does when the user drags the
// frame; waits until the server has done it.
void resizeWindow(Display *display, XWindow window, int width, int height);

// Sets the window's bit gravity to NorthWestGravity, as toolkits do that keep
// a window's contents when it is resized: the server then sends no expose
// for a resize that uncovers nothing (one that shrinks the window), where
// with ForgetGravity, which GLFW leaves, it exposes the whole window on any
// resize. Waits until the server has done it.
void keepContentsOnResize(Display *display, XWindow window);
