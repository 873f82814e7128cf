#include "platform/program_files.h"

#include <cstring>

void useUtf8Arguments(int *argc, char ***argv)
{
    (void)argc;
    (void)argv;
}

FILE *openPictureFile(const char *path)
{
    if (!path)
        return nullptr;
    if (!std::strcmp(path, "-"))
        return stdin;
    return std::fopen(path, "rb");
}

void closePictureFile(FILE *file)
{
    if (file && file != stdin)
        std::fclose(file);
}
