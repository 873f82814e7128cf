#include "tests/support/xvfb_environment.h"

#include "tests/support/xvfb_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

XvfbServer environmentServer = {-1, -1, ""};

struct XvfbEnvironment : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_TRUE(startXvfb(&environmentServer))
            << "Xvfb could not be started (Debian: xvfb)";
        setenv("DISPLAY", environmentServer.display, 1);
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override { stopXvfb(&environmentServer); }
};

} // namespace

const char *testDisplay(void)
{
    return environmentServer.display;
}

void installXvfbEnvironment(void)
{
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);
}
