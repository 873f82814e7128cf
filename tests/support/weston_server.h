// A private Wayland compositor for tests: weston's headless backend with its
// GL renderer, and screenshots of its output.
#pragma once

#include "tests/support/screenshot.h"

#include <sys/types.h>

#include <string>

struct WestonServer {
    pid_t pid = -1;
    int scale = 1;
    std::string folder;       // its own HOME, configuration and log
    std::string runtimeDir;   // XDG_RUNTIME_DIR, which holds its socket
    std::string socket;       // WAYLAND_DISPLAY
};

// Starts weston on a 1024 x 768 output (in logical pixels; `scale` device
// pixels to each) with the desktop shell on a plain black background and
// the debug protocol on, which its screenshooter needs, in a folder and
// runtime folder of its own, and waits until it accepts clients. The
// server ends with the process that started it. False if weston cannot be
// started; `log` then holds what it said.
bool startWeston(WestonServer *server, int scale, std::string *log);

// Ends the server, its shell and its other clients, and waits for it.
// Accepts a server that never started.
void stopWeston(WestonServer *server);

// What weston's log says so far.
std::string westonLog(const WestonServer &server);

// The whole output in device pixels, taken by weston-screenshooter. Empty if
// no screenshot could be taken.
Screenshot takeWestonScreenshot(const WestonServer &server);
