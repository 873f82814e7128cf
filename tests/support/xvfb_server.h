// A private X server for tests that need a display.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct XvfbServer {
    pid_t pid;
    int displayNumber;
    char display[32];   // ":N", for DISPLAY
};

// Starts Xvfb on a free display number (1280 x 1024, 24-bit, GLX through
// Mesa's software renderer) and waits until it accepts clients. The server
// ends with the process that started it. False if Xvfb cannot be started.
bool startXvfb(XvfbServer *server);

// The same with `extra` appended to Xvfb's arguments; a later argument
// overrides an earlier one ("-extension GLX" takes the GLX extension away).
bool startXvfbWithArguments(XvfbServer *server, const std::vector<std::string> &extra);

// Ends the server with SIGTERM, and with SIGKILL when it has not ended 5 s
// later, and reaps it. Accepts a server that never started.
void stopXvfb(XvfbServer *server);
