// libFuzzer target: arbitrary bytes as the picture file, through the row
// path (decodePngRows, libpng's lines kept), through loadPngImage, the
// record built on it, and through the viewer's own path: the picture work
// (startPictureWork to takePictureWork), which decodes and resamples into
// the texels on a confined thread, with the row pipe for large pictures and
// the resampler's column threads for long rows, as the viewer does. Every
// stream whose header allows it is inflated by the faster inflater (ISA-L
// for the bodies of dynamic blocks), whatever the picture's size, and the
// row path decodes each input a second time through zlib alone: the two
// must give the same rows, lines and reason. Built
// with AddressSanitizer and UndefinedBehaviorSanitizer; any crash, leak or
// report fails, and so does a path that breaks its own contract.
#include "picture/fast_inflate.h"
#include "picture/picture_work.h"
#include "picture/png_decoding.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

int inputFile = -1;
std::string inputPath;

// The viewer's own limit on pixels, and a fixed memory budget well under the
// fuzzer's limits (-malloc_limit_mb=320, fuzz/run.sh), so that an allocation
// beyond them is one the decoder did not mean to make. The rows go nowhere,
// so the budget holds the decoder's own buffers alone.
const DecodeBudget budget = {(uint64_t(1) << 28) - 1, uint64_t(256) << 20};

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

// The faster inflater for every stream it can serve, to the image's end.
const FastInflateSettings everyStream = {true, 0, 0};
const FastInflateSettings zlibAlone = {false, 0, 0};

struct RowsDecoded {
    bool decoded;
    Rows rows;
    PngMessages messages;
};

void decodeRowsWith(const FastInflateSettings *settings, RowsDecoded *out)
{
    setFastInflateSettings(settings);
    FILE *file = std::fopen(inputPath.c_str(), "rb");
    if (!file)
        std::abort();
    out->rows = {-1, -1, 0, 0, 0, 0, 0};
    const PngRowSink sink = {&out->rows, noteHeader, noteBegin, noteRow};
    out->decoded = decodePngRows(file, &budget, &sink, &out->messages);
    std::fclose(file);
    setFastInflateSettings(&everyStream);
}

void decodeRows(void)
{
    static RowsDecoded fast, zlib;
    decodeRowsWith(&everyStream, &fast);
    decodeRowsWith(&zlibAlone, &zlib);
    if (fast.decoded != zlib.decoded || fast.rows.rows != zlib.rows.rows ||
        fast.rows.sum != zlib.rows.sum || fast.messages.length != zlib.messages.length ||
        fast.messages.length >= pngMessagesCapacity ||
        std::memcmp(fast.messages.text, zlib.messages.text, fast.messages.length) != 0 ||
        std::strncmp(fast.messages.reason, zlib.messages.reason, pngReasonCapacity) != 0) {
        std::fprintf(stderr, "png_fuzzer: the faster inflater differs from zlib:\n"
                             "  zlib: %s, %d rows, sum %u, reason \"%.*s\", lines:\n%.*s"
                             "  fast: %s, %d rows, sum %u, reason \"%.*s\", lines:\n%.*s",
                     zlib.decoded ? "decoded" : "refused", zlib.rows.rows, zlib.rows.sum,
                     int(pngReasonCapacity), zlib.messages.reason, int(pngMessagesCapacity),
                     zlib.messages.text, fast.decoded ? "decoded" : "refused", fast.rows.rows,
                     fast.rows.sum, int(pngReasonCapacity), fast.messages.reason,
                     int(pngMessagesCapacity), fast.messages.text);
        std::abort();
    }
    const bool decoded = fast.decoded;
    const Rows &rows = fast.rows;
    const PngMessages &messages = fast.messages;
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

// The picture work's wake, from its worker: the main loop's part here.
std::mutex wakeLock;
std::condition_variable woken;
bool wakeCame = false;

void wakeFuzzer(void)
{
    std::lock_guard<std::mutex> hold(wakeLock);
    wakeCame = true;
    woken.notify_one();
}

// What the viewer's worker makes of the input, taken as the main loop
// takes it once woken.
void makeTexels(void)
{
    {
        std::lock_guard<std::mutex> hold(wakeLock);
        wakeCame = false;
    }
    PictureWork *work = startPictureWork(inputPath.c_str(), wakeFuzzer);
    if (!work)
        std::abort();
    // Taken once woken, never before: what a take meets must not depend on
    // how far the worker has come, or the coverage would follow the clock.
    {
        std::unique_lock<std::mutex> hold(wakeLock);
        woken.wait(hold, [] { return wakeCame; });
    }
    TextureImage image;
    TextureMessages messages;
    const PictureOutcome outcome = takePictureWork(work, &image, &messages);
    if (outcome == PICTURE_PENDING ||
        messages.length >= pngMessagesCapacity || messages.text[messages.length] != '\0' ||
        (messages.length > 0 && messages.text[messages.length - 1] != '\n'))
        std::abort();
    if (outcome == PICTURE_USABLE) {
        // Every texel is there: memchr reads them all, under the
        // sanitizer's check of the whole range at once.
        if (std::memchr(image.texels, 0x100 - 1, textureBytes) == image.texels + textureBytes)
            std::abort();
    }
    freeTextureImage(&image);
    endPictureWork(work);
    // The worker wakes the loop last, once the record is the taker's; the
    // next input starts a worker of its own.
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
    setFastInflateSettings(&everyStream);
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

    makeTexels();
    return 0;
}
