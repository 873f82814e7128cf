#include "tests/install/commands.h"

#include "tests/support/files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char **environ;

namespace {

std::vector<char *> pointersTo(const std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (const std::string &s : strings)
        pointers.push_back(const_cast<char *>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

// What has been written to the file, read anew from its start through its
// name under /proc, which an unnamed file has too.
std::string wholeFile(FILE *file)
{
    std::string text;
    readWholeFile("/proc/self/fd/" + std::to_string(fileno(file)), &text);
    return text;
}

bool spawnAndWait(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                  FILE *out, FILE *err, CommandResult *result)
{
    std::vector<char *> args = pointersTo(argv), env = pointersTo(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result->err = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    pid_t waited;
    do
        waited = waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != pid || !WIFEXITED(status))
        return false;
    result->ran = true;
    result->status = WEXITSTATUS(status);
    return true;
}

} // namespace

CommandResult runCommand(const std::vector<std::string> &argv,
                         const std::vector<std::string> &extraEnvironment)
{
    CommandResult result;
    // The test's environment, less what `extraEnvironment` sets anew.
    std::vector<std::string> environment;
    for (char **entry = environ; *entry; ++entry) {
        const std::string name = std::string(*entry).substr(0, std::strcspn(*entry, "="));
        bool replaced = false;
        for (const std::string &extra : extraEnvironment)
            replaced = replaced || extra.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            environment.push_back(*entry);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());

    // Unnamed files, gone once closed, so that nothing is left behind and
    // commands run at the same time cannot mix their output.
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    if (out && err && spawnAndWait(argv, environment, out, err, &result)) {
        result.out = wholeFile(out);
        result.err = wholeFile(err);
    }
    if (out)
        std::fclose(out);
    if (err)
        std::fclose(err);
    return result;
}
