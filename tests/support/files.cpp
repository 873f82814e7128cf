#include "tests/support/files.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

bool readWholeFile(const std::string &path, std::string *contents)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    std::ostringstream read;
    read << file.rdbuf();
    if (file.bad())
        return false;
    *contents = read.str();
    return true;
}

Bytes readBytes(const std::string &path)
{
    std::string contents;
    if (!readWholeFile(path, &contents))
        return Bytes();
    return Bytes(contents.begin(), contents.end());
}

bool writeBytes(const std::string &path, const Bytes &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool written = bytes.empty() ||
                   std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

std::string fileTail(const std::string &path, int lines)
{
    std::string text;
    if (!readWholeFile(path, &text))
        return "(" + path + " cannot be read)";
    if (text.empty())
        return "(empty)";
    size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n')
        --start;
    for (int found = 0; start > 0; --start)
        if (text[start - 1] == '\n' && ++found == lines)
            break;
    return text.substr(start);
}

std::string makeScratchFolder(void)
{
    return makeScratchFolderUnder(VELMO_TEST_SCRATCH);
}

std::string makeScratchFolderUnder(const std::string &parent)
{
    std::error_code failure;
    std::filesystem::create_directories(parent, failure);
    if (failure)
        return "";
    // create_directory makes the folder only if no other process or earlier
    // run has: it says false for one that is there already.
    static unsigned made = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        const std::string folder =
            parent + "/run-" + std::to_string(getpid()) + "-" + std::to_string(made++);
        if (std::filesystem::create_directory(folder, failure))
            return folder;
        if (failure)
            return "";
    }
    return "";
}

bool removeFolder(const std::string &path)
{
    std::error_code failure;
    std::filesystem::remove_all(path, failure);
    return !failure;
}

std::string scratchPath(const std::string &name)
{
    std::error_code ignored;
    std::filesystem::create_directory(VELMO_TEST_SCRATCH, ignored);
    return std::string(VELMO_TEST_SCRATCH) + "/" + std::to_string(getpid()) + "-" + name;
}
