// Making the picture into the cube's texture: the work that needs no OpenGL
// context, which may run on any thread, and what the main thread then does
// with the context current.
#pragma once

#include "picture/png_decoding.h"
#include "picture/rgba_image.h"

#include <cstddef>

// The texture is textureSide x textureSide RGBA bytes, bottom row first.
const int textureSide = 512;
const size_t textureBytes = size_t(textureSide) * textureSide * 4;

// The picture on its way to the texture: the decoded picture, held until it
// is resampled, and the texture image it becomes.
struct TextureImage {
    unsigned char *texels;   // textureBytes, zero-filled at allocation; owned
    RgbaImage picture;       // the decoded picture, while it waits for resampling
    bool resampled;          // texels hold the resampled picture
};

// What the decoder said about a picture it could not use, for the main
// thread to print before "Error". libpng's default handlers still print
// their lines themselves, from whichever thread decodes, as they meet them;
// `text` stays empty until the decoder can keep them instead.
struct TextureMessages {
    char text[1024];
};

// Allocates the zero-filled texels of an empty TextureImage; false, with
// nothing held, when they cannot be had. Release with freeTextureImage.
bool allocTextureImage(TextureImage *image);

// Releases what the image holds; accepts one that allocTextureImage failed
// to prepare, and one already released.
void freeTextureImage(TextureImage *image);

// On any thread, with no OpenGL context: makes as much of the texture image
// from the PNG file at `path` as can be made without one. That is the
// decoding, into image->picture, under textureDecodeBudget: gluScaleImage
// reads the context's pixel-store state, so resampling with GLU waits for
// defineTextureImage. `image` comes from allocTextureImage. False when the
// picture cannot be used; `messages` then holds what the decoder said.
bool makeTextureImage(const char *path, TextureImage *image, TextureMessages *messages);

// On the main thread, with the context current: resamples the picture to
// textureSide x textureSide with GLU (unless makeTextureImage has), defines
// it as level 0 of the currently bound 2D texture, as GL_RGBA bytes, and
// releases the picture. False, with no texture image defined, when GLU fails
// to resample it (for want of memory for its working copy, say): the picture
// is then as unusable as one that does not decode. Prints nothing. The
// caller still releases `image`.
bool defineTextureImage(TextureImage *image);

// Both steps at once, on the main thread with a current context: decodes the
// PNG file at `path`, resamples it to 512 x 512 and defines it as level 0 of
// the currently bound 2D texture. When the picture cannot be used (missing,
// not a decodable 8-bit PNG, too large for GLU, or GLU fails to resample it)
// it writes "Error\n" on standard error, defines no texture image and
// returns false. Returns false without a word if the 1 MB scratch buffer
// cannot be had. Everything it allocates is released before it returns.
bool loadTexture(const char *path);

// What loading a picture for the texture may take: fewer than 2^28 pixels,
// the most GLU can resample, and at its peak no more memory than the process
// may still take (memoryAvailableBytes): the decoder's buffers and the
// record's pixels beside GLU's working copies and the texture image.
// makeTextureImage decodes under it.
DecodeBudget textureDecodeBudget(void);
