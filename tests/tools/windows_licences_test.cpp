// tools/windows-licences.sh, which writes LICENSES.txt for velmo.exe from
// the linker's map, on small maps of the test's own: every file the linker
// loaded needs a licence text, and a file without one fails the build,
// naming it, instead of being left out. The zips' own LICENSES.txt is
// checked with the Windows build (tests/windows/zip_test.cpp).
#include "tests/install/commands.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct LicencesCase {
    const char *what;
    const char *load;      // the map's last LOAD line, after velmo's own and dpkg's
    bool written;          // LICENSES.txt is written
    const char *said;      // on standard error when it is not, SCRATCH standing for the folder
};

const LicencesCase licencesCases[] = {
    {"every_file_from_the_build_or_a_package", "", true, ""},
    {"a_library_from_no_package", "SCRATCH/elsewhere/libstray.a", false,
     "windows-licences: no licence text for SCRATCH/elsewhere/libstray.a: neither a library "
     "the build made nor a Debian package's\n"},
    {"a_library_the_build_made_whose_source_has_no_copyright", "SCRATCH/prefix/lib/libmade.a",
     false, "the licence text of the Debian source package made 1.0-1, is missing\n"},
};

std::string withScratch(std::string text, const std::string &scratch)
{
    for (size_t at = text.find("SCRATCH"); at != std::string::npos; at = text.find("SCRATCH"))
        text.replace(at, 7, scratch);
    return text;
}

Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

struct WindowsLicencesTest : ::testing::TestWithParam<LicencesCase> {};

TEST_P(WindowsLicencesTest, TakesATextForEveryFileOfTheLinkOrFails)
{
    const LicencesCase &c = GetParam();
    const std::string scratch = makeScratchFolder();
    ASSERT_FALSE(scratch.empty());
    // velmo's own object, a file dpkg installed, and the case's.
    const std::string build = scratch + "/build";
    fs::create_directories(build);
    fs::create_directories(scratch + "/elsewhere");
    fs::create_directories(scratch + "/prefix/lib");
    fs::create_directories(scratch + "/source/debian");
    ASSERT_TRUE(writeBytes(scratch + "/elsewhere/libstray.a", bytesOf("!<arch>\n")));
    ASSERT_TRUE(writeBytes(scratch + "/prefix/lib/libmade.a", bytesOf("!<arch>\n")));
    ASSERT_TRUE(writeBytes(scratch + "/manifest", bytesOf(scratch + "/prefix/lib/libmade.a\n")));
    ASSERT_TRUE(writeBytes(scratch + "/source/.fetched", bytesOf("package=made\nversion=1.0-1\n")));
    ASSERT_TRUE(writeBytes(scratch + "/LICENSE", bytesOf("velmo's licence\n")));
    std::string map = "LOAD CMakeFiles/velmo.dir/objects.a\nLOAD /usr/bin/dpkg\n";
    if (*c.load)
        map += "LOAD " + withScratch(c.load, scratch) + "\n";
    ASSERT_TRUE(writeBytes(scratch + "/velmo.map", bytesOf(map)));

    const std::string output = scratch + "/LICENSES.txt";
    CommandResult result = runCommand(
        {VELMO_SOURCE_DIR "/tools/windows-licences.sh", scratch + "/velmo.map", build,
         scratch + "/LICENSE", output, scratch + "/manifest=" + scratch + "/source"});
    ASSERT_TRUE(result.ran) << result.err;
    std::string licences;
    if (c.written) {
        EXPECT_EQ(result.status, 0) << result.err;
        ASSERT_TRUE(readWholeFile(output, &licences)) << "no " << output;
        std::string dpkgCopyright;
        ASSERT_TRUE(readWholeFile("/usr/share/doc/dpkg/copyright", &dpkgCopyright));
        EXPECT_NE(licences.find("velmo's licence\r\n"), std::string::npos) << licences;
        EXPECT_NE(licences.find("\r\ndpkg\r\nfrom the Debian package dpkg "), std::string::npos)
            << licences;
        const std::string firstLine = dpkgCopyright.substr(0, dpkgCopyright.find('\n'));
        EXPECT_NE(licences.find(firstLine + "\r\n"), std::string::npos) << licences;
    } else {
        EXPECT_NE(result.status, 0) << "it wrote:\n" << licences;
        EXPECT_NE(result.err.find(withScratch(c.said, scratch)), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(output)) << "a LICENSES.txt without that library's text";
    }
}

INSTANTIATE_TEST_SUITE_P(Licences, WindowsLicencesTest, ::testing::ValuesIn(licencesCases),
                         CaseName());

} // namespace
