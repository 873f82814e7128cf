// One private X server for all the tests of a test program.
#pragma once

// The display of the server that the test environment started for this test
// program; see installXvfbEnvironment.
const char *testDisplay(void);

// Registers a GoogleTest environment that starts one Xvfb before the tests,
// sets DISPLAY to it, and stops it after them.
void installXvfbEnvironment(void);
