#include "picture/texture_image.h"

#include "picture/png_decoding.h"
#include "picture/row_pipe.h"
#include "picture/texture_resampling.h"
#include "picture/thread_plan.h"
#include "platform/decoder_confinement.h"
#include "platform/program_files.h"
#include "platform/system_memory.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The decoder's rows go to the resampler, through a row pipe for a large
// picture. `processors` is asked before the decode starts, with the budget (glibc would read it
// from /sys, which the confined decoder may not open).
struct TextureSink {
    Resampler *resampler;        // from startResampling
    unsigned char *texels;
    int processors;
    RowPipe *pipe;
};

// The resampler's rows, and the pipe's 32 rows where there is one.
uint64_t resamplerHolds(void *context, int32_t width, int32_t height)
{
    const TextureSink *sink = static_cast<const TextureSink *>(context);
    return resamplingPeakBytes(width, height, textureSide, textureSide) +
           (pipesRows(width, height, sink->processors)
                ? rowPipeBytes(size_t(width) * 4, pipeSlots)
                : 0);
}

bool resampleOneRow(void *context, const unsigned char *rgba)
{
    return resampleRow(static_cast<Resampler *>(context), rgba);
}

bool startResampling(void *context, int32_t width, int32_t height, int32_t channels)
{
    (void)channels;
    TextureSink *sink = static_cast<TextureSink *>(context);
    sink->resampler = beginResampling(width, height, textureSide, textureSide, sink->texels,
                                      resamplingThreads(sink->processors));
    if (!sink->resampler)
        return false;
    // Without a pipe (or where its thread cannot be had) the rows are
    // resampled here, on the decoding thread.
    if (pipesRows(width, height, sink->processors))
        sink->pipe = startRowPipe(size_t(width) * 4, pipeSlots, resampleOneRow, sink->resampler);
    return true;
}

bool resampleNextRow(void *context, const unsigned char *rgba)
{
    TextureSink *sink = static_cast<TextureSink *>(context);
    return sink->pipe ? pushRow(sink->pipe, rgba) : resampleRow(sink->resampler, rgba);
}

// The decode, as the confined thread runs it.
struct ConfinedDecode {
    FILE *file;
    const DecodeBudget *budget;
    const PngRowSink *rows;
    TextureMessages *messages;
    bool decoded;
};

void decodeConfined(void *argument)
{
    ConfinedDecode *decode = static_cast<ConfinedDecode *>(argument);
    decode->decoded = decodePngRows(decode->file, decode->budget, decode->rows, decode->messages);
}

bool decodeWhileConfined(ConfinedDecode *decode)
{
    int reason = 0;
    if (runConfined(fileno(decode->file), decodeConfined, decode, &reason))
        return decode->decoded;
    std::snprintf(decode->messages->reason, sizeof decode->messages->reason,
                  "its decoder cannot be confined: %s", std::strerror(reason));
    return false;
}

} // namespace

DecodeBudget textureDecodeBudget(void)
{
    DecodeBudget budget;
    budget.largestPixels = textureLargestPixels;
    // The texels are already held when the budget is taken; the load adds
    // the decoder's buffers and the resampler's rows, which the decoder
    // counts itself.
    budget.availableBytes = memoryAvailableBytes();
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
    const bool made = makeTextureImageOf(file, nullptr, image, messages);
    closePictureFile(file);
    return made;
}

bool makeTextureImageOf(FILE *file, const TexturePlan *plan, TextureImage *image,
                        TextureMessages *messages)
{
    clearPngMessages(messages);
    // Everything the work asks of the system is asked here, before a byte of
    // the picture is read (or was asked by the caller): what memory it may
    // take and how many processors it may use. From here on it reads the
    // file, computes, and starts the threads the picture needs (see
    // picture/thread_plan.h).
    const DecodeBudget budget = plan ? plan->budget : textureDecodeBudget();
    TextureSink sink;
    sink.resampler = nullptr;
    sink.texels = image->texels;
    sink.processors = plan ? plan->processors : processorsAvailable();
    sink.pipe = nullptr;
    const PngRowSink rows = {&sink, resamplerHolds, startResampling, resampleNextRow};
    // Decoded on a thread confined to the picture's descriptor
    // (platform/decoder_confinement.h), once the budget and the processor
    // count are known; this thread stays free to wake the main loop.
    ConfinedDecode decode = {file, &budget, &rows, messages, false};
    const bool decoded = decodeWhileConfined(&decode);
    // Every row the pipe holds is resampled before the resampler is asked
    // whether it has them all, and before it goes.
    const bool piped = endRowPipe(sink.pipe);
    const bool made = decoded && piped && resamplingComplete(sink.resampler);
    endResampling(sink.resampler);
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
