#include "platform/program_files.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// `text` in UTF-8, in memory of its own; null when it cannot be had.
char *utf8Of(const wchar_t *text)
{
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return nullptr;
    char *utf8 = static_cast<char *>(std::malloc(size_t(bytes)));
    if (utf8 && WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, bytes, nullptr, nullptr) != bytes) {
        std::free(utf8);
        return nullptr;
    }
    return utf8;
}

// `text`, UTF-8, in wide characters of its own; null when it is no valid
// UTF-8 or the memory cannot be had.
wchar_t *wideOf(const char *text)
{
    const int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (count <= 0)
        return nullptr;
    wchar_t *wide = static_cast<wchar_t *>(std::malloc(size_t(count) * sizeof(wchar_t)));
    if (wide && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, count) != count) {
        std::free(wide);
        return nullptr;
    }
    return wide;
}

} // namespace

void useUtf8Arguments(int *argc, char ***argv)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return;
    // Kept for the process's whole life, as main's own arguments are.
    char **utf8 = static_cast<char **>(std::calloc(size_t(count) + 1, sizeof(char *)));
    bool converted = utf8 != nullptr;
    for (int i = 0; converted && i < count; ++i) {
        utf8[i] = utf8Of(wide[i]);
        converted = utf8[i] != nullptr;
    }
    LocalFree(wide);
    if (!converted) {
        if (utf8)
            for (int i = 0; i < count; ++i)
                std::free(utf8[i]);
        std::free(utf8);
        return;
    }
    *argc = count;
    *argv = utf8;
}

FILE *openPictureFile(const char *path, char *reason, size_t reasonCapacity)
{
    if (path && !std::strcmp(path, "-")) {
        _setmode(_fileno(stdin), _O_BINARY);
        return stdin;
    }
    errno = 0;
    wchar_t *wide = path ? wideOf(path) : nullptr;
    FILE *file = nullptr;
    int error = EINVAL;
    if (wide) {
        file = _wfopen(wide, L"rb");
        error = errno;
        std::free(wide);
    } else if (path) {
        // No memory for the name's wide form (malloc said so), or no UTF-8.
        error = errno == ENOMEM ? ENOMEM : EILSEQ;
    }
    if (!file)
        std::snprintf(reason, reasonCapacity, "%s", std::strerror(error));
    return file;
}

FILE *openPictureFileNow(const char *path, char *reason, size_t reasonCapacity, bool *later)
{
    *later = false;
    if (path && !std::strcmp(path, "-")) {
        *later = true;
        return nullptr;
    }
    FILE *file = openPictureFile(path, reason, reasonCapacity);
    // A disk file alone: a pipe or a device (CON) is opened again later.
    if (file && GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) !=
                    FILE_TYPE_DISK) {
        std::fclose(file);
        *later = true;
        return nullptr;
    }
    return file;
}

void closePictureFile(FILE *file)
{
    if (file && file != stdin)
        std::fclose(file);
}
