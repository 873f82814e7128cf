// The Windows zips as a user unpacks them: velmo.exe, README.txt and
// LICENSES.txt in a folder named for the version and architecture, the
// licence of every file the linker put into velmo.exe (read from the
// linker's map of that link), and what README.txt says of the Windows it
// needs, checked against what velmo.exe imports and declares.
#include "tests/install/commands.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ZipCase {
    const char *what;   // the architecture, as the zip is named
    const char *zip;
    const char *linkMap;     // the linker's map of velmo.exe
    const char *buildDir;    // where velmo.exe was linked
};

const ZipCase zipCases[] = {
    {"win32", VELMO_WINDOWS_ZIP_WIN32, VELMO_WINDOWS_BUILD_WIN32 "/velmo.map",
     VELMO_WINDOWS_BUILD_WIN32},
    {"win64", VELMO_WINDOWS_ZIP_WIN64, VELMO_WINDOWS_BUILD_WIN64 "/velmo.map",
     VELMO_WINDOWS_BUILD_WIN64},
};

std::string textOf(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// The text with Windows line ends made Unix ones; false if any line end is
// not "\r\n".
bool fromWindowsLines(const std::string &text, std::string *lines)
{
    lines->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n')
                return false;
            continue;
        }
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
        *lines += text[i];
    }
    return true;
}

// The file names of what the linker loaded from outside velmo's build, as
// the map's LOAD lines give them: libraries and the runtime's object files.
std::set<std::string> linkedFiles(const std::string &map, const std::string &buildDir)
{
    std::set<std::string> files;
    std::istringstream lines(map);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("LOAD ", 0) != 0)
            continue;
        const fs::path path = line.substr(5);
        if (!path.is_absolute())   // ld's "dll stuff", and velmo's own archives
            continue;
        const std::string normal = path.lexically_normal().string();
        if (normal.rfind(buildDir + "/", 0) == 0)
            continue;
        files.insert(path.filename().string());
    }
    return files;
}

struct Section {
    std::set<std::string> files;   // what of the link it covers
    std::string heading;
    std::string text;
};

// LICENSES.txt's sections: each begins with a heading between two lines of
// "=", the heading's first line naming the files it covers.
std::vector<Section> sectionsOf(const std::string &licences)
{
    std::vector<Section> sections;
    std::istringstream lines(licences);
    std::string line;
    const std::string rule(72, '=');
    bool inHeading = false;
    while (std::getline(lines, line)) {
        if (line == rule) {
            if (!inHeading)
                sections.push_back(Section());
            inHeading = !inHeading;
            continue;
        }
        if (sections.empty())
            continue;
        Section &section = sections.back();
        if (inHeading) {
            if (section.heading.empty()) {
                std::istringstream names(line);
                std::string name;
                while (names >> name)
                    section.files.insert(name);
            }
            section.heading += line + "\n";
        } else {
            section.text += line + "\n";
        }
    }
    return sections;
}

struct ZipTest : ::testing::TestWithParam<ZipCase> {
    std::string folder;   // the zip's one folder, unpacked

    void SetUp() override
    {
        const std::string scratch = makeScratchFolder();
        ASSERT_FALSE(scratch.empty());
        CommandResult unpacked = runCommand(
            {"sh", "-c", "cd '" + scratch + "' && cmake -E tar xf '" + GetParam().zip + "'"});
        ASSERT_TRUE(unpacked.ran && unpacked.status == 0)
            << "cannot unpack " << GetParam().zip << ": " << unpacked.err
            << " (the setup test windows.build makes it)";
        folder = scratch + "/velmo-" VELMO_VERSION "-" + GetParam().what;

        std::vector<std::string> entries;
        for (const fs::directory_entry &entry : fs::recursive_directory_iterator(scratch))
            entries.push_back(fs::relative(entry.path(), scratch).string() +
                              (entry.is_directory() ? "/" : ""));
        std::sort(entries.begin(), entries.end());
        const std::string top = "velmo-" VELMO_VERSION "-" + std::string(GetParam().what);
        const std::vector<std::string> expected = {top + "/", top + "/LICENSES.txt",
                                                   top + "/README.txt", top + "/velmo.exe"};
        ASSERT_EQ(entries, expected);
    }

    std::string unpackedText(const char *name, bool *windowsLines)
    {
        std::string lines;
        *windowsLines = fromWindowsLines(textOf(readBytes(folder + "/" + name)), &lines);
        return lines;
    }
};

