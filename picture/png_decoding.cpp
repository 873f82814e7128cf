#include "picture/png_decoding.h"

#include "picture/fast_inflate.h"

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

// libpng would scan each palette row for indexes past the palette only to
// say so in png_read_end, which is never called.
void turnOffIndexScan(png_structp png)
{
#ifdef PNG_CHECK_FOR_INVALID_INDEX_SUPPORTED
    png_set_check_for_invalid_index(png, 0);
#else
    (void)png;
#endif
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
        turnOffIndexScan(png);
        png_set_palette_to_rgb(png);
    }
    if ((header->colourType & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(png);
    if ((header->colourType & PNG_COLOR_MASK_ALPHA) == 0)
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    return png_get_channels(png, info) == 4 &&
           png_get_rowbytes(png, info) == size_t(header->width) * rgbaBytes;
}

// Raises libpng errors. An interlaced picture is read as the file stores
// it: each pass's rows of the file's samples, no transformation and no
// de-interlacing, so that what is held waits at the file's size. Then
// libpng allocates its row buffers.
bool startPassRows(png_structp png, png_infop info, const PngHeader *header, int channels)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    if (header->colourType == PNG_COLOR_TYPE_PALETTE)
        turnOffIndexScan(png);
    png_read_update_info(png, info);
    return png_get_channels(png, info) == channels &&
           png_get_rowbytes(png, info) == size_t(header->width) * size_t(channels);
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

uint64_t saturatingSum(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

const uint64_t megabyte = uint64_t(1) << 20;

// Sides are at most 1,000,000 pixels (libpng's user limit), so the pixel
// count is exact; the sum with what the sink claims saturates.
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
                                             pngChannels(header->colourType),
                                             header->interlaceMethod != PNG_INTERLACE_NONE);
    const uint64_t needed = saturatingSum(decoder, heldBytes);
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

// An interlaced (Adam7) picture. Passes 1 to 6 fill only the even rows,
// which are held, at the file's bytes a pixel; pass 7 brings the odd rows
// whole, in order, so each odd row is handed on as it comes, after the even
// row above it. The sink hears the first row once pass 6 is done, and the
// rest while pass 7 is decoded.
struct PassLoop {
    png_structp png;
    const PngRowSink *sink;
    size_t width, height, channels;
    png_bytep even;               // the even rows, (height + 1) / 2 of them
    png_bytep passRow;            // a row of any pass, as wide as the picture
    png_bytep rgba;               // a row widened to RGBA
    const uint32_t *palette;      // RGBA of each index, for palette pictures
    int pass;
    png_uint_32 done;             // rows of this pass read
};

const int adam7Passes = 7;

// Widens `count` pixels of the file's samples to RGBA.
void widenToRgba(const PassLoop *loop, const unsigned char *in, unsigned char *out)
{
    const size_t count = loop->width;
    if (loop->palette) {
        for (size_t x = 0; x < count; ++x)
            std::memcpy(out + x * 4, &loop->palette[in[x]], 4);
        return;
    }
    switch (loop->channels) {
    case 1:
        for (size_t x = 0; x < count; ++x, out += 4) {
            out[0] = out[1] = out[2] = in[x];
            out[3] = 0xff;
        }
        break;
    case 2:
        for (size_t x = 0; x < count; ++x, in += 2, out += 4) {
            out[0] = out[1] = out[2] = in[0];
            out[3] = in[1];
        }
        break;
    case 3:
        for (size_t x = 0; x < count; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 0xff;
        }
        break;
    default:
        std::memcpy(out, in, count * 4);
        break;
    }
}

// Hands on a row of the file's samples; an RGBA one as it is.
bool handFileRow(const PassLoop *loop, const unsigned char *row)
{
    if (loop->channels == 4 && !loop->palette)
        return loop->sink->row(loop->sink->context, row);
    widenToRgba(loop, row, loop->rgba);
    return loop->sink->row(loop->sink->context, loop->rgba);
}

png_bytep evenRow(const PassLoop *loop, size_t y)
{
    return loop->even + (y / 2) * loop->width * loop->channels;
}

// Puts the pixels of one row of pass `pass` (0 to 5) into their even row.
template <size_t channels>
void spreadPassRow(const PassLoop *loop, size_t y)
{
    const size_t step = size_t(1) << PNG_PASS_COL_SHIFT(loop->pass);
    const unsigned char *in = loop->passRow;
    unsigned char *out = evenRow(loop, y) + size_t(PNG_PASS_START_COL(loop->pass)) * channels;
    const size_t count = PNG_PASS_COLS(loop->width, size_t(loop->pass));
    for (size_t c = 0; c < count; ++c, in += channels, out += step * channels)
        std::memcpy(out, in, channels);
}

void spreadRow(const PassLoop *loop, size_t y)
{
    switch (loop->channels) {
    case 1: spreadPassRow<1>(loop, y); break;
    case 2: spreadPassRow<2>(loop, y); break;
    case 3: spreadPassRow<3>(loop, y); break;
    default: spreadPassRow<4>(loop, y); break;
    }
}

// Raises libpng errors. Every pass in turn; passes libpng has no rows or
// columns for it skips, and so does this loop.
bool readPasses(PassLoop *loop)
{
    if (setjmp(png_jmpbuf(loop->png)))
        return false;
    for (; loop->pass < adam7Passes; ++loop->pass, loop->done = 0) {
        const int pass = loop->pass;
        const png_uint_32 rows = PNG_PASS_ROWS(png_uint_32(loop->height), png_uint_32(pass));
        if (PNG_PASS_COLS(png_uint_32(loop->width), png_uint_32(pass)) == 0 || rows == 0)
            continue;
        for (; loop->done < rows; ++loop->done) {
            const size_t y = PNG_PASS_START_ROW(pass) +
                             (size_t(loop->done) << PNG_PASS_ROW_SHIFT(pass));
            if (pass < adam7Passes - 1) {
                png_read_row(loop->png, loop->passRow, nullptr);
                spreadRow(loop, y);
                continue;
            }
            // The even row above goes first, so that the sink has it while
            // this one is decoded.
            if (!handFileRow(loop, evenRow(loop, y - 1)))
                return false;
            png_read_row(loop->png, loop->passRow, nullptr);
            if (!handFileRow(loop, loop->passRow))
                return false;
        }
    }
    // The last row, when the picture has an odd number of them, is even.
    if (loop->height % 2 == 1)
        return handFileRow(loop, evenRow(loop, loop->height - 1));
    return true;
}

// The RGBA of every palette index: the file's entries, opaque black past
// them.
void fillPalette(png_structp png, png_infop info, uint32_t palette[256])
{
    png_colorp entries = nullptr;
    int count = 0;
    if (!png_get_PLTE(png, info, &entries, &count))
        count = 0;
    for (int i = 0; i < 256; ++i) {
        const unsigned char rgba[4] = {i < count ? entries[i].red : png_byte(0),
                                       i < count ? entries[i].green : png_byte(0),
                                       i < count ? entries[i].blue : png_byte(0), 0xff};
        std::memcpy(&palette[i], rgba, 4);
    }
}

// Bytes of the even rows an interlaced picture holds.
uint64_t evenRowsBytes(uint64_t width, uint64_t height, uint64_t channels)
{
    return (height + 1) / 2 * width * channels;
}

bool handRowsOfPasses(png_structp png, png_infop info, const PngHeader *header,
                      const PngRowSink *sink, int channels)
{
    const size_t width = header->width, height = header->height;
    const uint64_t bytes = evenRowsBytes(width, height, uint64_t(channels));
    if (bytes > SIZE_MAX) {
        keepReason(messagesOf(png), "not enough memory");
        return false;
    }
    uint32_t palette[256];
    const bool indexed = header->colourType == PNG_COLOR_TYPE_PALETTE;
    if (indexed)
        fillPalette(png, info, palette);
    PassLoop loop = {png, sink, width, height, size_t(channels), nullptr, nullptr, nullptr,
                     indexed ? palette : nullptr, 0, 0};
    loop.even = static_cast<png_bytep>(std::calloc(size_t(bytes), 1));
    loop.passRow = static_cast<png_bytep>(std::malloc(width * size_t(channels)));
    loop.rgba = static_cast<png_bytep>(std::malloc(width * rgbaBytes));
    const bool held = loop.even && loop.passRow && loop.rgba;
    if (!held)
        keepReason(messagesOf(png), "not enough memory");
    const bool handed = held &&
                        sink->begin(sink->context, int32_t(width), int32_t(height), channels) &&
                        readPasses(&loop);
    std::free(loop.rgba);
    std::free(loop.passRow);
    std::free(loop.even);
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

    const int channels = pngChannels(header.colourType);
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
    const bool interlaced = header.interlaceMethod != PNG_INTERLACE_NONE;
    // The image data's stream is claimed as the rows start.
    armFastInflate(inflatedBytes(header.width, header.height, channels, interlaced));
    const bool decoded = interlaced ? startPassRows(png, info, &header, channels) &&
                                          handRowsOfPasses(png, info, &header, sink, channels)
                                    : startTransformedRows(png, info, &header) &&
                                          handRowsInOrder(png, &header, sink, channels);
    disarmFastInflate();
    return decoded;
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

int pngChannels(int colourType)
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

uint64_t inflatedBytes(uint32_t width, uint32_t height, int channels, bool interlaced)
{
    if (!interlaced)
        return uint64_t(height) * (1 + uint64_t(width) * uint64_t(channels));
    uint64_t bytes = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const uint64_t columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
        if (columns && rows)
            bytes += rows * (1 + columns * uint64_t(channels));
    }
    return bytes;
}

uint64_t pngDecoderBytes(int32_t width, int32_t height, int32_t channels, bool interlaced)
{
    const uint64_t rowBytes = uint64_t(width) * rgbaBytes;
    // libpng's current and previous rows, each of the width rounded up to 8
    // pixels at the widest pixel its transformations make, with its padding.
    const uint64_t libpngRows = 2 * ((uint64_t(width) + 8) * rgbaBytes + 64);
    // Interlaced: the even rows and a row of any pass at the file's samples,
    // and a row widened to RGBA.
    const uint64_t own = interlaced ? evenRowsBytes(uint64_t(width), uint64_t(height),
                                                    uint64_t(channels)) +
                                          uint64_t(width) * uint64_t(channels) + rowBytes
                                    : rowBytes;
    return own + libpngRows + libpngFixedBytes +
           fastInflateBytes(inflatedBytes(uint32_t(width), uint32_t(height), channels, interlaced));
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
