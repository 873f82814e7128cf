// velmo once installed, as a packager and a user meet it: `cmake --install`
// into a staging folder (DESTDIR) and under a prefix of its own, and the
// Debian package that CPack makes. The CTest fixtures beside this file make
// all three before these tests run; the package is unpacked here with
// dpkg-deb, never installed.
#include "tests/install/commands.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/probes.h"
#include "tests/support/viewer_process.h"
#include "tests/support/x_client.h"
#include "tests/support/xvfb_environment.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const viewerPath = "bin/velmo";
const char *const manPagePath = "share/man/man1/velmo.1.gz";
const char *const copyrightPath = "share/doc/velmo/copyright";
const char *const changelogPath = "share/doc/velmo/changelog.gz";
const char *const desktopEntryPath = "share/applications/velmo.desktop";
const char *const metainfoPath = "share/metainfo/" VELMO_APP_ID ".metainfo.xml";
const int iconSizes[] = {16, 32, 48, 64, 128, 256};

std::string iconPath(int size)
{
    const std::string side = std::to_string(size);
    return "share/icons/hicolor/" + side + "x" + side + "/apps/velmo.png";
}

// The data files of the install, each with the build's file it copies.
std::vector<std::pair<std::string, std::string>> dataFiles(void)
{
    std::vector<std::pair<std::string, std::string>> files = {
        {manPagePath, VELMO_MAN_PAGE ".gz"},
        {copyrightPath, VELMO_DOC_DIR "/copyright"},
        {changelogPath, VELMO_DOC_DIR "/changelog.gz"},
        {desktopEntryPath, VELMO_SOURCE_DIR "/desktop/velmo.desktop"},
        {metainfoPath, VELMO_METAINFO},
    };
    for (int size : iconSizes)
        files.push_back({iconPath(size), VELMO_ICON_DIR "/hicolor/" + iconPath(size).substr(20)});
    return files;
}

// The package file CPack made; empty unless there is exactly one.
std::string packageFile(void)
{
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(VELMO_PACKAGE_DIR, error))
        if (entry.path().extension() == ".deb")
            found.push_back(entry.path().string());
    return found.size() == 1 ? found[0] : "";
}

// The package unpacked with dpkg-deb -x into a folder of this test's own;
// empty if that fails.
std::string unpackedPackage(void)
{
    static std::string tree;
    if (!tree.empty())
        return tree;
    const std::string package = packageFile();
    const std::string folder = makeScratchFolder();
    if (package.empty() || folder.empty())
        return "";
    CommandResult unpacked = runCommand({"dpkg-deb", "-x", package, folder + "/tree"});
    if (!unpacked.ran || unpacked.status != 0)
        return "";
    tree = folder + "/tree";
    return tree;
}

std::string stagedTree(void)
{
    return VELMO_STAGE_ROOT;
}

std::string prefixTree(void)
{
    return VELMO_PREFIX_ROOT;
}

struct TreeCase {
    const char *what;
    std::string (*root)(void);
    const char *prefix;   // the install prefix inside the root
};

const TreeCase treeCases[] = {
    {"staged_with_destdir", stagedTree, "usr/local/"},
    {"under_a_prefix", prefixTree, ""},
    {"unpacked_package", unpackedPackage, "usr/"},
};

// Every entry under `root`, one "kind path" string each, sorted.
std::vector<std::string> treeEntries(const std::string &root)
{
    std::vector<std::string> entries;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(root, error)) {
        const std::string kind = entry.is_symlink()        ? "link"
                                 : entry.is_directory()    ? "dir"
                                 : entry.is_regular_file() ? "file"
                                                           : "other";
        entries.push_back(kind + " " + fs::relative(entry.path(), root).string());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The entries a tree holding exactly `files` has: the files and the folders
// that lead to them.
std::vector<std::string> entriesOf(const std::vector<std::string> &files)
{
    std::set<std::string> entries;
    for (const std::string &file : files) {
        entries.insert("file " + file);
        for (fs::path folder = fs::path(file).parent_path(); !folder.empty();
             folder = folder.parent_path())
            entries.insert("dir " + folder.string());
    }
    return std::vector<std::string>(entries.begin(), entries.end());
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += "  " + line + "\n";
    return text;
}

// The gzip file at `path` decompressed; false if it is not one.
bool gunzip(const std::string &path, Bytes *text)
{
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file)
        return false;
    unsigned char buffer[4096];
    int got;
    while ((got = gzread(file, buffer, sizeof buffer)) > 0)
        text->insert(text->end(), buffer, buffer + got);
    return gzclose(file) == Z_OK && got == 0;
}

