// tools/install-deps.sh while another apt or dpkg holds dpkg's lock, as
// unattended upgrades or a second terminal do. The script runs against a
// private apt and dpkg state of the test's own (APT_CONFIG, DPKG_ADMINDIR):
// no package is installed there and its archive is empty, so every package
// is missing and none can be found; the lock the test holds is that state's,
// never the system's.
#include "tests/support/deadline.h"
#include "tests/support/viewer_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The folders and files of an empty apt and dpkg state under `root`; the
// path of its apt configuration.
std::string makePrivateAptState(const std::string &root)
{
    for (const char *folder : {"/dpkg/updates", "/dpkg/info", "/lists/partial",
                               "/cache/archives/partial", "/etc/sources.list.d",
                               "/etc/preferences.d", "/etc/apt.conf.d"})
        fs::create_directories(root + folder);
    writeBytes(root + "/dpkg/status", {});
    writeBytes(root + "/etc/sources.list", {});
    const std::string config =
        "Dir::State::status \"" + root + "/dpkg/status\";\n"
        "Dir::State::Lists \"" + root + "/lists\";\n"
        "Dir::Cache \"" + root + "/cache\";\n"
        "Dir::Etc::sourcelist \"" + root + "/etc/sources.list\";\n"
        "Dir::Etc::sourceparts \"" + root + "/etc/sources.list.d\";\n"
        "Dir::Etc::preferencesparts \"" + root + "/etc/preferences.d\";\n"
        "Dir::Etc::parts \"" + root + "/etc/apt.conf.d\";\n";
    writeBytes(root + "/apt.conf", Bytes(config.begin(), config.end()));
    return root + "/apt.conf";
}

// Takes the lock as dpkg and apt do (a write lock on the whole file, with
// fcntl); the descriptor that holds it, or -1.
int holdLock(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && fcntl(fd, F_SETLK, &lock) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(InstallDeps, WaitsForDpkgsLockAndSaysSoOnce)
{
    const std::string scratch = makeScratchFolder();
    ASSERT_FALSE(scratch.empty());
    const std::string aptConfig = makePrivateAptState(scratch + "/apt");
    // Not root, the script asks sudo, which would ask for a password; here
    // it stands aside and runs the command as it is, in the same
    // environment.
    const std::string bin = scratch + "/bin";
    fs::create_directories(bin);
    const std::string sudo = "#!/bin/sh\nexec \"$@\"\n";
    ASSERT_TRUE(writeBytes(bin + "/sudo", Bytes(sudo.begin(), sudo.end())));
    ASSERT_EQ(chmod((bin + "/sudo").c_str(), 0755), 0);

    const int lock = holdLock(scratch + "/apt/dpkg/lock-frontend");
    ASSERT_GE(lock, 0) << "cannot lock the private dpkg state";
    ViewerRun run;
    run.stdoutPath = scratch + "/output";
    const char *path = std::getenv("PATH");
    ASSERT_TRUE(startProgram(&run, VELMO_SOURCE_DIR "/tools/install-deps.sh",
                             {"install-deps.sh", "viewer"}, scratch,
                             {{"APT_CONFIG", aptConfig},
                              {"DPKG_ADMINDIR", scratch + "/apt/dpkg"},
                              {"PATH", bin + ":" + (path ? path : "/usr/bin:/bin")}}));
    const std::string waiting = "install-deps: waiting for dpkg's lock, which process " +
                                std::to_string(getpid()) + " (";
    std::string output;
    const bool said = waitUntil(60.0, std::chrono::milliseconds(20), [&] {
        readWholeFile(run.stdoutPath, &output);
        return output.find(waiting) != std::string::npos || waitForExit(&run, 0.0);
    });
    EXPECT_TRUE(said && output.find(waiting) != std::string::npos)
        << "it did not say that it waits for the lock (\"" << waiting << "...\"); "
        << describeViewer(&run) << "\nstandard output:\n" << output;
    // Waiting, it must not go on while the lock is held.
    EXPECT_FALSE(waitForExit(&run, 0.0)) << "it ended with the lock held; " << describeViewer(&run)
                                         << "\nstandard output:\n" << output;
    close(lock);

    ASSERT_TRUE(waitForExit(&run, 120.0)) << "it did not end once the lock was free";
    readWholeFile(run.stdoutPath, &output);
    const std::string errors = viewerStderr(run);
    EXPECT_EQ(occurrences(output, "install-deps: waiting for dpkg's lock"), 1u) << output;
    // With the lock free apt went on, to what the private state gives: no
    // package in the archive.
    EXPECT_EQ(errors.find("Unable to acquire the dpkg frontend lock"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Unable to locate package cmake"), std::string::npos) << errors;
    EXPECT_NE(run.status, 0);
}

} // namespace
