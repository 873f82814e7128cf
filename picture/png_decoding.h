// Decoding a PNG file into an RgbaImage.
//
// Accepted: 8-bit samples of every colour type (grey, RGB, palette, grey with
// alpha, RGB with alpha), interlaced or not. Every pixel is expanded to red,
// green, blue, alpha; rows are stored bottom row first. Transparency chunks,
// gamma and colour-space information are not applied, so a file without an
// alpha channel always decodes opaque. Palette indexes past the palette's
// end decode as opaque black.
//
// Ancillary chunks (text, profiles, gamma, tRNS, unknown ones) are not kept:
// each is read through a small buffer only to check its CRC, so no chunk
// costs more memory than that buffer, whatever length it claims.
//
// Nothing is printed here; libpng's own handlers report its errors and
// warnings on standard error.
#pragma once

#include "picture/rgba_image.h"

#include <cstdint>

// What the caller lets a load take, tested right after the header is read,
// before any pixel or row buffer exists: a header of a few bytes can claim a
// picture of a million pixels a side, and the system may seem to grant such
// memory only to end the process once it is used.
struct DecodeBudget {
    uint64_t largestPixels;        // pictures with more pixels are refused
    uint64_t availableBytes;       // what the load may take at its peak
    // What the caller's next step needs while it still holds the picture:
    // so many bytes a pixel, and so many in all.
    uint64_t laterBytesPerPixel;
    uint64_t laterBytes;
};

// Fills `image`, a record prepared with initImage, from the PNG file at
// `path`. The file is opened once and read in order, never sought, so it may
// be a pipe. False when the file cannot be opened, does not start with the
// eight bytes of the PNG signature, is damaged or truncated, has samples
// other than 8 bits, or goes beyond `budget`: more pixels than its
// largestPixels, or a peak beyond its availableBytes, the peak being the
// pixel buffer (4 bytes a pixel) beside the larger of libpng's row buffers
// and the caller's later needs. A null budget leaves only libpng's own
// limits (sides up to 1,000,000 pixels). On failure the record may already
// hold the width and height from the file's header and a pixel buffer; the
// caller releases it with freeImage, as after success.
bool loadPngImage(const char *path, RgbaImage *image, const DecodeBudget *budget);
