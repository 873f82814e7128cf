// What the operating system says about the machine. It lives in platform/
// beside the window layer, so that the rest of the program makes no platform
// call of its own.
#pragma once

#include <cstddef>

// The machine's physical memory in bytes; 0 if the system does not say.
size_t physicalMemoryBytes(void);