struct TreeTest : ::testing::TestWithParam<TreeCase> {
    std::string root;

    void SetUp() override
    {
        root = GetParam().root();
        ASSERT_FALSE(root.empty()) << "the package could not be found or unpacked in "
                                   << VELMO_PACKAGE_DIR;
        ASSERT_TRUE(fs::is_directory(root))
            << root << " is missing; the install fixtures make it (run through ctest)";
    }

    std::string installed(const char *path) const
    {
        return root + "/" + GetParam().prefix + path;
    }
};

// The viewer, its manual page, its copyright notice and its changelog, its
// desktop entry, icons and AppStream metainfo, nothing else: no test,
// benchmark, fuzz target, sample picture or library of the build, nor
// anything that the packages the build finds (GoogleTest, Google Benchmark)
// or the fuzz build might install.
TEST_P(TreeTest, HoldsExactlyTheViewerItsManualPageNoticesAndDesktopFiles)
{
    const std::string prefix = GetParam().prefix;
    std::vector<std::string> files = {prefix + viewerPath};
    for (const auto &data : dataFiles())
        files.push_back(prefix + data.first);
    const std::vector<std::string> expected = entriesOf(files);
    const std::vector<std::string> found = treeEntries(root);
    EXPECT_EQ(found, expected) << "found:\n" << joined(found) << "expected:\n" << joined(expected);

    using fs::perms;
    EXPECT_EQ(fs::status(installed(viewerPath)).permissions(),
              perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                  perms::others_exec);
    for (const auto &data : dataFiles()) {
        EXPECT_TRUE(readBytes(installed(data.first.c_str())) == readBytes(data.second))
            << installed(data.first.c_str()) << " is not the build's " << data.second;
        EXPECT_EQ(fs::status(installed(data.first.c_str())).permissions(),
                  perms::owner_read | perms::owner_write | perms::group_read | perms::others_read)
            << data.first;
    }
}

// Every tree holds the build's compressed manual page byte for byte (see
// above), so its form and rendering are checked on that page once.
const char *const builtManPage = VELMO_MAN_PAGE ".gz";

// Compressed as Debian ships manual pages and changelogs (gzip -9n):
// deflate at its best, no file name, no time stamp, so the same file gives
// the same bytes.
void expectCompressedAsDebianShipsIt(const std::string &path)
{
    const Bytes page = readBytes(path);
    ASSERT_GE(page.size(), 18u) << path;
    EXPECT_EQ(int(page[0]), 0x1f) << path;
    EXPECT_EQ(int(page[1]), 0x8b) << path;
    EXPECT_EQ(int(page[2]), 8) << path << ": not deflate";
    EXPECT_EQ(int(page[3]), 0) << path << ": gzip flags (a stored file name is 8)";
    EXPECT_EQ(page[4] | page[5] << 8 | page[6] << 16 | uint32_t(page[7]) << 24, 0u)
        << path << ": a time stamp";
    EXPECT_EQ(int(page[8]), 2) << path << ": not at the best compression";
}

// The project's page with its version put in.
TEST(ManualPage, IsCompressedAsDebianShipsIt)
{
    expectCompressedAsDebianShipsIt(builtManPage);
    Bytes text;
    ASSERT_TRUE(gunzip(builtManPage, &text));
    EXPECT_EQ(text, readBytes(VELMO_MAN_PAGE));
    const std::string source(text.begin(), text.end());
    EXPECT_NE(source.find("\"velmo " VELMO_VERSION "\""), std::string::npos)
        << "the page does not carry the version " VELMO_VERSION;
}

// The changelog is the project's, its latest entry the version built.
TEST(Notices, TheChangelogIsCompressedAsDebianShipsItAndBeginsWithThisVersion)
{
    const std::string changelog = VELMO_DOC_DIR "/changelog.gz";
    expectCompressedAsDebianShipsIt(changelog);
    Bytes text;
    ASSERT_TRUE(gunzip(changelog, &text));
    EXPECT_EQ(text, readBytes(VELMO_SOURCE_DIR "/docs/changelog"));
    const std::string source(text.begin(), text.end());
    EXPECT_EQ(source.substr(0, source.find('\n')),
              "velmo (" VELMO_VERSION ") unstable; urgency=medium");
}

