// Where the picture tests put the files they decode: the build tree's
// scratch space, each name prefixed with the test process's id.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

inline std::string scratchPath(const std::string &name)
{
    std::error_code ignored;
    std::filesystem::create_directory(VELMO_TEST_SCRATCH, ignored);
    return std::string(VELMO_TEST_SCRATCH) + "/" + std::to_string(getpid()) + "-" + name;
}
