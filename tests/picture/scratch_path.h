// Where the picture tests put the files they decode: the build tree's
// scratch space, each name prefixed with the test process's id.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>

inline std::string scratchPath(const std::string &name)
{
    mkdir(VELMO_TEST_SCRATCH, 0755);
    return std::string(VELMO_TEST_SCRATCH) + "/" + std::to_string(getpid()) + "-" + name;
}
