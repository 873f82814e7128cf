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
#include <cstdint>
#include <cstdio>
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

// A resource of velmo.exe as wrestool extracts it, raw; empty if none.
Bytes resource(const std::string &exe, const std::string &type, const std::string &name = "")
{
    std::vector<std::string> argv = {"wrestool", "-x", "--raw", "-t", type};
    if (!name.empty())
        argv.insert(argv.end(), {"-n", name});
    argv.push_back(exe);
    CommandResult result = runCommand(argv);
    return result.status == 0 ? Bytes(result.out.begin(), result.out.end()) : Bytes();
}

uint32_t little32(const Bytes &bytes, size_t at)
{
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
}

// The strings of a version resource (UTF-16, each aligned on 4 bytes): its
// ASCII characters, one string a line.
std::vector<std::string> versionStrings(const Bytes &version)
{
    std::vector<std::string> strings(1);
    for (size_t i = 0; i + 1 < version.size(); i += 2) {
        const unsigned char c = version[i];
        if (version[i + 1] == 0 && c >= 0x20 && c < 0x7f)
            strings.back() += char(c);
        else if (!strings.back().empty())
            strings.emplace_back();
    }
    return strings;
}

// velmo.exe's resources as Explorer shows them: the six icons, the version
// (the numbers and the strings, with LICENSE's copyright line) and the
// manifest, which runs it as the user who starts it on Windows 7 to 11 and
// says nothing of DPI, so that Windows scales its window as before.
TEST_P(ZipTest, VelmoExeCarriesItsIconVersionAndManifest)
{
    const std::string exe = folder + "/velmo.exe";
    CommandResult listing = runCommand({"wrestool", "-l", exe});
    ASSERT_EQ(listing.status, 0) << listing.err;
    for (const char *kind : {"[type=group_icon ", "[type=version ", "--type=24 --name=1 "})
        EXPECT_NE(listing.out.find(kind), std::string::npos) << "no " << kind << " in:\n"
                                                             << listing.out;
    const int sizes[] = {16, 32, 48, 64, 128, 256};
    for (int i = 0; i < 6; ++i) {
        const std::string side = std::to_string(sizes[i]);
        EXPECT_TRUE(resource(exe, "3", std::to_string(i + 1)) ==
                    readBytes(VELMO_ICON_DIR "/hicolor/" + side + "x" + side + "/apps/velmo.png"))
            << "icon " << i + 1 << " is not the " << side << " pixel one";
    }

    const Bytes version = resource(exe, "16");
    ASSERT_FALSE(version.empty()) << "no version resource";
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(VELMO_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    const unsigned char signature[] = {0xbd, 0x04, 0xef, 0xfe};
    const auto fixed = std::search(version.begin(), version.end(), signature, signature + 4);
    ASSERT_TRUE(fixed != version.end()) << "no VS_FIXEDFILEINFO";
    const size_t at = size_t(fixed - version.begin());
    ASSERT_LE(at + 24, version.size());
    EXPECT_EQ(little32(version, at + 8), major << 16 | minor) << "file version";
    EXPECT_EQ(little32(version, at + 12), patch << 16) << "file version";
    EXPECT_EQ(little32(version, at + 16), major << 16 | minor) << "product version";
    EXPECT_EQ(little32(version, at + 20), patch << 16) << "product version";

    std::string copyright;
    std::istringstream licence(textOf(readBytes(VELMO_SOURCE_DIR "/LICENSE")));
    while (std::getline(licence, copyright) && copyright.rfind("Copyright ", 0) != 0) {
    }
    ASSERT_FALSE(copyright.empty()) << "no copyright line in LICENSE";
    const std::vector<std::string> strings = versionStrings(version);
    const std::pair<const char *, std::string> fields[] = {
        {"ProductName", "velmo"},
        {"ProductVersion", VELMO_VERSION},
        {"FileVersion", VELMO_VERSION},
        {"OriginalFilename", "velmo.exe"},
        {"InternalName", "velmo"},
        {"FileDescription", "velmo: a PNG picture on the faces of a cube"},
        {"LegalCopyright", copyright},
    };
    for (const auto &field : fields) {
        const auto key = std::find(strings.begin(), strings.end(), field.first);
        ASSERT_TRUE(key != strings.end() && key + 1 != strings.end()) << "no " << field.first;
        EXPECT_EQ(*(key + 1), field.second) << field.first;
    }

    const Bytes manifestBytes = resource(exe, "24", "1");
    const std::string manifest = textOf(manifestBytes);
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"),
              std::string::npos)
        << manifest;
    for (const char *os : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",    // 7
                           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",    // 8
                           "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",    // 8.1
                           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})   // 10 and 11
        EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + os + "\"/>"),
                  std::string::npos)
            << "no supportedOS " << os << " in:\n" << manifest;
    EXPECT_EQ(manifest.find("dpiAware"), std::string::npos) << manifest;
}

