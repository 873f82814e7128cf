// `make install` and `make uninstall` as a user runs them, each case with a
// build folder of its own that `make install` makes: the install under a
// prefix, then the uninstall, which must leave the prefix as it was. Run as
// root, the build folder belongs to an ordinary user (nobody), as after a
// user's `make` and then `sudo make install`: the build must then be made as
// that user and no file of root's be left in it. That user must reach the
// source and the case's folders, which a clone in a folder only root may
// enter (what `mktemp -d` and /root are) does not let it: run as root, each
// case works in a folder of its own under /tmp, on a copy of the source.
#include "tests/install/commands.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

// Where a case works: `top`, a new folder every user can enter, and the
// source tree `make` runs in.
struct CaseFolders {
    std::string top;
    std::string source;
};

// Copies the source tree to `copy`, readable by every user: every entry but
// hidden ones (.git) and build trees (those holding a CMakeCache.txt).
bool copySource(const std::string &copy)
{
    std::error_code error;
    fs::create_directory(copy, error);
    for (const fs::directory_entry &entry : fs::directory_iterator(VELMO_SOURCE_DIR, error)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' || fs::exists(entry.path() / "CMakeCache.txt"))
            continue;
        fs::copy(entry.path(), copy + "/" + name,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error)
            return false;
    }
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(copy, error)) {
        if (entry.is_symlink())
            continue;
        fs::perms readable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
        if (entry.is_directory() ||
            (fs::status(entry.path()).permissions() & fs::perms::owner_exec) != fs::perms::none)
            readable |= fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        fs::permissions(entry.path(), readable, fs::perm_options::add, error);
    }
    return !error;
}

// The case's folders: run as root, a new folder under /tmp (not TMPDIR,
// which a login shell may point at a folder of root's alone) with a copy of
// the source; otherwise a scratch folder and the source itself.
bool makeCaseFolders(CaseFolders *folders)
{
    if (!runningAsRoot()) {
        folders->top = makeScratchFolder();
        folders->source = VELMO_SOURCE_DIR;
    } else {
        char name[] = "/tmp/velmo-make-install-XXXXXX";
        folders->top = mkdtemp(name) ? name : "";
        folders->source = folders->top + "/source";
        if (!folders->top.empty() && !copySource(folders->source))
            return false;
    }
    // The build's user must reach the folder (folders are made 0700).
    return !folders->top.empty() && chmod(folders->top.c_str(), 0755) == 0;
}

// Removes what makeCaseFolders made outside the scratch space.
void removeCaseFolders(const CaseFolders &folders)
{
    if (runningAsRoot() && !folders.top.empty())
        removeFolder(folders.top);
}

// Runs `make TARGET` in the source tree `source` with the given variables,
// alone: not as part of a `make test` that started this test.
CommandResult runMake(const std::string &source, const std::vector<std::string> &prefixArgv,
                      const std::string &target, const std::vector<std::string> &variables,
                      const std::string &destdir = "")
{
    std::vector<std::string> argv = prefixArgv;
    argv.insert(argv.end(), {"make", "--no-print-directory", "-C", source, target});
    argv.insert(argv.end(), variables.begin(), variables.end());
    return runCommand(argv, {"DESTDIR=" + destdir, "MAKEFLAGS=", "MFLAGS=", "MAKELEVEL="});
}

std::string report(const CommandResult &result)
{
    return "status " + std::to_string(result.status) + "\nstandard output:\n" + result.out +
           "standard error:\n" + result.err;
}

// What comes between the install and the uninstall.
enum class Between { nothing, anotherInstall, makeClean };

struct InstallCase {
    const char *what;
    bool folderThere;        // the prefix's bin/ and man/man1/ exist, holding a file of another
    const char *prefix;      // under the case's folder, or absolute with destdir
    bool staged;             // installed with DESTDIR under the case's folder
    Between between;
};

