#include "picture/texture_upload.h"

#include "picture/png_decoding.h"
#include "picture/row_pipe.h"
#include "picture/texture_resampling.h"
#include "platform/program_files.h"
#include "platform/system_memory.h"

#include <GL/gl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Threads beside the decoding one pay only on long rows (a picture of a
// million pixels by one, say); more than eight never paid.
int resamplingThreads(void)
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores > 8 ? 8 : int(cores);
}

// Pictures of this many pixels or more are resampled on a thread of their
// own beside the decoding one (a 24-megapixel photograph takes some 40 ms
// to resample, a 96-megapixel one some 180, against 0.5 and 2 s to decode);
// smaller ones are not worth a thread.
const uint64_t pipedPixels = uint64_t(4) << 20;
// Rows the decoder may be ahead of the resampler.
const int pipeSlots = 32;

bool pipesRows(int32_t width, int32_t height)
{
    return uint64_t(width) * uint64_t(height) >= pipedPixels &&
           std::thread::hardware_concurrency() > 1;
}

// The decoder's rows go to the resampler, through a row pipe for a large
// picture.
struct TextureSink {
    Resampler resampler;
    unsigned char *texels;
    RowPipe *pipe;
};

uint64_t resamplerHolds(void *context, int32_t width, int32_t height)
{
    (void)context;
    return resamplingPeakBytes(width, height, textureSide, textureSide) +
           (pipesRows(width, height) ? rowPipeBytes(size_t(width) * 4, pipeSlots) : 0);
}

bool resampleOneRow(void *context, const unsigned char *rgba)
{
    return resampleRow(static_cast<Resampler *>(context), rgba);
}

bool startResampling(void *context, int32_t width, int32_t height, int32_t channels)
{
    (void)channels;
    TextureSink *sink = static_cast<TextureSink *>(context);
    if (!beginResampling(&sink->resampler, width, height, textureSide, textureSide,
                         sink->texels, resamplingThreads()))
        return false;
    // Without a pipe the rows are resampled here, on the decoding thread.
    if (pipesRows(width, height))
        sink->pipe = startRowPipe(size_t(width) * 4, pipeSlots, resampleOneRow, &sink->resampler);
    return true;
}

bool resampleNextRow(void *context, const unsigned char *rgba)
{
    TextureSink *sink = static_cast<TextureSink *>(context);
    return sink->pipe ? pushRow(sink->pipe, rgba) : resampleRow(&sink->resampler, rgba);
}

} // namespace

DecodeBudget textureDecodeBudget(void)
{
    DecodeBudget budget;
    budget.largestPixels = (uint64_t(1) << 28) - 1;
    // The texels are already held when the budget is taken; the load adds
    // the decoder's buffers and the resampler's rows, which the decoder
    // counts itself.
    budget.availableBytes = memoryAvailableBytes();
    budget.otherBytesPerPixel = 0;
    budget.otherBytes = 0;
    return budget;
}

bool allocTextureImage(TextureImage *image)
{
    image->texels = static_cast<unsigned char *>(std::calloc(textureBytes, 1));
    return image->texels != nullptr;
}

void freeTextureImage(TextureImage *image)
{
    std::free(image->texels);
    image->texels = nullptr;
}

bool makeTextureImage(const char *path, TextureImage *image, TextureMessages *messages)
{
    clearPngMessages(messages);
    FILE *file = openPictureFile(path, messages->reason, sizeof messages->reason);
    if (!file)
        return false;
    TextureSink sink;
    std::memset(&sink.resampler, 0, sizeof sink.resampler);
    sink.texels = image->texels;
    sink.pipe = nullptr;
    const PngRowSink rows = {&sink, resamplerHolds, startResampling, resampleNextRow};
    const DecodeBudget budget = textureDecodeBudget();
    const bool decoded = decodePngRows(file, &budget, &rows, messages);
    // Every row the pipe holds is resampled before the resampler is asked
    // whether it has them all, and before it goes.
    const bool piped = finishRowPipe(sink.pipe);
    const bool made = decoded && piped && finishResampling(&sink.resampler);
    endResampling(&sink.resampler);
    closePictureFile(file);
    // The decoder says why it refused a picture. What the resampler and the
    // pipe may fail for is memory: their buffers, or a thread's.
    if (!made && messages->reason[0] == '\0')
        std::snprintf(messages->reason, sizeof messages->reason, "not enough memory");
    return made;
}

void reportUnusablePicture(const char *path, const TextureMessages *messages)
{
    std::fputs(messages->text, stderr);
    // Every refusal has its reason; only a work taken twice has none.
    if (messages->reason[0] != '\0')
        std::fprintf(stderr, "velmo: %s: %s\n", path, messages->reason);
    std::fputs("Error\n", stderr);
}

void defineTextureImage(const TextureImage *image)
{
    // The resampler writes the texture's rows bottom row first, as OpenGL
    // expects of a texture image.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureSide, textureSide, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image->texels);
}

bool loadTexture(const char *path)
{
    TextureImage image;
    TextureMessages messages;
    if (!allocTextureImage(&image)) {
        clearPngMessages(&messages);
        std::snprintf(messages.reason, sizeof messages.reason,
                      "not enough memory for the texture");
        reportUnusablePicture(path, &messages);
        return false;
    }
    const bool usable = makeTextureImage(path, &image, &messages);
    if (usable)
        defineTextureImage(&image);
    else
        reportUnusablePicture(path, &messages);
    freeTextureImage(&image);
    return usable;
}
