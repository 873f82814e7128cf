#include "picture/png_decoding.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const size_t signatureBytes = 8;
const uint64_t rgbaBytes = 4;

// libpng's structures, its palette copies, zlib's inflate state with its
// 32 kB window and the 8 kB buffer image data is read through.
const uint64_t libpngFixedBytes = uint64_t(64) << 10;

struct PngHeader {
    png_uint_32 width, height;
    int bitDepth, colourType, interlaceMethod;
};

// No ancillary chunk is applied to the pixels, so none is read into memory:
// libpng passes over each one as it comes, reading it through a small buffer
// only to check its CRC. Otherwise it would first allocate and zero-fill a
// buffer of whatever length the chunk claims (up to 2 GB for a text chunk in
// a file of a hundred bytes), or inflate a compressed text or profile.
// Critical chunks (IHDR, PLTE, IDAT, IEND) keep libpng's own handling.
void skipAncillaryChunks(png_structp png)
{
    // A negative count: every ancillary chunk libpng knows but tRNS, and the
    // default for unknown chunks. tRNS is named on its own.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    static const png_byte transparency[] = {'t', 'R', 'N', 'S', '\0'};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, transparency, 1);
}

// Keeps `reason` as why the picture was refused, unless a cause was found
// before it. Nothing is kept without a record (libpng then prints).
void keepReason(PngMessages *messages, const char *reason)
{
    if (!messages || messages->reason[0] != '\0')
        return;
    std::snprintf(messages->reason, pngReasonCapacity, "%s", reason);
}

// The record libpng's handlers keep their lines in, or null where libpng
// prints them itself.
PngMessages *messagesOf(png_structp png)
{
    return static_cast<PngMessages *>(png_get_error_ptr(png));
}

// The system's words for `error` (errno), as the C library gives them:
// "Is a directory". strerror is safe on any thread here: glibc gives each
// thread a buffer of its own for unknown numbers and a fixed string
// otherwise, msvcrt a buffer a thread.
void keepSystemReason(PngMessages *messages, int error)
{
    keepReason(messages, std::strerror(error));
}

// Appends `text` to the kept lines as far as it fits, leaving room for the
// newline that ends every line, the last one cut included.
void keepText(PngMessages *messages, const char *text)
{
    const size_t room = pngMessagesCapacity - 2 - messages->length;
    const size_t length = std::strlen(text);
    const size_t kept = length < room ? length : room;
    std::memcpy(messages->text + messages->length, text, kept);
    messages->length += kept;
    messages->text[messages->length] = '\0';
}

void keepLine(png_structp png, const char *prefix, const char *message)
{
    PngMessages *messages = static_cast<PngMessages *>(png_get_error_ptr(png));
    if (messages->length + 2 >= pngMessagesCapacity)
        return;
    keepText(messages, prefix);
    keepText(messages, message ? message : "undefined");
    messages->text[messages->length++] = '\n';
    messages->text[messages->length] = '\0';
}

// The lines libpng's default handlers print, kept instead; an error then
// ends at the recovery point, as the default handler's does. Its error
// says why the picture is refused: memory it could not have ("Out of
// memory", "Insufficient memory ..."), or else a damaged file; a read that
// came short has said why before. A side past libpng's limit is only
// warned of ("Image width exceeds user limit in IHDR"), before the error
// that refuses the header ("Invalid IHDR data").
void keepError(png_structp png, png_const_charp message)
{
    keepLine(png, "libpng error: ", message);
    const bool memory = message && std::strstr(message, "memory");
    keepReason(messagesOf(png), memory ? "not enough memory" : "damaged PNG file");
    png_longjmp(png, 1);
}

void keepWarning(png_structp png, png_const_charp message)
{
    keepLine(png, "libpng warning: ", message);
    if (message && std::strstr(message, "exceeds user limit"))
        keepReason(messagesOf(png), "too large: more than 1000000 pixels a side");
}