const InstallCase installCases[] = {
    {"into_folders_that_are_there", true, "/usr-like", false, Between::nothing},
    {"under_a_new_prefix", false, "/new/opt/velmo", false, Between::nothing},
    {"staged_with_destdir", false, "/usr/local", true, Between::nothing},
    // The second install makes no folder: the first one made them all.
    {"under_a_new_prefix_twice", false, "/new/opt/velmo", false, Between::anotherInstall},
    {"staged_with_destdir_twice", false, "/usr/local", true, Between::anotherInstall},
    // `make clean` removes the build but what `make uninstall` needs.
    {"under_a_new_prefix_then_make_clean", false, "/new/opt/velmo", false, Between::makeClean},
};

struct MakeInstallTest : ::testing::TestWithParam<InstallCase> {
    CaseFolders folders;
    std::string scratch;   // the case's own files: the build, prefixes, stages
    std::string build;
    uid_t owner = 0;       // who the build folder belongs to
    gid_t ownerGroup = 0;
    std::vector<std::string> asOwner;   // runs a command as the build's owner

    void SetUp() override
    {
        ASSERT_TRUE(makeCaseFolders(&folders)) << "cannot make the case's folders";
        scratch = folders.top + "/case";
        ASSERT_TRUE(fs::create_directory(scratch));
        ASSERT_EQ(chmod(scratch.c_str(), 0755), 0);
        build = scratch + "/build";
        ASSERT_TRUE(fs::create_directory(build));
        owner = geteuid();
        ownerGroup = getegid();
        if (runningAsRoot()) {
            const passwd *user = getpwnam(buildUser);
            ASSERT_NE(user, nullptr) << "no user " << buildUser;
            owner = user->pw_uid;
            ownerGroup = user->pw_gid;
            // The build and the folder it lies in, as the user's clone
            // holds it.
            ASSERT_EQ(chown(build.c_str(), owner, ownerGroup), 0);
            ASSERT_EQ(chown(scratch.c_str(), owner, ownerGroup), 0);
            asOwner = {"runuser", "-u", buildUser, "--"};
        }
    }

    void TearDown() override
    {
        removeCaseFolders(folders);
    }

    CommandResult make(const std::string &target, const std::vector<std::string> &variables,
                       const std::string &destdir = "")
    {
        return runMake(folders.source, {}, target, variables, destdir);
    }

