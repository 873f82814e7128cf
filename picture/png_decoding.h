// Decoding a PNG stream, row by row or into an RgbaImage.
//
// Accepted: 8-bit samples of every colour type (grey, RGB, palette, grey with
// alpha, RGB with alpha), interlaced or not. Every pixel is expanded to red,
// green, blue, alpha. Transparency chunks, gamma and colour-space
// information are not applied, so a file without an alpha channel always
// decodes opaque. Palette indexes past the palette's end decode as opaque
// black.
//
// One decoder, decodePngRows, hands the picture over row by row, top row
// first; loadPngImage is one of its consumers, collecting the rows into a
// record bottom row first.
//
// What decoding holds: for a picture stored without interlacing, one row of
// RGBA (4 bytes a pixel) and libpng's own two rows, never the picture. An
// interlaced (Adam7) picture has its odd rows only in the last pass, which
// brings them whole and in order; the even rows are complete before it. So
// the decoder holds the even rows at the file's bytes a pixel (half the
// picture as the file stores it: 1 byte a pixel of grey or palette, 3 of
// RGB) and hands the rows over in order while the last pass is decoded.
//
// Ancillary chunks (text, profiles, gamma, tRNS, unknown ones) are not kept:
// each is read through a small buffer only to check its CRC, so no chunk
// costs more memory than that buffer, whatever length it claims.
//
// Nothing is printed here but libpng's own error and warning lines: on
// standard error as libpng's default handlers print them, or kept for the
// caller (PngMessages).
#pragma once

#include "picture/rgba_image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// What the caller lets a load take, tested right after the header is read,
// before any pixel or row buffer exists: a header of a few bytes can claim a
// picture of a million pixels a side, and the system may seem to grant such
// memory only to end the process once it is used.
struct DecodeBudget {
    // Pictures with more pixels are refused. This bounds the time a load
    // takes once the file's bytes are there, whatever its shape or content:
    // decoding costs at most about 40 ns a pixel on one core of a 2020s
    // desktop (incompressible RGBA, Paeth-filtered, interlaced; a photograph
    // about 20), so the texture step's cap of 2^28 pixels bounds a load to
    // about 10 s. A stream whose writer stalls is not bounded.
    uint64_t largestPixels;
    // What the load may hold at its peak: the decoder's own buffers
    // (pngDecoderBytes) and what the row consumer holds (PngRowSink's
    // heldBytes), both at once.
    uint64_t availableBytes;
};

// What decodePngRows itself holds at its peak for a picture of this size
// with `channels` samples a pixel in the file (1 grey or palette, 2 grey and
// alpha, 3 RGB, 4 RGBA), in bytes: its own row of RGBA (and, interlaced,
// the even rows and a row at the file's samples), libpng's two row buffers
// and an allowance for libpng's structures and zlib's window. Sides must be
// positive and at most 2^31 - 1.
uint64_t pngDecoderBytes(int32_t width, int32_t height, int32_t channels, bool interlaced);

// The samples a pixel of the PNG colour type (PNG_COLOR_TYPE_*) has in the
// file: 1 grey or palette index, 2 grey and alpha, 3 RGB, 4 RGBA; 0 for a
// type PNG does not define.
int pngChannels(int colourType);

// How many inflated bytes libpng reads the image data of an 8-bit picture
// of this size in: every row's filter byte and samples, of every pass when
// interlaced.
uint64_t inflatedBytes(uint32_t width, uint32_t height, int channels, bool interlaced);

// Receives a decoded picture row by row. Each callback's context is
// `context`.
struct PngRowSink {
    void *context;
    // Called once, as soon as the header is read and before anything in it
    // is tested (bit depth, colour type, budget): what the consumer will hold
    // for a picture of this size, in bytes, counted in the budget beside the
    // decoder's own buffers. May be null: nothing held.
    uint64_t (*heldBytes)(void *context, int32_t width, int32_t height);
    // Called once the header is accepted, the budget met and the decoder's
    // buffers obtained, before any row. `channels` is the file's samples a
    // pixel: 1 grey or palette index, 2 grey and alpha, 3 RGB, 4 RGBA.
    // Returning false stops the decode (decodePngRows returns false).
    bool (*begin)(void *context, int32_t width, int32_t height, int32_t channels);
    // Each row in turn, top row first, `height` calls in all on success:
    // width * 4 bytes of red, green, blue, alpha, valid during the call
    // only. Returning false stops the decode (decodePngRows returns false).
    bool (*row)(void *context, const unsigned char *rgba);
};

// libpng's own error and warning lines, kept instead of printed, so that a
// caller on another thread can print them later, or never. Each line is
// what libpng's default handlers print: "libpng error: ...\n" or
// "libpng warning: ...\n". Lines past the capacity are cut; the text then
// still ends with a newline.
//
// Beside them, why the picture was refused, in a few words of its own for
// the line "velmo: FILE: REASON": the system's words for a file that cannot
// be read ("Is a directory"), "empty file", "not a PNG file", "truncated PNG
// file", "damaged PNG file" (libpng's line says more), "16-bit samples
// (velmo shows 8-bit PNG pictures)" and the like for other depths, "too
// large: ..." for a picture beyond the budget, with the figures, or "not
// enough memory". The first cause found is kept.
const size_t pngMessagesCapacity = 2048;
const size_t pngReasonCapacity = 160;
struct PngMessages {
    char text[pngMessagesCapacity];   // `length` bytes, then a zero byte
    size_t length;
    char reason[pngReasonCapacity];   // empty while no cause is known
};

// Empties `messages`: no line, no reason.
void clearPngMessages(PngMessages *messages);

// Decodes the PNG stream `file` into `sink`: `file` is open for binary
// reading at the first byte of the signature, and is read once in order,
// never sought, so it may be a pipe; it stays open. True when every row was
// handed over. False when the stream does not start with the eight bytes of
// the PNG signature, is damaged or truncated, has samples other than 8 bits
// or an unknown colour type, goes beyond `budget` (more pixels than its
// largestPixels, or a peak beyond its availableBytes: see DecodeBudget),
// when memory cannot be had, or when the sink's begin or row returns false.
// A null budget leaves only libpng's own limits (sides up to 1,000,000
// pixels). When the header is refused the sink's begin is not called. With
// `messages` null libpng's lines go to standard error as they come;
// otherwise `messages` is emptied and then holds them, and nothing is
// printed; on failure its reason then says why, unless the sink's begin or
// row stopped the decode (the sink's owner knows why: the reason is left
// empty). Everything the decoder obtained is released before it returns,
// on every path; what the sink obtained is the sink's owner's to release.
bool decodePngRows(FILE *file, const DecodeBudget *budget, const PngRowSink *sink,
                   PngMessages *messages);

// Fills `image`, a record prepared with initImage, from the PNG file at
// `path`, through decodePngRows: rows stored bottom row first, `channels`
// the file's samples a pixel. The file is opened once and read in order,
// never sought, so it may be a pipe. False when the file cannot be opened or
// decodePngRows fails on it; the budget counts the record's 4 bytes a pixel
// as what the consumer holds. libpng's lines go to standard error. On
// failure the record may already hold the width and height from the file's
// header (even when the header itself is refused, for its bit depth say)
// and a pixel buffer; the caller releases it with freeImage, as after
// success.
bool loadPngImage(const char *path, RgbaImage *image, const DecodeBudget *budget);
