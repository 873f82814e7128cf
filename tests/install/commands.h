// Running the packaging tools (dpkg-deb, groff, man) from the tests.
#pragma once

#include <string>
#include <vector>

struct CommandResult {
    bool ran = false;     // it was started and ended of itself
    int status = -1;      // its exit status once it ran
    std::string out;      // what it wrote on standard output
    std::string err;      // what it wrote on standard error
};

// Runs `argv` (argv[0] looked up on PATH) with `extraEnvironment` ("NAME=value"
// entries) added to the test's own and standard input from /dev/null, and
// waits for it to end.
CommandResult runCommand(const std::vector<std::string> &argv,
                         const std::vector<std::string> &extraEnvironment = {});