// Every file the linker loaded into velmo.exe from outside velmo's build has
// a section, with a licence text of some length, and velmo's own licence
// comes first. A few of the texts are checked for words only they have.
TEST_P(ZipTest, LicencesCoverEveryFileOfTheLink)
{
    const std::string map = textOf(readBytes(GetParam().linkMap));
    ASSERT_FALSE(map.empty()) << "no linker map at " << GetParam().linkMap;
    const std::set<std::string> linked = linkedFiles(map, GetParam().buildDir);
    for (const char *expected : {"libpng.a", "libz.a", "libglfw3.a", "libgcc.a", "libmingwex.a"})
        ASSERT_TRUE(linked.count(expected)) << "the map does not list " << expected
                                            << " as loaded; is it the map of velmo.exe?";

    bool windowsLines = false;
    const std::string licences = unpackedText("LICENSES.txt", &windowsLines);
    EXPECT_TRUE(windowsLines) << "LICENSES.txt has line ends other than CRLF";
    const std::vector<Section> sections = sectionsOf(licences);
    ASSERT_FALSE(sections.empty()) << licences.substr(0, 2000);

    std::string velmoLicence = textOf(readBytes(VELMO_SOURCE_DIR "/LICENSE"));
    ASSERT_NE(velmoLicence.find("Copyright (c) 2026 the velmo authors"), std::string::npos);
    EXPECT_EQ(sections[0].heading, "velmo\n");
    EXPECT_EQ(sections[0].text, "\n" + velmoLicence + "\n");

    for (const std::string &file : linked) {
        const Section *found = nullptr;
        for (const Section &section : sections)
            if (section.files.count(file))
                found = &section;
        if (!found) {
            ADD_FAILURE() << file << " is linked into velmo.exe, but no section of LICENSES.txt "
                          << "names it";
            continue;
        }
        EXPECT_GE(std::count(found->text.begin(), found->text.end(), '\n'), 10)
            << file << ": a short licence text:\n" << found->text;
        EXPECT_NE(found->text.find("Copyright"), std::string::npos)
            << file << ": no copyright in\n" << found->text;
    }

    const struct {
        const char *file;
        const char *words;
    } texts[] = {
        {"libpng.a", "The PNG Reference Library is supplied \"AS IS\""},
        {"libz.a", "Jean-loup Gailly"},
        {"libglfw3.a", "Camilla L\xc3\xb6wy"},
        {"libgcc.a", "GCC RUNTIME LIBRARY EXCEPTION"},
        {"libstdc++.a", "GCC RUNTIME LIBRARY EXCEPTION"},
        {"libmingwex.a", "the mingw-w64 project"},
        {"libpthread.a", "winpthreads"},
    };
    for (const auto &text : texts) {
        if (!linked.count(text.file))
            continue;
        for (const Section &section : sections) {
            if (section.files.count(text.file)) {
                EXPECT_NE(section.text.find(text.words), std::string::npos)
                    << text.file << "'s section lacks \"" << text.words << "\"";
            }
        }
    }
}

// What `objdump -p` says of the unpacked velmo.exe.
std::string privateHeaders(const std::string &exe)
{
    CommandResult objdump = runCommand({VELMO_MINGW_OBJDUMP, "-p", exe});
    return objdump.status == 0 ? objdump.out : "";
}

// A "Name<TAB>value" field of objdump's header listing, or -1.
long headerField(const std::string &headers, const std::string &name)
{
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(name + "\t", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    return -1;
}

// README.txt says Windows 7 or later: velmo.exe imports
// K32GetProcessMemoryInfo, which came with Windows 7, and asks for no
// system or subsystem newer than 6.1 (Windows 7's), which would keep
// Windows 7 from loading it. It also says what a double-click does.
TEST_P(ZipTest, ReadmeNamesTheOldestWindowsVelmoRunsOn)
{
    bool windowsLines = false;
    const std::string readme = unpackedText("README.txt", &windowsLines);
    EXPECT_TRUE(windowsLines) << "README.txt has line ends other than CRLF";
    EXPECT_NE(readme.find("velmo " VELMO_VERSION " for Windows (" + std::string(GetParam().what) +
                          ")"),
              std::string::npos)
        << readme;
    EXPECT_NE(readme.find("It runs on Windows 7 and later"), std::string::npos) << readme;
    EXPECT_NE(readme.find("Double-clicking velmo.exe starts it in the folder velmo.exe is in"),
              std::string::npos)
        << readme;
    EXPECT_NE(readme.find("LICENSES.txt"), std::string::npos) << readme;

    const std::string headers = privateHeaders(folder + "/velmo.exe");
    ASSERT_FALSE(headers.empty()) << "objdump cannot read " << folder << "/velmo.exe";
    EXPECT_NE(headers.find(" K32GetProcessMemoryInfo\n"), std::string::npos) << headers;
    const long os = headerField(headers, "MajorOSystemVersion") * 100 +
                    headerField(headers, "MinorOSystemVersion");
    const long subsystem = headerField(headers, "MajorSubsystemVersion") * 100 +
                           headerField(headers, "MinorSubsystemVersion");
    EXPECT_TRUE(os >= 0 && os <= 601) << "system version " << os;
    EXPECT_TRUE(subsystem >= 0 && subsystem <= 601) << "subsystem version " << subsystem;
}

INSTANTIATE_TEST_SUITE_P(Windows, ZipTest, ::testing::ValuesIn(zipCases), CaseName());

} // namespace