// Both executables keep address space layout randomisation and
// non-executable data; the 64-bit one with high-entropy addresses.
TEST_P(ZipTest, VelmoExeKeepsAslrAndNx)
{
    const std::string headers = privateHeaders(folder + "/velmo.exe");
    ASSERT_FALSE(headers.empty()) << "objdump cannot read " << folder << "/velmo.exe";
    std::vector<std::string> flags = {"DYNAMIC_BASE", "NX_COMPAT"};
    if (std::string(GetParam().what) == "win64")
        flags.push_back("HIGH_ENTROPY_VA");
    for (const std::string &flag : flags)
        EXPECT_NE(headers.find("\t" + flag + "\n"), std::string::npos) << "no " << flag << " in:\n"
                                                                       << headers;
}

// README.txt and LICENSES.txt name the libpng velmo.exe carries, its Debian
// revision as tools/fetch-debian-source.sh fetched it; README.txt says so
// when the Linux build's is another.
TEST_P(ZipTest, ReadmeAndLicencesNameTheLibpngBuiltIn)
{
    std::string used, installed;
    std::istringstream fetched(textOf(readBytes(VELMO_LIBPNG_FETCHED)));
    for (std::string line; std::getline(fetched, line);) {
        if (line.rfind("version=", 0) == 0)
            used = line.substr(8);
        if (line.rfind("installed=", 0) == 0)
            installed = line.substr(10);
    }
    ASSERT_FALSE(used.empty()) << "no version in " VELMO_LIBPNG_FETCHED;
    bool windowsLines = false;
    const std::string readme = unpackedText("README.txt", &windowsLines);
    const std::string upstream = used.substr(0, used.rfind('-'));
    EXPECT_NE(readme.find("velmo.exe has libpng " + upstream + " built in, from Debian's source\n"
                          "package libpng1.6 " + used + "."),
              std::string::npos)
        << readme;
    if (installed != used)
        EXPECT_NE(readme.find("The Linux build uses " + installed + ", which"), std::string::npos)
            << readme;
    else
        EXPECT_EQ(readme.find("The Linux build uses"), std::string::npos) << readme;
    const std::string licences = unpackedText("LICENSES.txt", &windowsLines);
    EXPECT_NE(licences.find("the Debian source package libpng1.6 " + used + "\n"),
              std::string::npos);
}

// README.txt says that what the Linux build's libpng 1.6.39-2+deb12u6 adds
// to velmo.exe's is a fix in png_read_end(): velmo never calls it.
TEST(Libpng, VelmoNeverCallsPngReadEnd)
{
    CommandResult symbols = runCommand({"nm", "-D", "--undefined-only", VELMO_BINARY});
    ASSERT_EQ(symbols.status, 0) << symbols.err;
    ASSERT_NE(symbols.out.find(" png_read_row"), std::string::npos) << symbols.out;
    EXPECT_EQ(symbols.out.find(" png_read_end"), std::string::npos) << symbols.out;
}

INSTANTIATE_TEST_SUITE_P(Windows, ZipTest, ::testing::ValuesIn(zipCases), CaseName());

} // namespace
