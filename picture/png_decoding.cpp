#include "picture/png_decoding.h"

#include "platform/system_memory.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const size_t signatureBytes = 8;

struct PngHeader {
    png_uint_32 width, height;
    int bitDepth, colourType, interlaceMethod;
};

// The pixels a palette index stands for; indexes past the palette's end
// stand for opaque black, so no index reads outside the table.
typedef unsigned char PaletteTable[256][4];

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

// The calls into libpng that can raise an error are made only in these two
// functions, each with its own recovery point. No local of theirs changes
// after setjmp, so none is clobbered by the jump; everything they work on
// belongs to the caller, which releases it whether they succeed or not.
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

bool readRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

// The texture step that follows decoding needs, while the picture's pixel
// buffer is still held: GLU's working copy of the picture, two bytes a
// sample, and of its 512 x 512 result, and the 1 MB texture image.
const uint64_t textureWorkBytesPerPixel = 8;
const uint64_t textureWorkBytes = 512 * 512 * 4 * 2 + 512 * 512 * 4;

uint64_t decodeMemoryLimit(void)
{
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    // Fixed, and well under the fuzzer's own limits, so that an allocation
    // beyond it is one the decoder did not mean to make.
    return uint64_t(256) << 20;
#else
    return memoryAvailableBytes();
#endif
}

// What loading the picture takes at its peak: its pixel buffer, and beside it
// first libpng's row buffers with their array, then the texture step's work.
// A header can claim a picture of a million pixels a side in a file of a few
// bytes; the claim is refused before anything is allocated, because the
// system may seem to grant the memory and end the process once it is used.
// The picture is below largestPicturePixels, so no sum here overflows.
bool fitsInMemory(uint64_t width, uint64_t height, uint64_t rowBytes)
{
    const uint64_t pixels = width * height;
    const uint64_t rowsBytes = height * (rowBytes + sizeof(png_bytep));
    const uint64_t textureBytes = pixels * textureWorkBytesPerPixel + textureWorkBytes;
    const uint64_t peak = pixels * 4 + (rowsBytes > textureBytes ? rowsBytes : textureBytes);
    return peak <= decodeMemoryLimit();
}

void releaseRows(png_bytepp rows, size_t height)
{
    if (!rows)
        return;
    for (size_t y = 0; y < height; ++y) {
        std::free(rows[y]);
        rows[y] = nullptr;
    }
    std::free(rows);
}

// An array of `height` row buffers of `rowBytes` each. Every row is tried
// before any failure is given up on; null if any allocation failed, with
// everything obtained released.
png_bytepp allocateRows(size_t height, size_t rowBytes)
{
    png_bytepp rows = static_cast<png_bytepp>(std::calloc(height, sizeof(png_bytep)));
    if (!rows)
        return nullptr;
    bool allObtained = true;
    for (size_t y = 0; y < height; ++y) {
        rows[y] = static_cast<png_bytep>(std::malloc(rowBytes));
        if (!rows[y])
            allObtained = false;
    }
    if (!allObtained) {
        releaseRows(rows, height);
        return nullptr;
    }
    return rows;
}

void fillPaletteTable(png_colorp palette, int entries, PaletteTable table)
{
    for (int i = 0; i < 256; ++i) {
        const bool inPalette = palette && i < entries;
        table[i][0] = inPalette ? palette[i].red : 0;
        table[i][1] = inPalette ? palette[i].green : 0;
        table[i][2] = inPalette ? palette[i].blue : 0;
        table[i][3] = 255;
    }
}

// `in` and `out` never overlap; saying so lets the compiler vectorise.
void expandRow(const png_byte *__restrict in, unsigned char *__restrict out,
               size_t width, int channels, const PaletteTable *palette)
{
    switch (channels) {
    case 1:
        if (palette) {
            for (size_t x = 0; x < width; ++x, out += 4)
                std::memcpy(out, (*palette)[in[x]], 4);
        } else {
            for (size_t x = 0; x < width; ++x, out += 4) {
                out[0] = out[1] = out[2] = in[x];
                out[3] = 255;
            }
        }
        break;
    case 2:
        for (size_t x = 0; x < width; ++x, in += 2, out += 4) {
            out[0] = out[1] = out[2] = in[0];
            out[3] = in[1];
        }
        break;
    case 3:
        for (size_t x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            out[3] = 255;
        }
        break;
    case 4:
        std::memcpy(out, in, width * 4);
        break;
    }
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

// Everything between setting libpng up and tearing it down; the caller owns
// the libpng structures and the file.
bool decodeImage(png_structp png, png_infop info, RgbaImage *image)
{
    PngHeader header;
    if (!readHeader(png, info, &header))
        return false;
    // libpng refuses sides over 1,000,000 pixels (its default user limit), so
    // both fit.
    image->width = int32_t(header.width);
    image->height = int32_t(header.height);

    if (header.bitDepth != 8)
        return false;
    const int channels = channelsOf(header.colourType);
    if (channels == 0)
        return false;
    image->channels = channels;

    PaletteTable palette;
    const bool paletted = header.colourType == PNG_COLOR_TYPE_PALETTE;
    if (paletted) {
        png_colorp entries = nullptr;
        int count = 0;
        png_get_PLTE(png, info, &entries, &count);
        fillPaletteTable(entries, count, palette);
    }

    const size_t width = header.width, height = header.height;
    const size_t rowBytes = png_get_rowbytes(png, info);
    if (width == 0 || height == 0 || uint64_t(width) * height > uint64_t(largestPicturePixels) ||
        rowBytes < width * size_t(channels) || !fitsInMemory(width, height, rowBytes))
        return false;
    if (!allocImagePixels(image))
        return false;
    png_bytepp rows = allocateRows(height, rowBytes);
    if (!rows)
        return false;

    const bool read = readRows(png, rows);
    if (read) {
        // The file's last row becomes the first row in memory.
        for (size_t y = 0; y < height; ++y)
            expandRow(rows[height - 1 - y], image->pixels + y * width * 4, width,
                      channels, paletted ? &palette : nullptr);
    }
    releaseRows(rows, height);
    return read;
}

} // namespace

bool loadPngImage(const char *path, RgbaImage *image)
{
    if (!path || !image)
        return false;
    // The file is opened once and read as a stream, so that a pipe or a FIFO
    // serves as well as a plain file: the signature is read and checked here,
    // and libpng goes on from the byte after it.
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    png_byte signature[signatureBytes];
    if (std::fread(signature, 1, signatureBytes, file) != signatureBytes ||
        png_sig_cmp(signature, 0, signatureBytes) != 0) {
        std::fclose(file);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                             nullptr, nullptr);
    if (!png) {
        std::fclose(file);
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_sig_bytes(png, int(signatureBytes));

    const bool decoded = decodeImage(png, info, image);

    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return decoded;
}
