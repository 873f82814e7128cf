// The main function of the test programs that run on one private Xvfb of
// their own (see installXvfbEnvironment), as gtest_main is for the others.
#include "tests/support/xvfb_environment.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    installXvfbEnvironment();
    return RUN_ALL_TESTS();
}
