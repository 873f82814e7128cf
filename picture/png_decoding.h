// Decoding a PNG file into an RgbaImage.
//
// Accepted: 8-bit samples of every colour type (grey, RGB, palette, grey with
// alpha, RGB with alpha), interlaced or not. Every pixel is expanded to red,
// green, blue, alpha; rows are stored bottom row first. Transparency chunks,
// gamma and colour-space information are not applied, so a file without an
// alpha channel always decodes opaque. Palette indexes past the palette's
// end decode as opaque black.
//
// Nothing is printed here; libpng's own handlers report its errors and
// warnings on standard error.
#pragma once

#include "picture/rgba_image.h"

// True if the file at `path` can be opened and starts with the eight bytes
// of the PNG signature.
bool isPngFile(const char *path);

// Fills `image`, a record prepared with initImage, from the PNG file at
// `path`. False when the file cannot be opened, is not a PNG file, is damaged
// or truncated, has samples other than 8 bits, or would need more memory to
// decode than the machine has. On failure the record may already hold the
// width and height from the file's header and a pixel buffer; the caller
// releases it with freeImage, as after success.
bool loadPngImage(const char *path, RgbaImage *image);
