// Defining the picture as the cube's texture.
#pragma once

#include "picture/png_decoding.h"

// Decodes the PNG file at `path`, resamples it with GLU to 512 x 512 and
// defines it as level 0 of the currently bound 2D texture, as GL_RGBA bytes.
// Needs a current OpenGL context. When the picture cannot be used (missing,
// not a decodable 8-bit PNG, too large for GLU, or GLU fails to resample it,
// for want of memory say) it writes "Error\n" on standard error, defines no
// texture image and returns false.
// Returns false without a word if the 1 MB scratch buffer cannot be had.
// Everything it allocates is released before it returns.
bool loadTexture(const char *path);

// What loading a picture for the texture may take: fewer than 2^28 pixels,
// the most GLU can resample, and at its peak no more memory than the process
// may still take (memoryAvailableBytes): the decoder's buffers and the
// record's pixels beside GLU's working copies and the texture image.
// loadTexture decodes under it.
DecodeBudget textureDecodeBudget(void);