// The copyright file in Debian's machine-readable form: its header, one
// paragraph for every file, and the text of LICENSE after its title and
// copyright line, indented as the format wants.
TEST(Notices, TheCopyrightFileIsMachineReadableAndHoldsTheLicence)
{
    const Bytes bytes = readBytes(VELMO_DOC_DIR "/copyright");
    const std::string copyright(bytes.begin(), bytes.end());
    const Bytes licenceBytes = readBytes(VELMO_SOURCE_DIR "/LICENSE");
    const std::string licence(licenceBytes.begin(), licenceBytes.end());
    ASSERT_NE(licence.find("Copyright (c) 2026 the velmo authors\n"), std::string::npos) << licence;

    std::string expected =
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: velmo\n"
        "\n"
        "Files: *\n"
        "Copyright: 2026 the velmo authors\n"
        "License: Expat\n";
    std::istringstream lines(licence.substr(licence.find("Permission is hereby granted")));
    std::string line;
    while (std::getline(lines, line))
        expected += line.empty() ? " .\n" : " " + line + "\n";
    EXPECT_EQ(copyright, expected);
}

// groff with every warning on says nothing, and man renders the compressed
// page as it is installed, with what a reader looks for.
TEST(ManualPage, RendersWithoutWarnings)
{
    const std::string scratch = makeScratchFolder();
    ASSERT_FALSE(scratch.empty());
    Bytes text;
    ASSERT_TRUE(gunzip(builtManPage, &text));
    ASSERT_TRUE(writeBytes(scratch + "/velmo.1", text));

    CommandResult groff = runCommand({"groff", "-man", "-ww", "-z", scratch + "/velmo.1"});
    ASSERT_TRUE(groff.ran) << groff.err;
    EXPECT_EQ(groff.status, 0);
    EXPECT_EQ(groff.err, "");

    CommandResult man = runCommand({"man", "--warnings=w", "-l", "-P", "cat", builtManPage},
                                   {"LC_ALL=C", "MANWIDTH=80", "HOME=" + scratch});
    ASSERT_TRUE(man.ran) << man.err;
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "");
    for (const char *shown :
         {"VELMO(1)", "velmo - show a PNG picture on the faces of a cube", "SYNOPSIS",
          "OPTIONS", "EXIT STATUS", "velmo: cannot reach the display: reason",
          "velmo: cannot open an OpenGL window: reason", "velmo.png", "Escape",
          "velmo " VELMO_VERSION})
        EXPECT_NE(man.out.find(shown), std::string::npos) << "not shown: " << shown << "\n"
                                                          << man.out;
}

struct InstalledViewerTest : TreeTest {
    Display *display = nullptr;
    ViewerRun run;
    XWindow window = 0;

    void SetUp() override
    {
        TreeTest::SetUp();
        if (HasFatalFailure())
            return;
        display = openTestConnection();
        ASSERT_NE(display, nullptr) << "the test's X server is not reachable";
    }

    void TearDown() override
    {
        stopViewer(&run);
        closeTestConnection(display);
    }

    // Starts the installed viewer in an empty folder, or one holding the
    // sample picture as velmo.png, and waits for its window.
    void startInstalled(bool withPicture)
    {
        const std::string folder = makeScratchFolder();
        ASSERT_FALSE(folder.empty());
        if (withPicture) {
            ASSERT_TRUE(writeBytes(folder + "/velmo.png", readBytes(VELMO_SAMPLE_PICTURE)));
        }
        ASSERT_TRUE(startViewerBinary(&run, installed(viewerPath), {"velmo"}, folder,
                                      testDisplay()));
        window = findWindowOfProcess(display, run.pid, 20.0);
        ASSERT_NE(window, 0ul) << "no window appeared; standard error: " << viewerStderr(run);
    }

    void expectEndOnEscape(void)
    {
        pressKey(display, window, XK_Escape);
        ASSERT_TRUE(waitForExit(&run, 10.0)) << "the viewer did not end";
        ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status);
        EXPECT_EQ(WEXITSTATUS(run.status), 0);
    }
};

TEST_P(InstalledViewerTest, InAnEmptyFolderShowsTheWhiteCubeAndEndsOnEscape)
{
    startInstalled(false);
    EXPECT_TRUE(waitForProbes(display, window, whiteCubeProbes(640, 480), 20.0));
    expectEndOnEscape();
    EXPECT_EQ(viewerStderr(run), withoutPictureErrors);
}

TEST_P(InstalledViewerTest, ShowsThePictureInItsFolder)
{
    ReferencePicture picture;
    ASSERT_TRUE(readReferencePicture(VELMO_SAMPLE_PICTURE, &picture));
    startInstalled(true);
    EXPECT_TRUE(waitForProbes(display, window, texturedCubeProbes(picture, 640, 480), 20.0));
    expectEndOnEscape();
    EXPECT_EQ(viewerStderr(run), "");
}