// Reads the file as libpng's own reader (png_init_io's) does, and says why a
// read came short: the file ended early, or the system's words for the
// error. libpng's line stays the one its own reader raises.
void readFromFile(png_structp png, png_bytep data, size_t length)
{
    FILE *file = static_cast<FILE *>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, file) == length)
        return;
    const int error = errno;
    if (std::ferror(file))
        keepSystemReason(messagesOf(png), error);
    else
        keepReason(messagesOf(png), "truncated PNG file");
    png_error(png, "Read Error");
}

// The calls into libpng that can raise an error are made only in the
// functions below marked so, each with its own recovery point. No local of
// theirs changes after setjmp, so none is clobbered by the jump; everything
// they work on belongs to their caller, which releases it whether they
// succeed or not.

// Raises libpng errors.
bool readHeader(png_structp png, png_infop info, PngHeader *header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    skipAncillaryChunks(png);
    png_read_info(png, info);
    return png_get_IHDR(png, info, &header->width, &header->height,
                        &header->bitDepth, &header->colourType,
                        &header->interlaceMethod, nullptr, nullptr) != 0;
}

// Raises libpng errors. Asks libpng for the record's pixels: palette and grey
// samples widened to red, green and blue, 255 as alpha where the file has
// none. With tRNS skipped the palette expansion adds no alpha, and indexes
// past the palette's end read libpng's 256-entry palette, zero past its
// entries: opaque black. libpng would scan each row for such indexes only
// to say so in png_read_end, which is never called: no scan. Then libpng
// allocates its row buffers.
bool startTransformedRows(png_structp png, png_infop info, const PngHeader *header)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (header->colourType == PNG_COLOR_TYPE_PALETTE) {
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
        png_set_check_for_invalid_index(png, 0);
#endif
        png_set_palette_to_rgb(png);
    }
    if ((header->colourType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if ((header->colourType & PNG_COLOR_MASK_ALPHA) == 0)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    if (header->interlaceMethod != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_channels(png, info) == 4 &&
           png_get_rowbytes(png, info) == size_t(header->width) * rgbaBytes;
}

// The row-by-row loop's state, outside the function with the recovery
// point so that nothing there changes after setjmp.
struct RowLoop {
    png_structp png;
    png_bytep row;
    const PngRowSink *sink;
    png_uint_32 height;
    png_uint_32 done;
};

// Raises libpng errors.
bool readRowsInOrder(RowLoop *loop)
{
    if (setjmp(png_jmpbuf(loop->png)))
        return false;
    for (; loop->done < loop->height; ++loop->done) {
        png_read_row(loop->png, loop->row, nullptr);
        if (!loop->sink->row(loop->sink->context, loop->row))
            return false;
    }
    return true;
}

// Raises libpng errors.
bool readWholeImage(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

uint64_t saturatingSum(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

uint64_t saturatingProduct(uint64_t a, uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

const uint64_t megabyte = uint64_t(1) << 20;

// Sides are at most 1,000,000 pixels (libpng's user limit), so the pixel
// count is exact; the sums with what the sink and the caller claim saturate.
// A refusal says what the picture has or needs and what the budget allows,
// the memory in megabytes (2^20 bytes) rounded against the picture: what it
// needs up, what is available down, so the two never read the same.
bool withinBudget(const DecodeBudget *budget, const PngHeader *header, uint64_t heldBytes,
                  PngMessages *messages)
{
    if (!budget)
        return true;
    char reason[pngReasonCapacity];
    const uint64_t pixels = uint64_t(header->width) * header->height;
    if (pixels > budget->largestPixels) {
        std::snprintf(reason, sizeof reason, "too large: %lu x %lu is more than %llu pixels",
                      static_cast<unsigned long>(header->width),
                      static_cast<unsigned long>(header->height),
                      static_cast<unsigned long long>(budget->largestPixels));
        keepReason(messages, reason);
        return false;
    }
    const uint64_t decoder = pngDecoderBytes(int32_t(header->width), int32_t(header->height),
                                             header->interlaceMethod != PNG_INTERLACE_NONE);
    const uint64_t other = saturatingSum(saturatingProduct(pixels, budget->otherBytesPerPixel),
                                         budget->otherBytes);
    const uint64_t needed = saturatingSum(saturatingSum(decoder, heldBytes), other);
    if (needed <= budget->availableBytes)
        return true;
    std::snprintf(reason, sizeof reason, "too large: %llu MB needed, %llu MB available",
                  static_cast<unsigned long long>(needed / megabyte + (needed % megabyte != 0)),
                  static_cast<unsigned long long>(budget->availableBytes / megabyte));
    keepReason(messages, reason);
    return false;
}

// Why a header of another depth or colour type than the decoder takes is
// refused.
void keepHeaderReason(PngMessages *messages, const PngHeader *header)
{
    char reason[pngReasonCapacity];
    if (header->bitDepth == 8)
        std::snprintf(reason, sizeof reason, "unknown colour type %d", header->colourType);
    else
        std::snprintf(reason, sizeof reason, "%d-bit %s (velmo shows 8-bit PNG pictures)",
                      header->bitDepth,
                      header->colourType == PNG_COLOR_TYPE_PALETTE ? "palette indexes"
                                                                   : "samples");
    keepReason(messages, reason);
}

int channelsOf(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    }
    return 0;
}

// A picture stored without interlacing: one row buffer, each row handed on
// as libpng finishes it.
bool handRowsInOrder(png_structp png, const PngHeader *header, const PngRowSink *sink,
                     int channels)
{
    png_bytep row = static_cast<png_bytep>(std::malloc(size_t(header->width) * rgbaBytes));
    if (!row) {
        keepReason(messagesOf(png), "not enough memory");
        return false;
    }
    RowLoop loop = {png, row, sink, header->height, 0};
    const bool handed = sink->begin(sink->context, int32_t(header->width),
                                    int32_t(header->height), channels) &&
                        readRowsInOrder(&loop);
    std::free(row);
    return handed;
}

// An interlaced picture: every pass into the whole picture, then its rows
// handed on top first.
bool handRowsOfWholeImage(png_structp png, const PngHeader *header, const PngRowSink *sink,
                          int channels)
{
    const size_t width = header->width, height = header->height;
    const uint64_t bytes = uint64_t(width) * height * rgbaBytes;
    if (bytes > SIZE_MAX) {
        keepReason(messagesOf(png), "not enough memory");
        return false;
    }
    png_bytep pixels = static_cast<png_bytep>(std::calloc(size_t(bytes), 1));
    png_bytepp rows = static_cast<png_bytepp>(std::calloc(height, sizeof(png_bytep)));
    bool handed = pixels && rows;
    if (!handed)
        keepReason(messagesOf(png), "not enough memory");
    if (handed) {
        for (size_t y = 0; y < height; ++y)
            rows[y] = pixels + y * width * rgbaBytes;
        handed = sink->begin(sink->context, int32_t(width), int32_t(height), channels) &&
                 readWholeImage(png, rows);
        for (size_t y = 0; handed && y < height; ++y)
            handed = sink->row(sink->context, rows[y]);
    }
    std::free(rows);
    std::free(pixels);
    return handed;
}

// Everything between setting libpng up and tearing it down; the caller owns
// the libpng structures and the file.
bool decodeStream(png_structp png, png_infop info, const DecodeBudget *budget,
                  const PngRowSink *sink)
{
    PngHeader header;
    if (!readHeader(png, info, &header))
        return false;
    // libpng refuses sides over 1,000,000 pixels (its default user limit), so
    // both fit.
    const int32_t width = int32_t(header.width), height = int32_t(header.height);
    const uint64_t held = sink->heldBytes ? sink->heldBytes(sink->context, width, height) : 0;

    const int channels = channelsOf(header.colourType);
    if (header.bitDepth != 8 || channels == 0) {
        keepHeaderReason(messagesOf(png), &header);
        return false;
    }
    if (width <= 0 || height <= 0) {
        keepReason(messagesOf(png), "damaged PNG file");
        return false;
    }
    if (!withinBudget(budget, &header, held, messagesOf(png)))
        return false;
    if (!startTransformedRows(png, info, &header))
        return false;
    if (header.interlaceMethod == PNG_INTERLACE_NONE)
        return handRowsInOrder(png, &header, sink, channels);
    return handRowsOfWholeImage(png, &header, sink, channels);
}

// loadPngImage's consumer: the record, filled from its last row up.
struct ImageFilling {
    RgbaImage *image;
    int32_t rowsLeft;
};

uint64_t recordBytes(void *context, int32_t width, int32_t height)
{
    // The record holds the header's size even when the header is refused.
    RgbaImage *image = static_cast<ImageFilling *>(context)->image;
    image->width = width;
    image->height = height;
    return uint64_t(width) * uint64_t(height) * rgbaBytes;
}

bool beginRecord(void *context, int32_t, int32_t height, int32_t channels)
{
    ImageFilling *filling = static_cast<ImageFilling *>(context);
    filling->image->channels = channels;
    filling->rowsLeft = height;
    return allocImagePixels(filling->image);
}

bool fillRecordRow(void *context, const unsigned char *rgba)
{
    ImageFilling *filling = static_cast<ImageFilling *>(context);
    if (filling->rowsLeft <= 0)
        return false;
    --filling->rowsLeft;
    const size_t rowBytes = size_t(filling->image->width) * rgbaBytes;
    std::memcpy(filling->image->pixels + size_t(filling->rowsLeft) * rowBytes, rgba, rowBytes);
    return true;
}

} // namespace

uint64_t pngDecoderBytes(int32_t width, int32_t height, bool interlaced)
{
    const uint64_t rowBytes = uint64_t(width) * rgbaBytes;
    // libpng's current and previous rows, each of the width rounded up to 8
    // pixels at the widest pixel its transformations make, with its padding.
    const uint64_t libpngRows = 2 * ((uint64_t(width) + 8) * rgbaBytes + 64);
    const uint64_t own = interlaced ? uint64_t(height) * (rowBytes + sizeof(png_bytep)) : rowBytes;
    return own + libpngRows + libpngFixedBytes;
}

void clearPngMessages(PngMessages *messages)
{
    messages->length = 0;
    messages->text[0] = '\0';
    messages->reason[0] = '\0';
}

bool decodePngRows(FILE *file, const DecodeBudget *budget, const PngRowSink *sink,
                   PngMessages *messages)
{
    if (messages)
        clearPngMessages(messages);
    if (!file || !sink || !sink->begin || !sink->row)
        return false;
    // The signature is read and checked here, and libpng goes on from the
    // byte after it, so the stream is read once in order.
    png_byte signature[signatureBytes];
    const size_t got = std::fread(signature, 1, signatureBytes, file);
    if (got != signatureBytes) {
        const int error = errno;
        if (std::ferror(file))
            keepSystemReason(messages, error);
        else
            keepReason(messages, got == 0 ? "empty file" : "not a PNG file");
        return false;
    }
    if (png_sig_cmp(signature, 0, signatureBytes) != 0) {
        keepReason(messages, "not a PNG file");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, messages,
                                             messages ? keepError : nullptr,
                                             messages ? keepWarning : nullptr);
    if (!png) {
        keepReason(messages, "not enough memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        keepReason(messages, "not enough memory");
        return false;
    }
    png_set_read_fn(png, file, readFromFile);
    png_set_sig_bytes(png, int(signatureBytes));

    const bool decoded = decodeStream(png, info, budget, sink);

    png_destroy_read_struct(&png, &info, nullptr);
    return decoded;
}

bool loadPngImage(const char *path, RgbaImage *image, const DecodeBudget *budget)
{
    if (!path || !image)
        return false;
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    ImageFilling filling = {image, 0};
    const PngRowSink sink = {&filling, recordBytes, beginRecord, fillRecordRow};
    const bool decoded = decodePngRows(file, budget, &sink, nullptr) && filling.rowsLeft == 0;
    std::fclose(file);
    return decoded;
}
