// A decoded picture: every pixel as four 8-bit samples, red, green, blue,
// alpha, whatever the layout of the file it came from.
#pragma once

#include <cstdint>

struct RgbaImage {
    // width * height * 4 bytes, owned by the record; null when no buffer is
    // held. Pixels of a row run left to right with no gap, rows follow one
    // another with no padding, and the first row in memory is the picture's
    // bottom row.
    unsigned char *pixels;
    int32_t width;      // pixels per row
    int32_t height;     // number of rows
    int32_t channels;   // samples per pixel in the source file: 1 (grey or a
                        // palette index), 2 (grey, alpha), 3 (RGB), 4 (RGBA)
};

// Makes a fresh record: no pixels, 0 x 0, 3 channels. Releases nothing.
// Does nothing for a null record.
void initImage(RgbaImage *image);

// Releases the buffer the record holds, then allocates width * height * 4
// zero bytes for it. False, with `pixels` null, when width or height is not
// positive, when the byte count cannot be represented, or when the memory
// cannot be had, and for a null record.
bool allocImagePixels(RgbaImage *image);

// Releases the record's buffer, if any, and nulls `pixels`; width, height and
// channels keep their values. Harmless on a null record or twice in a row.
void freeImage(RgbaImage *image);
