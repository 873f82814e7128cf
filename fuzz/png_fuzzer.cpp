// libFuzzer target: arbitrary bytes as the picture file, through the same
// loadPngImage the viewer calls. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer; any crash, leak or report fails.
#include "picture/png_decoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int inputFile = -1;
std::string inputPath;

} // namespace

// Each input goes through a file in memory, which the decoder opens by its
// name under /proc/self/fd like any other file: nothing is left on disk when
// libFuzzer ends the process, and no file system's write-back slows a run.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    inputFile = memfd_create("velmo-fuzz-input", 0);
    if (inputFile < 0) {
        std::perror("png_fuzzer: memfd_create");
        std::exit(1);
    }
    inputPath = "/proc/self/fd/" + std::to_string(inputFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (ftruncate(inputFile, 0) != 0)
        std::abort();
    for (size_t written = 0; written < size;) {
        const ssize_t count = pwrite(inputFile, data + written, size - written, off_t(written));
        if (count <= 0)
            std::abort();
        written += size_t(count);
    }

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
