#include "platform/program_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

FILE *openPictureFileNow(const char *path, char *reason, size_t reasonCapacity, bool *later)
{
    *later = false;
    if (path && !std::strcmp(path, "-")) {
        *later = true;
        return nullptr;
    }
    struct stat status;
    if (!path || stat(path, &status) != 0) {
        std::snprintf(reason, reasonCapacity, "%s", std::strerror(path ? errno : EINVAL));
        return nullptr;
    }
    if (!S_ISREG(status.st_mode)) {
        *later = true;
        return nullptr;
    }
    // Without waiting, should it have become a FIFO since it was looked at.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        std::snprintf(reason, reasonCapacity, "%s", std::strerror(errno));
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    FILE *file = nullptr;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        file = fdopen(fd, "rb");
    if (!file) {
        // Not the regular file it was, or no stream for it: openPictureFile
        // tries again, and says why where it fails.
        close(fd);
        *later = true;
    }
    return file;
}

void closePictureFile(FILE *file)
{
    if (file && file != stdin)
        std::fclose(file);
}
