#include "tests/support/display_environment.h"

#include "tests/support/deadline.h"
#include "tests/support/x_client.h"

#include <X11/Xlib.h>

#include <chrono>
#include <ostream>

namespace {

bool isX11(const DisplayEnvironment &environment)
{
    return environment.which.kind != DisplayKind::headlessWeston;
}

std::string describeArea(const ClientArea &area)
{
    return std::to_string(area.width) + " x " + std::to_string(area.height) + " at (" +
           std::to_string(area.x) + ", " + std::to_string(area.y) + ")";
}

// The last `count` lines of `text`.
std::string lastLines(const std::string &text, int count)
{
    size_t at = text.size();
    while (count-- > 0 && at > 0) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos)
            return text;
    }
    return text.substr(at);
}

} // namespace

bool startDisplay(DisplayEnvironment *environment, const DisplayCase &which, std::string *why)
{
    environment->which = which;
    environment->window = 0;
    if (!isX11(*environment)) {
        std::string log;
        if (!startWeston(&environment->weston, which.scale, &log)) {
            *why = "weston could not be started (Debian: weston):\n" + log;
            return false;
        }
        environment->started = true;
        return true;
    }
    const char *windowManager =
        which.kind == DisplayKind::windowManager ? which.windowManager : nullptr;
    if (!startDesktop(&environment->desktop, windowManager, why))
        return false;
    environment->connection = openTestConnectionTo(environment->desktop.display);
    if (!environment->connection) {
        *why = std::string("the test's X server ") + environment->desktop.display +
               " is not reachable; " + describeDesktop(environment->desktop);
        stopDesktop(&environment->desktop);
        return false;
    }
    environment->started = true;
    return true;
}

void stopDisplay(DisplayEnvironment *environment)
{
    if (environment->connection) {
        closeTestConnection(environment->connection);
        environment->connection = nullptr;
    }
    if (isX11(*environment))
        stopDesktop(&environment->desktop);
    else
        stopWeston(&environment->weston);
    environment->window = 0;
    environment->started = false;
}

std::vector<EnvironmentSetting> environmentFor(const DisplayEnvironment &environment)
{
    if (isX11(environment))
        return {{"DISPLAY", environment.desktop.display}, {"WAYLAND_DISPLAY", "", true}};
    return {{"LD_LIBRARY_PATH", VELMO_WAYLAND_GLFW_LIB},
            {"WAYLAND_DISPLAY", environment.weston.socket},
            {"XDG_RUNTIME_DIR", environment.weston.runtimeDir},
            {"HOME", environment.weston.folder},
            {"DISPLAY", "", true}};
}

bool displayTakesKeys(const DisplayEnvironment &environment)
{
    return isX11(environment);
}

Screenshot takeDisplayScreenshot(const DisplayEnvironment &environment)
{
    if (!isX11(environment))
        return takeWestonScreenshot(environment.weston);
    if (!environment.connection)
        return Screenshot();
    return takeScreenshot(environment.connection, DefaultRootWindow(environment.connection));
}

bool findViewerWindow(DisplayEnvironment *environment, ViewerRun *run, const Screenshot &shot,
                      ClientArea *area, std::string *why)
{
    if (!isX11(*environment)) {
        if (findClientArea(shot, backgroundColour, 3, area))
            return true;
        *why = "no client area with corners of the colour " + describeColour(backgroundColour) +
               " on the " + std::to_string(shot.width) + " x " + std::to_string(shot.height) +
               " output";
        return false;
    }
    if (!environment->window)
        environment->window = findWindowOfProcess(environment->connection, run->pid, 20.0);
    if (!environment->window) {
        *why = "no window of the viewer appeared within 20 s";
        return false;
    }
    windowGeometry(environment->connection, environment->window, &area->x, &area->y,
                   &area->width, &area->height);
    if (area->x < 0 || area->y < 0 || area->width <= 0 || area->height <= 0 ||
        area->x + area->width > shot.width || area->y + area->height > shot.height) {
        *why = "the viewer's window, " + describeArea(*area) + ", is not within the " +
               std::to_string(shot.width) + " x " + std::to_string(shot.height) + " screen";
        return false;
    }
    return true;
}

::testing::AssertionResult waitForViewerProbes(DisplayEnvironment *environment, ViewerRun *run,
                                               int width, int height,
                                               const std::vector<Probe> &probes,
                                               double seconds)
{
    Screenshot shot;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    if (waitUntil(seconds, std::chrono::milliseconds(100), [&] {
            result = ::testing::AssertionFailure();
            shot = takeDisplayScreenshot(*environment);
            ClientArea area;
            std::string why;
            if (shot.width == 0) {
                result << "no screenshot could be taken of the display";
            } else if (!findViewerWindow(environment, run, shot, &area, &why)) {
                result << why;
                // Without a window on X11 there is nothing to wait for.
                return isX11(*environment) && !environment->window;
            } else if (area.width != width || area.height != height) {
                result << "the client area is " << describeArea(area) << ", expected " << width
                       << " x " << height;
            } else {
                result = probesMatch(cropScreenshot(shot, area), probes, 3);
                if (result)
                    return true;
                result << "\nclient area " << describeArea(area);
            }
            return false;
        }) && result)
        return result;
    if (shot.width > 0)
        result << "\nscreenshot kept at " << keepScreenshot(shot, "");
    result << "\n" << describeViewer(run) << "\n" << describeDisplay(*environment);
    return result;
}

std::string describeDisplay(const DisplayEnvironment &environment)
{
    if (isX11(environment))
        return describeDesktop(environment.desktop);
    return "weston (pid " + std::to_string(environment.weston.pid) + "): " +
           describeProcess(environment.weston.pid) + "; its log ends:" +
           lastLines(westonLog(environment.weston), 10);
}

void PrintTo(const DisplayCase &which, std::ostream *out)
{
    *out << which.what;
}
