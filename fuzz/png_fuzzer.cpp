// libFuzzer target: arbitrary bytes as the picture file, through the row
// path (decodePngRows, libpng's lines kept) and through loadPngImage, the
// record built on it. Built with AddressSanitizer and
// UndefinedBehaviorSanitizer; any crash, leak or report fails, and so does
// a row path that breaks its own contract.
#include "picture/png_decoding.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int inputFile = -1;
std::string inputPath;

// The viewer's own limit on pixels, and a fixed memory budget well under the
// fuzzer's limits, so that an allocation beyond them is one the decoder did
// not mean to make.
const DecodeBudget budget = {(uint64_t(1) << 28) - 1, uint64_t(256) << 20, 8, 3 << 20};

// What the row path has given so far.
struct Rows {
    int32_t heldWidth, heldHeight;
    int32_t width, height, rows;
    int begins;
    unsigned sum;
};

uint64_t noteHeader(void *context, int32_t width, int32_t height)
{
    Rows *rows = static_cast<Rows *>(context);
    rows->heldWidth = width;
    rows->heldHeight = height;
    return 0;
}

bool noteBegin(void *context, int32_t width, int32_t height, int32_t channels)
{
    Rows *rows = static_cast<Rows *>(context);
    if (rows->begins++ != 0 || width != rows->heldWidth || height != rows->heldHeight ||
        width <= 0 || height <= 0 || channels < 1 || channels > 4)
        std::abort();
    rows->width = width;
    rows->height = height;
    return true;
}

// Every byte of every row is read, so that a row shorter than it says fails.
bool noteRow(void *context, const unsigned char *rgba)
{
    Rows *rows = static_cast<Rows *>(context);
    if (rows->begins != 1 || rows->rows >= rows->height)
        std::abort();
    for (int32_t i = 0; i < rows->width * 4; ++i)
        rows->sum += rgba[i];
    ++rows->rows;
    return true;
}

void decodeRows(void)
{
    FILE *file = std::fopen(inputPath.c_str(), "rb");
    if (!file)
        std::abort();
    Rows rows = {-1, -1, 0, 0, 0, 0, 0};
    const PngRowSink sink = {&rows, noteHeader, noteBegin, noteRow};
    PngMessages messages;
    const bool decoded = decodePngRows(file, &budget, &sink, &messages);
    std::fclose(file);
    // The sink never stops the decode, so every failure is the decoder's,
    // and it says why.
    if ((decoded && (rows.begins != 1 || rows.rows != rows.height)) ||
        (!decoded && (messages.reason[0] == '\0' ||
                      std::memchr(messages.reason, '\0', pngReasonCapacity) == nullptr)) ||
        messages.length >= pngMessagesCapacity || messages.text[messages.length] != '\0' ||
        (messages.length > 0 && messages.text[messages.length - 1] != '\n') ||
        rows.sum == 0xFFFFFFFFu)
        std::abort();
}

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

    decodeRows();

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