INSTANTIATE_TEST_SUITE_P(Installed, TreeTest, ::testing::ValuesIn(treeCases), CaseName());
// `make install` and the package install different binaries (the package's
// is stripped); the staged install holds the same one as the prefixed
// install (checked below), so it is not run again.
const TreeCase viewerCases[] = {treeCases[1], treeCases[2]};
INSTANTIATE_TEST_SUITE_P(Installed, InstalledViewerTest, ::testing::ValuesIn(viewerCases),
                         CaseName());

TEST(InstalledTrees, StagedAndPrefixedInstallsHoldTheSameViewer)
{
    const Bytes staged = readBytes(stagedTree() + "/usr/local/" + viewerPath);
    const Bytes prefixed = readBytes(prefixTree() + "/" + viewerPath);
    ASSERT_FALSE(staged.empty()) << "no staged viewer under " << stagedTree();
    EXPECT_TRUE(staged == prefixed) << "the staged and the prefixed install hold other viewers";
}

// What dpkg says about the package: one field, or the whole control data.
std::string packageField(const std::string &field)
{
    CommandResult result = runCommand({"dpkg-deb", "-f", packageFile(), field});
    std::string value = result.status == 0 ? result.out : "";
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

// The package names in a Depends field, each alternative of "a | b" on its
// own, without version constraints.
std::set<std::string> dependencyNames(const std::string &depends)
{
    std::set<std::string> names;
    std::string name;
    bool inVersion = false;
    for (char c : depends + ",") {
        if (c == '(')
            inVersion = true;
        else if (c == ')')
            inVersion = false;
        else if (c == ',' || c == '|') {
            if (!name.empty())
                names.insert(name);
            name.clear();
        } else if (!inVersion && c != ' ')
            name += c;
    }
    return names;
}

struct PackageTest : ::testing::Test {
    std::string package;

    void SetUp() override
    {
        package = packageFile();
        ASSERT_FALSE(package.empty())
            << "not exactly one package in " << VELMO_PACKAGE_DIR
            << "; the package fixture makes it (run through ctest)";
    }
};

TEST_F(PackageTest, IsNamedForItsVersionAndArchitecture)
{
    CommandResult arch = runCommand({"dpkg", "--print-architecture"});
    ASSERT_EQ(arch.status, 0) << arch.err;
    const std::string architecture = arch.out.substr(0, arch.out.find('\n'));
    EXPECT_EQ(fs::path(package).filename().string(),
              "velmo_" VELMO_VERSION "_" + architecture + ".deb");
    EXPECT_EQ(packageField("Package"), "velmo");
    EXPECT_EQ(packageField("Version"), VELMO_VERSION);
    EXPECT_EQ(packageField("Architecture"), architecture);
}

TEST_F(PackageTest, SaysWhoMaintainsItAndWhatItIs)
{
    const std::string maintainer = packageField("Maintainer");
    const size_t open = maintainer.find(" <");
    EXPECT_TRUE(open != std::string::npos && open > 0 && maintainer.back() == '>' &&
                maintainer.find('@', open) != std::string::npos)
        << "not \"Name <address>\": " << maintainer;

    const std::string description = packageField("Description");
    std::istringstream lines(description);
    std::string summary, line;
    std::getline(lines, summary);
    EXPECT_EQ(summary, "show a PNG picture on the faces of a cube");
    int longLines = 0;
    while (std::getline(lines, line)) {
        ++longLines;
        EXPECT_LE(line.size(), 80u) << "too long for Debian: " << line;
    }
    EXPECT_GE(longLines, 2) << "no long description: " << description;
    EXPECT_EQ(packageField("Section"), "graphics");
}

// The long description tells how velmo is started as its usage does: the
// picture it is given or standard input, and each option `velmo --help`
// lists.
TEST_F(PackageTest, DescribesTheCommandLineAsTheUsageDoes)
{
    // Its words, one space between each.
    std::istringstream words(packageField("Description"));
    std::string description, word;
    while (words >> word)
        description += (description.empty() ? "" : " ") + word;
    CommandResult help = runCommand({VELMO_BINARY, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    std::istringstream lines(help.out);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        const size_t dashes = line.find("--");
        if (line.rfind("  ", 0) != 0 || dashes == std::string::npos)
            continue;
        const std::string option = line.substr(dashes, line.find(' ', dashes) - dashes);
        ++options;
        EXPECT_NE(description.find(option), std::string::npos)
            << "the description does not name " << option << ": " << description;
    }
    EXPECT_GE(options, 2) << "no options in the usage:\n" << help.out;
    for (const char *said : {"the file it is given", "standard input", "velmo.png"})
        EXPECT_NE(description.find(said), std::string::npos)
            << "no \"" << said << "\" in: " << description;
}

// dpkg-shlibdeps worked the dependencies out from the libraries the viewer
// links: the window layer, PNG decoding, OpenGL and GLU, the C library;
// nothing needed only to build it.
TEST_F(PackageTest, DependsOnTheRuntimeLibraries)
{
    const std::string depends = packageField("Depends");
    const std::set<std::string> names = dependencyNames(depends);
    for (const char *library : {"libglfw3", "libpng16-16", "libglu1-mesa", "libisal2", "libc6"})
        EXPECT_TRUE(names.count(library)) << "no " << library << " in: " << depends;
    EXPECT_TRUE(names.count("libopengl0") || names.count("libgl1"))
        << "no OpenGL library in: " << depends;
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos)
        << "no version worked out from the symbols used: " << depends;
    for (const std::string &name : names)
        EXPECT_EQ(name.find("-dev"), std::string::npos) << "a build dependency: " << depends;
}

// The archive's own listing: the files at /usr/..., owned by root, with the
// modes Debian expects; and its checksums match what it unpacks to.
TEST_F(PackageTest, ListsItsFilesOwnedByRootWithMatchingChecksums)
{
    CommandResult listing = runCommand({"dpkg-deb", "-c", package});
    ASSERT_EQ(listing.status, 0) << listing.err;
    std::map<std::string, std::string> modes;   // path -> "mode owner"
    std::istringstream lines(listing.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string mode, owner, size, date, time, path;
        fields >> mode >> owner >> size >> date >> time >> path;
        modes[path] = mode + " " + owner;
    }
    std::vector<std::string> files = {std::string("usr/") + viewerPath};
    for (const auto &data : dataFiles())
        files.push_back("usr/" + data.first);
    std::sort(files.begin(), files.end());
    std::map<std::string, std::string> expected;
    for (const std::string &entry : entriesOf(files)) {
        const bool folder = entry.rfind("dir ", 0) == 0;
        const std::string path = "./" + entry.substr(entry.find(' ') + 1) + (folder ? "/" : "");
        expected[path] = folder ? "drwxr-xr-x root/root"
                         : path == std::string("./usr/") + viewerPath ? "-rwxr-xr-x root/root"
                                                                      : "-rw-r--r-- root/root";
    }
    EXPECT_EQ(modes, expected) << listing.out;

    const std::string tree = unpackedPackage();
    ASSERT_FALSE(tree.empty());
    CommandResult sums = runCommand({"dpkg-deb", "-I", package, "md5sums"});
    ASSERT_EQ(sums.status, 0) << sums.err;
    // md5sum in the tree, on the paths as the package lists them.
    std::vector<std::string> md5sum = {"sh", "-c", "cd \"$0\" && exec md5sum \"$@\"", tree};
    md5sum.insert(md5sum.end(), files.begin(), files.end());
    CommandResult actual = runCommand(md5sum);
    ASSERT_EQ(actual.status, 0) << actual.err;
    EXPECT_EQ(sums.out, actual.out);
}

// lintian, as a distribution checks a package, with its informational tags
// shown, finds no error, no warning and nothing of Debian's hardening or of
// what a stripped binary keeps. (Run as root, it says on standard error
// that it would rather not be; that line is no finding.)
TEST_F(PackageTest, LintianFindsNoErrorWarningOrHardeningTag)
{
    const std::string home = makeScratchFolder();
    ASSERT_FALSE(home.empty());
    CommandResult lintian = runCommand({"lintian", "-I", "--fail-on", "error,warning", package},
                                       {"HOME=" + home, "LC_ALL=C.UTF-8"});
    ASSERT_TRUE(lintian.ran) << "lintian did not run: " << lintian.err;
    std::vector<std::string> findings;
    std::istringstream lines(lintian.out);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0 ||
            line.find("hardening-") != std::string::npos ||
            line.find("binary-has-unneeded-section") != std::string::npos)
            findings.push_back(line);
    EXPECT_EQ(lintian.status, 0) << "lintian's output:\n" << lintian.out << lintian.err;
    EXPECT_TRUE(findings.empty()) << "lintian found:\n" << joined(findings)
                                  << "all it said:\n" << lintian.out;
}

} // namespace
