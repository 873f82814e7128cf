// `make install` and `make uninstall` as a user runs them, each case with a
// build folder of its own that `make install` makes: the install under a
// prefix, then the uninstall, which must leave the prefix as it was. Run as
// root, the build folder belongs to an ordinary user (nobody), as after a
// user's `make` and then `sudo make install`: the build must then be made as
// that user and no file of root's be left in it.
#include "tests/install/commands.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The ordinary user the build belongs to when the test runs as root.
const char *const buildUser = "nobody";

bool runningAsRoot(void)
{
    return geteuid() == 0;
}

// Every entry under `root`, "kind path" each, sorted, but for those under
// `except`; empty if there is none.
std::vector<std::string> treeEntries(const std::string &root, const std::string &except = "")
{
    std::vector<std::string> entries;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(root, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!except.empty() && entry->path() == except) {
            entry.disable_recursion_pending();
            continue;
        }
        entries.push_back((entry->is_directory() ? "dir " : "file ") +
                          fs::relative(entry->path(), root).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += "  " + line + "\n";
    return text;
}

// The entries under `root` not owned by `uid`.
std::vector<std::string> notOwnedBy(const std::string &root, uid_t uid)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root, error)) {
        struct stat status;
        if (lstat(entry.path().c_str(), &status) == 0 && status.st_uid != uid)
            found.push_back(entry.path().string() + " (uid " + std::to_string(status.st_uid) + ")");
    }
    return found;
}

// Runs `make TARGET` in the source tree with the given variables, alone:
// not as part of a `make test` that started this test.
CommandResult runMake(const std::vector<std::string> &prefixArgv, const std::string &target,
                      const std::vector<std::string> &variables,
                      const std::string &destdir = "")
{
    std::vector<std::string> argv = prefixArgv;
    argv.insert(argv.end(), {"make", "--no-print-directory", "-C", VELMO_SOURCE_DIR, target});
    argv.insert(argv.end(), variables.begin(), variables.end());
    return runCommand(argv, {"DESTDIR=" + destdir, "MAKEFLAGS=", "MFLAGS=", "MAKELEVEL="});
}

std::string report(const CommandResult &result)
{
    return "status " + std::to_string(result.status) + "\nstandard output:\n" + result.out +
           "standard error:\n" + result.err;
}

struct InstallCase {
    const char *what;
    bool folderThere;        // the prefix's bin/ and man/man1/ exist, holding a file of another
    const char *prefix;      // under the scratch folder, or absolute with destdir
    bool staged;             // installed with DESTDIR under the scratch folder
};

const InstallCase installCases[] = {
    {"into_folders_that_are_there", true, "/usr-like", false},
    {"under_a_new_prefix", false, "/new/opt/velmo", false},
    {"staged_with_destdir", false, "/usr/local", true},
};

struct MakeInstallTest : ::testing::TestWithParam<InstallCase> {
    std::string scratch;
    std::string build;
    uid_t owner = 0;   // who the build folder belongs to

    void SetUp() override
    {
        scratch = makeScratchFolder();
        ASSERT_FALSE(scratch.empty());
        // The build's user must reach the folder (folders are made 0700).
        ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
        build = scratch + "/build";
        ASSERT_TRUE(fs::create_directory(build));
        owner = geteuid();
        if (runningAsRoot()) {
            const passwd *user = getpwnam(buildUser);
            ASSERT_NE(user, nullptr) << "no user " << buildUser;
            owner = user->pw_uid;
            ASSERT_EQ(chown(build.c_str(), user->pw_uid, user->pw_gid), 0);
        }
    }
};

