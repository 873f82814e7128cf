// Loaded into the viewer with LD_PRELOAD, in front of GLFW: every
// glfwCreateWindow fails as a window does when one failure leads to
// another, with two errors, the cause first and what followed from it
// second, and returns no window. Everything else is GLFW's own.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>

namespace {

GLFWerrorfun errorCallback = nullptr;

} // namespace

extern "C" {

GLFWerrorfun glfwSetErrorCallback(GLFWerrorfun callback)
{
    using Set = GLFWerrorfun (*)(GLFWerrorfun);
    const Set real = reinterpret_cast<Set>(dlsym(RTLD_NEXT, "glfwSetErrorCallback"));
    errorCallback = callback;
    return real ? real(callback) : nullptr;
}

GLFWwindow *glfwCreateWindow(int width, int height, const char *title, GLFWmonitor *monitor,
                             GLFWwindow *share)
{
    (void)width;
    (void)height;
    (void)title;
    (void)monitor;
    (void)share;
    if (errorCallback) {
        errorCallback(GLFW_PLATFORM_ERROR, "the cause, reported first");
        errorCallback(GLFW_PLATFORM_ERROR, "what followed from it");
    }
    return nullptr;
}

} // extern "C"
