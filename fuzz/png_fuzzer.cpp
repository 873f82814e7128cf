// libFuzzer target: arbitrary bytes as the picture file, through the same
// loadPngImage the viewer calls. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer; any crash, leak or report fails.
#include "picture/png_decoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string inputPath;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/velmo-fuzz-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) {
        std::perror("velmo fuzz: mkstemp");
        std::abort();
    }
    close(fd);
    inputPath = pattern;
    std::atexit([] { unlink(inputPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *file = std::fopen(inputPath.c_str(), "wb");
    if (!file)
        std::abort();
    if (size && std::fwrite(data, 1, size, file) != size)
        std::abort();
    std::fclose(file);

    RgbaImage image;
    initImage(&image);
    if (loadPngImage(inputPath.c_str(), &image)) {
        // A decoded picture is whole: read every byte of it.
        unsigned sum = 0;
        const size_t bytes = size_t(image.width) * size_t(image.height) * 4;
        for (size_t i = 0; i < bytes; ++i)
            sum += image.pixels[i];
        if (image.width <= 0 || image.height <= 0 || sum == 0xFFFFFFFFu)
            std::abort();
    }
    freeImage(&image);
    return 0;
}
