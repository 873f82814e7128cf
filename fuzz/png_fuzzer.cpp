// libFuzzer target: arbitrary bytes as the picture file, through the same
// loadPngImage the viewer calls. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer; any crash, leak or report fails.
#include "picture/png_decoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string inputPath;

// The viewer's own limit on pixels, and a fixed memory budget well under the
// fuzzer's limits, so that an allocation beyond them is one the decoder did
// not mean to make.
const DecodeBudget budget = {(uint64_t(1) << 28) - 1, uint64_t(256) << 20, 8, 3 << 20};

} // namespace

// Each input goes through a file of this process's own in the fuzz build's
// folder, so that one left behind by a run that libFuzzer ended (it exits
// without running atexit) stays inside the build tree.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    mkdir(VELMO_FUZZ_INPUTS, 0755);
    inputPath = std::string(VELMO_FUZZ_INPUTS) + "/input-" + std::to_string(getpid()) + ".png";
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
    if (loadPngImage(inputPath.c_str(), &image, &budget)) {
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
