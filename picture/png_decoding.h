// Decoding a PNG file into an RgbaImage.
//
// Accepted: 8-bit samples of every colour type (grey, RGB, palette, grey with
// alpha, RGB with alpha), interlaced or not. Every pixel is expanded to red,
// green, blue, alpha; rows are stored bottom row first. Transparency chunks,
// gamma and colour-space information are not applied, so a file without an
// alpha channel always decodes opaque. Palette indexes past the palette's
// end decode as opaque black.
//
// Ancillary chunks (text, profiles, gamma, tRNS, unknown ones) are passed
// over unread, so no chunk costs more memory than its bytes in the file.
//
// Nothing is printed here; libpng's own handlers report its errors and
// warnings on standard error.
#pragma once

#include "picture/rgba_image.h"

#include <cstdint>

// The largest picture the viewer can show, in pixels. GLU, which resamples
// the picture for the texture, cannot take 2^28 pixels or more (16384 x 16384,
// say); such a picture is refused as soon as its header is read, before any
// pixel or row buffer exists. libpng itself refuses sides over 1,000,000
// pixels.
const int64_t largestPicturePixels = (int64_t(1) << 28) - 1;

// Fills `image`, a record prepared with initImage, from the PNG file at
// `path`. The file is opened once and read in order, never sought, so it may
// be a pipe. False when the file cannot be opened, does not start with the
// eight bytes of the PNG signature, is damaged or truncated, has samples
// other than 8 bits, is larger than largestPicturePixels, or when loading it
// for the viewer would need more memory than the process may take (see
// memoryAvailableBytes): its pixel buffer, 4 bytes a pixel, beside the larger
// of libpng's row buffers and the texture step's work (8 bytes a pixel and
// 3 MB). Both bounds are tested right after the header is read. On failure
// the record may already hold the width and height from the file's header
// and a pixel buffer; the caller releases it with freeImage, as after
// success.
bool loadPngImage(const char *path, RgbaImage *image);