TEST_P(MakeInstallTest, InstallsFromTheUsersBuildAndUninstallsExactlyThat)
{
    const InstallCase &c = GetParam();
    const std::string destdir = c.staged ? scratch + "/stage" : "";
    const std::string prefix = c.staged ? std::string(c.prefix) : scratch + c.prefix;
    const std::string installed = c.staged ? destdir + prefix : prefix;
    if (c.folderThere) {
        for (const char *other : {"/bin/other", "/share/man/man1/other.1.gz"}) {
            fs::create_directories(fs::path(installed + other).parent_path());
            ASSERT_TRUE(writeBytes(installed + other, {'x'}));
        }
    }
    // All of the scratch folder but the build.
    const std::vector<std::string> before = treeEntries(scratch, build);

    CommandResult install =
        runMake({}, "install", {"BUILD=" + build, "PREFIX=" + prefix, "JOBS=2"}, destdir);
    ASSERT_TRUE(install.ran) << report(install);
    ASSERT_EQ(install.status, 0) << report(install);
    for (const char *file : {"/bin/velmo", "/share/man/man1/velmo.1.gz",
                             "/share/doc/velmo/copyright", "/share/doc/velmo/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(installed + file)) << installed + file << " is missing";
    EXPECT_TRUE(fs::is_regular_file(build + "/install_manifest.txt"));
    EXPECT_TRUE(fs::is_regular_file(build + "/install_record.txt"));
    const std::vector<std::string> strangers = notOwnedBy(build, owner);
    EXPECT_TRUE(strangers.empty()) << "in the build, not the build owner's (uid " << owner
                                   << "):\n" << joined(strangers);

    // Without DESTDIR: the install says where it was staged.
    CommandResult uninstall = runMake({}, "uninstall", {"BUILD=" + build});
    ASSERT_TRUE(uninstall.ran) << report(uninstall);
    EXPECT_EQ(uninstall.status, 0) << report(uninstall);
    const std::vector<std::string> after = treeEntries(scratch, build);
    EXPECT_EQ(after, before) << "before the install:\n" << joined(before) << "after the uninstall:\n"
                             << joined(after);
    EXPECT_FALSE(fs::exists(build + "/install_record.txt"));

    // Nothing left to take away.
    CommandResult again = runMake({}, "uninstall", {"BUILD=" + build});
    EXPECT_NE(again.status, 0) << report(again);
    EXPECT_NE(again.err.find("install: nothing to uninstall"), std::string::npos) << report(again);
}

INSTANTIATE_TEST_SUITE_P(Make, MakeInstallTest, ::testing::ValuesIn(installCases), CaseName());

// `make test`'s install tests run `cmake --install` on the build, which
// writes CMake's manifest anew; the uninstall still takes away what
// `make install` put in place, and only that.
TEST_F(MakeInstallTest, UninstallsTheMakeInstallAfterAnotherInstallOfTheBuild)
{
    const std::string prefix = scratch + "/prefix";
    const std::string other = scratch + "/other";
    CommandResult install = runMake({}, "install", {"BUILD=" + build, "PREFIX=" + prefix, "JOBS=2"});
    ASSERT_TRUE(install.ran && install.status == 0) << report(install);
    CommandResult another =
        runCommand({"cmake", "--install", build, "--prefix", other}, {"DESTDIR="});
    ASSERT_TRUE(another.ran && another.status == 0) << report(another);
    const std::vector<std::string> otherBefore = treeEntries(other);
    ASSERT_FALSE(otherBefore.empty());

    CommandResult uninstall = runMake({}, "uninstall", {"BUILD=" + build});
    ASSERT_TRUE(uninstall.ran) << report(uninstall);
    EXPECT_EQ(uninstall.status, 0) << report(uninstall);
    EXPECT_FALSE(fs::exists(prefix)) << "left in " << prefix << ":\n" << joined(treeEntries(prefix));
    EXPECT_EQ(treeEntries(other), otherBefore) << "the other install was touched";
}

// An ordinary user installing where only root may write is told in one line
// to use sudo, before anything is built.
TEST(MakeInstall, IntoAFolderTheUserCannotWriteSaysToUseSudo)
{
    const std::string scratch = makeScratchFolder();
    ASSERT_FALSE(scratch.empty());
    ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
    const std::string build = scratch + "/build";
    const std::string locked = scratch + "/locked";
    ASSERT_TRUE(fs::create_directory(build));
    ASSERT_TRUE(fs::create_directory(locked));
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    std::vector<std::string> asUser;
    if (runningAsRoot()) {
        const passwd *user = getpwnam(buildUser);
        ASSERT_NE(user, nullptr) << "no user " << buildUser;
        ASSERT_EQ(chown(build.c_str(), user->pw_uid, user->pw_gid), 0);
        asUser = {"runuser", "-u", buildUser, "--"};
    }

    CommandResult install = runMake(
        asUser, "install", {"BUILD=" + build, "PREFIX=" + locked + "/opt/velmo", "JOBS=2"});
    ASSERT_TRUE(install.ran) << report(install);
    EXPECT_NE(install.status, 0) << report(install);
    EXPECT_NE(install.err.find("install: cannot write to " + locked +
                               "; run: sudo make install PREFIX=" + locked + "/opt/velmo\n"),
              std::string::npos)
        << report(install);
    EXPECT_EQ(treeEntries(build), std::vector<std::string>()) << "built before saying so";
    EXPECT_EQ(treeEntries(locked), std::vector<std::string>());
}

} // namespace
