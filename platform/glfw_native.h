// What the GLFW window layer asks of the windowing system beyond GLFW's
// portable calls: one implementation a platform, chosen in
// cmake/platform_sources.cmake (glfw_native_unix.cpp for X11 and Wayland,
// glfw_native_windows.cpp for Windows). Only the window layer includes this.
#pragma once

struct GLFWwindow;

// Before anything else is opened: keeps the standard descriptors 0, 1 and 2
// open (on /dev/null where they were closed), so that neither the display
// connection nor the picture file gets one of them and nothing written to
// standard error lands in them; and where writing to a pipe nobody reads
// would end the process (SIGPIPE), makes the write fail instead.
void nativeKeepStandardStreams(void);

// Around glfwInit, which opens the platform's text input on the way (on X11
// the input method, which parses the locale's Compose table): the viewer
// reads no text, so the platform may make that cheaper for this call alone.
// nativeAfterInit puts back whatever nativeBeforeInit changed.
void nativeBeforeInit(void);
void nativeAfterInit(void);

// Once glfwInit has connected to the display: finds what the platform offers
// and, from then on, ends the process through winEndOnLostDisplay when the
// connection is lost. nativeDisconnect undoes it, before glfwTerminate.
void nativeConnect(void);
void nativeDisconnect(void);

// Whether the window is asked for with an EGL context first, where GLFW's
// own choice is another API: on X11 EGL makes the window and context in
// about half the time GLX takes. The layer falls back to GLFW's own API
// where EGL or a matching EGL config cannot be had.
bool nativePrefersEgl(void);

// Ends GLFW after the last window is gone, where that is safe: on Windows
// the process ends without it (see glfw_native_windows.cpp).
void nativeTerminate(void);

// Maps the window without waiting; false where the platform leaves that to
// glfwShowWindow.
bool nativeShowWindow(GLFWwindow *window);

// Whether the key GLFW reports (`key`, `scancode`) types Escape in the
// keyboard's current layout.
bool nativeTypesEscape(int key, int scancode);

// True once the connection to the display has been lost, where the platform
// tells this only when asked.
bool nativeDisplayLost(void);

// Lowers `width` and `height`, the largest frame OpenGL can draw, to what
// the platform can take of a frame.
void nativeLimitFrameSize(int *width, int *height);

// True once another client has destroyed the window, where the platform
// lets one; asks the windowing system (on X11 a round trip).
bool nativeWindowDestroyed(GLFWwindow *window);

// Provided by the window layer: prints the one line that says the connection
// to the display was lost and ends the process with status 1 (endProcess).
[[noreturn]] void winEndOnLostDisplay(void);
