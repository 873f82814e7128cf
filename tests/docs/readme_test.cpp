// README.md against what it describes: the two commands come first, its
// table of Debian packages is what tools/install-deps.sh installs, and the
// sizes it gives for the Windows zips are those of the zips the build made.
#include "tests/install/commands.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readme(void)
{
    std::string text;
    readWholeFile(VELMO_SOURCE_DIR "/README.md", &text);
    return text;
}

std::string joined(const std::set<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += " " + name;
    return text;
}

TEST(Readme, GivesTheTwoCommandsBeforeAnyOtherCode)
{
    const std::string text = readme();
    ASSERT_FALSE(text.empty());
    const size_t open = text.find("```");
    ASSERT_NE(open, std::string::npos) << "no code block";
    const size_t body = text.find('\n', open) + 1;
    const std::string block = text.substr(body, text.find("```", body) - body);
    std::istringstream lines(block);
    std::vector<std::string> commands;
    std::string line;
    while (std::getline(lines, line))
        commands.push_back(line.substr(0, line.find(" #")));
    for (std::string &command : commands)
        command.erase(command.find_last_not_of(' ') + 1);
    EXPECT_EQ(commands, (std::vector<std::string>{"make run", "make test"})) << block;
}

// The packages the arrays of install-deps.sh name, comments aside.
std::set<std::string> installedByInstallDeps(void)
{
    std::string script;
    readWholeFile(VELMO_SOURCE_DIR "/tools/install-deps.sh", &script);
    std::set<std::string> names;
    std::istringstream lines(script);
    std::string line;
    bool inArray = false;
    const std::regex arrayStart("^[a-z]+=\\($");
    while (std::getline(lines, line)) {
        if (std::regex_match(line, arrayStart)) {
            inArray = true;
            continue;
        }
        if (line == ")")
            inArray = false;
        if (!inArray)
            continue;
        std::istringstream words(line.substr(0, line.find('#')));
        std::string word;
        while (words >> word)
            names.insert(word);
    }
    return names;
}

// The names in backquotes in the first column of the table under "What it
// needs".
std::set<std::string> listedInTheReadme(const std::string &text)
{
    std::set<std::string> names;
    const size_t section = text.find("\n## What it needs");
    if (section == std::string::npos)
        return names;
    std::istringstream lines(text.substr(section + 1, text.find("\n## ", section + 1) - section));
    std::string line;
    const std::regex quoted("`([^`]+)`");
    while (std::getline(lines, line)) {
        if (line.rfind("| `", 0) != 0)
            continue;
        const std::string first = line.substr(1, line.find('|', 1) - 1);
        for (std::sregex_iterator match(first.begin(), first.end(), quoted), end; match != end;
             ++match)
            names.insert((*match)[1]);
    }
    return names;
}

TEST(Readme, ListsThePackagesInstallDepsInstalls)
{
    const std::set<std::string> installed = installedByInstallDeps();
    const std::set<std::string> listed = listedInTheReadme(readme());
    ASSERT_GE(installed.size(), 30u) << "read too few from install-deps.sh:" << joined(installed);
    std::set<std::string> unlisted, notInstalled;
    for (const std::string &name : installed)
        if (!listed.count(name))
            unlisted.insert(name);
    for (const std::string &name : listed)
        if (!installed.count(name))
            notInstalled.insert(name);
    EXPECT_TRUE(unlisted.empty()) << "installed but not in the README's table:" << joined(unlisted);
    EXPECT_TRUE(notInstalled.empty())
        << "in the README's table but not installed:" << joined(notInstalled);
}

// The range "LOW–HIGH KB" the README gives after `what`; false if there is
// none.
bool rangeAfter(const std::string &text, const std::string &what, long *low, long *high)
{
    std::smatch match;
    const std::regex range(what + "[^0-9]{0,40}([0-9]+)–([0-9]+) KB");
    if (!std::regex_search(text, match, range))
        return false;
    *low = std::stol(match[1]);
    *high = std::stol(match[2]);
    return true;
}

struct ZipCase {
    const char *what;
    const char *zip;
};

const ZipCase zipCases[] = {
    {"win32", VELMO_WINDOWS_ZIP_WIN32},
    {"win64", VELMO_WINDOWS_ZIP_WIN64},
};

struct ReadmeZipTest : ::testing::TestWithParam<ZipCase> {};

// Sizes in KB of 1000 bytes, rounded.
long kilobytes(const std::string &path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? -1 : static_cast<long>((size + 500) / 1000);
}

TEST_P(ReadmeZipTest, GivesTheSizesOfTheZipAndItsViewer)
{
    const std::string text = readme();
    long zipLow = 0, zipHigh = 0, exeLow = 0, exeHigh = 0;
    ASSERT_TRUE(rangeAfter(text, "The Windows zips are", &zipLow, &zipHigh))
        << "no \"The Windows zips are LOW–HIGH KB\" in the README";
    ASSERT_TRUE(rangeAfter(text, "`velmo.exe` is", &exeLow, &exeHigh))
        << "no \"`velmo.exe` is LOW–HIGH KB\" in the README";
    const long zip = kilobytes(GetParam().zip);
    ASSERT_GE(zip, 0) << "no " << GetParam().zip;
    EXPECT_TRUE(zip >= zipLow && zip <= zipHigh)
        << GetParam().zip << " is " << zip << " KB, not " << zipLow << "–" << zipHigh;

    const std::string unpacked = makeScratchFolder();
    ASSERT_FALSE(unpacked.empty());
    CommandResult tar = runCommand(
        {"sh", "-c", "cd '" + unpacked + "' && cmake -E tar xf '" + GetParam().zip + "'"});
    ASSERT_EQ(tar.status, 0) << tar.err;
    const std::string exe = unpacked + "/velmo-" VELMO_VERSION "-" + GetParam().what + "/velmo.exe";
    const long exeSize = kilobytes(exe);
    ASSERT_GE(exeSize, 0) << "no " << exe;
    EXPECT_TRUE(exeSize >= exeLow && exeSize <= exeHigh)
        << "velmo.exe is " << exeSize << " KB, not " << exeLow << "–" << exeHigh;
}

INSTANTIATE_TEST_SUITE_P(Windows, ReadmeZipTest, ::testing::ValuesIn(zipCases), CaseName());

} // namespace
