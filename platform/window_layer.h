// The window layer: a window with an OpenGL context, and its event loop.
//
// This header is all the rest of the program sees of the windowing system.
// It is implemented beside it on GLFW (glfw_window.cpp), with a native part
// for each platform (glfw_native.h); no other file includes a windowing
// header.
//
// The calls are made once each, on the main thread, in the order they are
// declared:
//   winInitDisplayMode -> winInitPosition -> winConnect -> winOpenWindow
//   -> winReshapeFunc -> winWakeFunc -> winMainLoop.
// winConnect and winWakeFunc may be left out. winWakeMainLoop alone may be
// called from any thread, at any time, any number of times.
#pragma once

// Display mode flags for winInitDisplayMode. RGBA colour and a single buffer
// are the zero values of their choices; a 16-bit depth buffer is asked for
// with its own bit.
enum : unsigned {
    WIN_RGBA = 0,
    WIN_SINGLE = 0,
    WIN_DEPTH16 = 256,
};

typedef void (*WinReshapeFunc)(int width, int height);
typedef void (*WinDisplayFunc)(void);
typedef bool (*WinWakeFunc)(void);

// Chooses the pixel format that winOpenWindow asks for: 8 bits for each of red,
// green and blue, no alpha planes, no stencil, no accumulation buffer, single
// buffered, and 16 depth bits when WIN_DEPTH16 is set. The closest format the
// system offers is taken; where it offers only double-buffered surfaces the
// layer presents the frame after every display call itself.
void winInitDisplayMode(unsigned mode);

// Sets where the window's outer frame goes (top-left corner, screen pixels)
// and the size of its client area in pixels.
void winInitPosition(int x, int y, int width, int height);

// Connects to the windowing system, which winOpenWindow otherwise does
// first. Before anything else it opens /dev/null on whichever of
// descriptors 0, 1 and 2 is closed, so that neither the display connection
// nor a file the program opens later gets one of them, and has a write to
// a pipe nobody reads fail instead of ending the process (SIGPIPE is
// ignored from then on). The layer changes the process's environment
// during this call alone (XCOMPOSEFILE, see glfw_native_unix.cpp), so other
// threads may be started once it has returned, and not before. True once
// connected (also when it already was); false when the display cannot be
// reached, after one line on standard error that names the cause
// ("velmo: cannot reach the display: ...").
bool winConnect(void);

// Creates and shows a resizable window titled `title` and makes its OpenGL
// context current on the calling thread. A title longer than 4083 bytes (the
// most a Wayland message carries) is cut to that, before the UTF-8
// character the limit falls in. The layer's defaults are then in
// force: clear colour black, identity matrices, an orthographic reshape, and
// Escape bound to closing the window and ending the process with status 0.
// Escape ends the process through endProcess (platform/process_end.h), as
// every end the layer meets does.
// Escape is the key that types Escape in the keyboard layout (on X11; GLFW
// on Wayland and on Windows tells only the key labelled Esc).
// It connects first (winConnect), where that has not been done.
// It waits, sleeping, up to five seconds for the window manager to map the
// window; one that maps it later gets it placed by the event loop.
// From here on, a lost connection to the display ends the process with
// status 1 after the line "velmo: the connection to the display was lost",
// and the window destroyed by another client (X11 lets any client do it)
// ends it with status 1 after "velmo: the window was destroyed"; each as
// soon as the layer's wait (this one or the event loop's) notices it.
// Returns false when no window or context can be had; the layer has then
// printed one line on standard error that names the cause (the first error
// the windowing system gave), and has released everything it obtained.
bool winOpenWindow(const char *title);

// Replaces the default reshape with `reshape`, which is called with the client
// size in framebuffer pixels.
void winReshapeFunc(WinReshapeFunc reshape);

// Has the event loop call `wake` on the main thread after every wake from
// its sleep, whatever woke it (winWakeMainLoop, or any window event): it
// asks whether what another thread prepared is ready and, if so, takes it.
// When it returns true the window is repainted. Null calls nothing.
void winWakeFunc(WinWakeFunc wake);

// Wakes the event loop from its sleep, so that it calls the wake function.
// Safe from any thread, at any time: before winConnect and once the
// window is closed it does nothing. A wake that comes while the loop is
// busy is not lost: the loop calls the wake function after what it is
// doing. One that comes before winMainLoop may be taken by winOpenWindow's
// wait for the window to be mapped: a caller whose work may finish before
// the loop runs asks once itself after winOpenWindow.
void winWakeMainLoop(void);

// Runs the event loop. Before any event it calls the reshape function once
// with the current client size and draws a first frame with `display` (a
// Wayland compositor shows the window only once it has one). Then it sleeps
// until an event comes: a size change calls reshape with the new size and
// repaints; a repaint calls `display` once; every wake calls the wake
// function. Nothing is drawn between repaints. The window's largest size is
// the largest frame the context can draw (OpenGL's largest viewport, 16384
// pixels a side with Mesa's software renderer); while another client holds
// it larger, neither reshape nor display is called, and the frame is drawn
// again once it fits. Escape ends the process with status 0, as
// winOpenWindow says; a close request from the window manager destroys the
// window and its context and makes the loop return. Returns at once when no
// window is open.
void winMainLoop(WinDisplayFunc display);
