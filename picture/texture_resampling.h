// Resampling an RGBA picture to the texture's size with GLU's box filter,
// byte for byte what gluScaleImage(GL_RGBA, w, h, GL_UNSIGNED_BYTE, pixels,
// outW, outH, GL_UNSIGNED_BYTE, out) gives (Mesa's GLU 9.0) under the
// default pixel-store modes, fed one row at a time, top row first, as a PNG
// decoder hands them out.
//
// The arithmetic, which must stay as it is to give GLU's bytes:
//   - each byte b counts as the 16-bit sample b * 257, as a float;
//   - along each side, conv = float(in) / float(out) and half = conv / 2 in
//     float; output sample n is centred at float(double(conv) * (n + 0.5));
//     its box is centre -+ half in float when the side shrinks, and
//     float(double(centre) -+ 0.5) otherwise;
//   - a box covers the cells from floor(low) while a cell's start is below
//     high; a cell's share is high - start or float(cell + 1) - start (the
//     first cell's start is low, the others' float(cell)); the cell indexes
//     wrap modulo the side, so a box that reaches past an edge takes
//     samples from the other edge;
//   - every weight is xShare * yShare in float; the four totals and the
//     area are float sums taken box row by box row, bottom row first (rows
//     in memory order, bottom row first), and within a row left to right:
//     not reordered, not split into partial sums, not fused into
//     multiply-adds (the file is built with -ffp-contract=off, and on 32-bit
//     x86 with SSE2 arithmetic, since x87's wider intermediates change bytes);
//   - each result is (double(total) + 0.5) / double(area), truncated to a
//     32-bit integer as the x86 instruction does (out of range: 0x80000000),
//     of which the low 16 bits are kept and shifted right by 8;
//   - an exact halving (in = 2 * out on both sides) instead averages each 2 x
//     2 block in integers: (a + b + c + d + 2) / 4, then >> 8.
//
// Memory: the rows the resampler keeps are those a box still needs after
// they arrive (a box's rows are summed bottom row first, but arrive top row
// first), at most one box's height of rows, plus running sums for the few
// boxes that wrap to the picture's other edge. It never holds the whole
// picture; resamplingPeakBytes says how much it does hold.
#pragma once

#include "picture/rgba_image.h"

#include <cstdint>

// The state of one resampling, from beginResampling to endResampling: the
// implementation's, behind this pointer.
struct Resampler;

// Prepares to resample a width x height RGBA picture to outWidth x outHeight
// into `out` (outWidth * outHeight * 4 bytes, owned by the caller, rows
// bottom row first as OpenGL wants a texture), exactly as gluScaleImage would
// from the picture stored bottom row first. `threads`: how many threads may
// work on it, the calling thread included (1 or less: the calling thread
// alone). No thread is started here: the first row whose work is worth
// splitting (a few hundred microseconds of it, as a row of a million pixels
// magnified to 512 rows is) starts them, once, on the thread that feeds the
// rows; threads that cannot be started leave the work to those that could,
// down to the calling thread alone. Every buffer is allocated here: feeding
// rows allocates nothing but those threads.
// Null for a side that is not positive, or when memory cannot be had (then
// nothing is left allocated).
Resampler *beginResampling(int32_t width, int32_t height, int32_t outWidth,
                           int32_t outHeight, unsigned char *out, int threads);

// The picture's next row, top row first (the order a PNG file stores rows in
// and libpng decodes them): width * 4 RGBA bytes, read during the call only.
// Output rows are written to `out` as soon as their last row has come.
// False for a null resampler, or when every row has already come.
bool resampleRow(Resampler *r, const unsigned char *row);

// Whether `out` is complete: every row has come and every output row is
// written. False if rows are missing (then only the rows that could be made
// are written).
bool resamplingComplete(const Resampler *r);

// Stops its threads and releases the resampler and everything it holds,
// midway through the rows too; null is harmless.
void endResampling(Resampler *r);

// The memory beginResampling allocates for these sizes, the record
// included, all of it until endResampling: for a memory budget; 0 when beginResampling would refuse the sizes.
// Threads' own stacks are not counted.
uint64_t resamplingPeakBytes(int32_t width, int32_t height, int32_t outWidth,
                             int32_t outHeight);

// Resamples a whole picture (its rows bottom row first) into `out`, as
// gluScaleImage would, through the same row path. False when the picture
// has no pixels or a side is not positive, or memory cannot be had.
bool resampleImage(const RgbaImage *image, int32_t outWidth, int32_t outHeight,
                   unsigned char *out, int threads);