    CommandResult makeAsOwner(const std::string &target, const std::vector<std::string> &variables)
    {
        return runMake(folders.source, asOwner, target, variables);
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
    // All of the case's folder but the build.
    const std::vector<std::string> before = treeEntries(scratch, build);

    const std::vector<std::string> variables = {"BUILD=" + build, "PREFIX=" + prefix, "JOBS=2"};
    CommandResult install = make("install", variables, destdir);
    ASSERT_TRUE(install.ran) << report(install);
    ASSERT_EQ(install.status, 0) << report(install);
    for (const char *file : {"/bin/velmo", "/share/man/man1/velmo.1.gz",
                             "/share/doc/velmo/copyright", "/share/doc/velmo/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(installed + file)) << installed + file << " is missing";
    EXPECT_TRUE(fs::is_regular_file(build + "/install_manifest.txt"));
    EXPECT_TRUE(fs::is_regular_file(build + "/install_record.txt"));
    if (c.between == Between::anotherInstall) {
        CommandResult again = make("install", variables, destdir);
        ASSERT_TRUE(again.ran && again.status == 0) << report(again);
    }
    const std::vector<std::string> strangers = notOwnedBy(build, owner);
    EXPECT_TRUE(strangers.empty()) << "in the build, not the build owner's (uid " << owner
                                   << "):\n" << joined(strangers);
    if (c.between == Between::makeClean) {
        CommandResult clean = makeAsOwner("clean", {"BUILD=" + build});
        ASSERT_TRUE(clean.ran && clean.status == 0) << report(clean);
        EXPECT_EQ(treeEntries(build), std::vector<std::string>{"file install_record.txt"});
    }

    // Without DESTDIR: the install says where it was staged.
    CommandResult uninstall = make("uninstall", {"BUILD=" + build});
    ASSERT_TRUE(uninstall.ran) << report(uninstall);
    EXPECT_EQ(uninstall.status, 0) << report(uninstall);
    const std::vector<std::string> after = treeEntries(scratch, build);
    EXPECT_EQ(after, before) << "before the install:\n" << joined(before) << "after the uninstall:\n"
                             << joined(after);
    EXPECT_FALSE(fs::exists(build + "/install_record.txt"));

    // Nothing left to take away.
    CommandResult again = make("uninstall", {"BUILD=" + build});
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
    CommandResult install = make("install", {"BUILD=" + build, "PREFIX=" + prefix, "JOBS=2"});
    ASSERT_TRUE(install.ran && install.status == 0) << report(install);
    CommandResult another =
        runCommand({"cmake", "--install", build, "--prefix", other}, {"DESTDIR="});
    ASSERT_TRUE(another.ran && another.status == 0) << report(another);
    const std::vector<std::string> otherBefore = treeEntries(other);
    ASSERT_FALSE(otherBefore.empty());

    CommandResult uninstall = make("uninstall", {"BUILD=" + build});
    ASSERT_TRUE(uninstall.ran) << report(uninstall);
    EXPECT_EQ(uninstall.status, 0) << report(uninstall);
    EXPECT_FALSE(fs::exists(prefix)) << "left in " << prefix << ":\n" << joined(treeEntries(prefix));
    EXPECT_EQ(treeEntries(other), otherBefore) << "the other install was touched";
}

// The lines of `text` but make's own ("make: *** ... Error 1").
std::vector<std::string> linesNotMakes(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        if (text.compare(start, 6, "make: ") != 0)
            lines.push_back(text.substr(start, end - start));
    return lines;
}

// An ordinary user installing where only root may write is told in one line
// to use sudo, before anything is built.
TEST_F(MakeInstallTest, IntoAFolderTheUserCannotWriteSaysToUseSudo)
{
    const std::string locked = scratch + "/locked";
    ASSERT_TRUE(fs::create_directory(locked));
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);

    CommandResult install = makeAsOwner(
        "install", {"BUILD=" + build, "PREFIX=" + locked + "/opt/velmo", "JOBS=2"});
    ASSERT_TRUE(install.ran) << report(install);
    EXPECT_NE(install.status, 0) << report(install);
    EXPECT_EQ(linesNotMakes(install.err),
              std::vector<std::string>{"install: cannot write to " + locked +
                                       "; run: sudo make install PREFIX=" + locked +
                                       "/opt/velmo"})
        << report(install);
    EXPECT_EQ(treeEntries(build), std::vector<std::string>()) << "built before saying so";
    EXPECT_EQ(treeEntries(locked), std::vector<std::string>());
}

// An ordinary user taking away an install from folders it cannot write is
// told the same way, and nothing is removed: here the user's own install,
// whose bin/ it may then no longer write to.
TEST_F(MakeInstallTest, UninstallFromAFolderTheUserCannotWriteSaysToUseSudo)
{
    const std::string prefix = scratch + "/prefix";
    ASSERT_TRUE(fs::create_directory(prefix));
    ASSERT_EQ(chown(prefix.c_str(), owner, ownerGroup), 0);
    CommandResult install =
        makeAsOwner("install", {"BUILD=" + build, "PREFIX=" + prefix, "JOBS=2"});
    ASSERT_TRUE(install.ran && install.status == 0) << report(install);
    const std::string bin = prefix + "/bin";
    ASSERT_EQ(chmod(bin.c_str(), 0555), 0);
    const std::vector<std::string> before = treeEntries(scratch);

    CommandResult uninstall = makeAsOwner("uninstall", {"BUILD=" + build});
    ASSERT_EQ(chmod(bin.c_str(), 0755), 0);
    ASSERT_TRUE(uninstall.ran) << report(uninstall);
    EXPECT_NE(uninstall.status, 0) << report(uninstall);
    EXPECT_EQ(linesNotMakes(uninstall.err),
              std::vector<std::string>{"install: cannot write to " + bin +
                                       "; run: sudo make uninstall"})
        << report(uninstall);
    const std::vector<std::string> after = treeEntries(scratch);
    EXPECT_EQ(after, before) << "before:\n" << joined(before) << "after:\n" << joined(after);
}

} // namespace
