#include "platform/program_files.h"

#include <cerrno>
#include <cstring>

void useUtf8Arguments(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
}

FILE *openPictureFile(const char *path, char *reason, size_t reasonCapacity)
{
    if (path && !std::strcmp(path, "-"))
        return stdin;
    FILE *file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        std::snprintf(reason, reasonCapacity, "%s", std::strerror(path ? errno : EINVAL));
    return file;
}

void closePictureFile(FILE *file)
{
    if (file && file != stdin)
        std::fclose(file);
}
