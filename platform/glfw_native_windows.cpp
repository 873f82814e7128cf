// What the window layer asks of Windows beyond GLFW's portable calls:
// nothing that GLFW does not do itself.
#include "platform/glfw_native.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

// A console program gets its standard handles from the console or from
// whoever started it; the runtime opens no descriptor that could take their
// place.
void nativeKeepStandardStreams(void)
{
}

// GLFW's text input on Windows is the window's WM_CHAR; nothing to skip.
void nativeBeforeInit(void)
{
}

void nativeAfterInit(void)
{
}

// WGL is the only OpenGL API.
bool nativePrefersEgl(void)
{
    return false;
}

// glfwTerminate unloads the XInput DLL that GLFW loaded for joysticks, and
// under Wine about one run in 20 then ended with a page fault at exit, on
// execute access to code already unmapped (15 of 276; none of 432 without
// the call). The process ends right after the layer's last call, and Windows
// releases the window class, the helper window and the DLLs with it.
void nativeTerminate(void)
{
}

// GLFW's Win32 code reports a failed window system itself, through its error
// callback, and never marks a window as asked to close for it.
void nativeConnect(void)
{
}

void nativeDisconnect(void)
{
}

// glfwShowWindow on Windows shows the window and returns at once.
bool nativeShowWindow(GLFWwindow *window)
{
    (void)window;
    return false;
}

// GLFW names keys by where they sit on the keyboard; the key labelled Esc
// is taken as Escape.
bool nativeTypesEscape(int key, int scancode)
{
    (void)scancode;
    return key == GLFW_KEY_ESCAPE;
}

bool nativeDisplayLost(void)
{
    return false;
}

// Only the thread that made a window can destroy it.
bool nativeWindowDestroyed(GLFWwindow *window)
{
    (void)window;
    return false;
}

// The frame stays in the driver: OpenGL's own limit is the one.
void nativeLimitFrameSize(int *width, int *height)
{
    (void)width;
    (void)height;
}
