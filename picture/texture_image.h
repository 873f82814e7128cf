// Making the picture into the cube's texels: decoding and resampling, which
// need no OpenGL context and may run on any thread. Defining them as the
// texture's image is scene/texture_upload.h.
#pragma once

#include "picture/png_decoding.h"

#include <cstddef>
#include <cstdint>

// The texture is textureSide x textureSide RGBA bytes, bottom row first.
const int textureSide = 512;
const size_t textureBytes = size_t(textureSide) * textureSide * 4;

// The most pixels a picture made into the texture may have, one fewer
// than 2^28: the bound on the time a load takes (see DecodeBudget).
const uint64_t textureLargestPixels = (uint64_t(1) << 28) - 1;

// The texture image the picture becomes.
struct TextureImage {
    unsigned char *texels;   // textureBytes, zero-filled at allocation; owned
};

// What the decoder said about a picture it could not use (libpng's own
// lines, as its default handlers would have printed them) and why it could
// not (see PngMessages), for the main thread to print before "Error".
typedef PngMessages TextureMessages;

// Allocates the zero-filled texels of an empty TextureImage; false, with
// nothing held, when they cannot be had. Release with freeTextureImage.
bool allocTextureImage(TextureImage *image);

// Releases what the image holds; accepts one that allocTextureImage failed
// to prepare, and one already released.
void freeTextureImage(TextureImage *image);

// On any thread, with no OpenGL context: makes the texture image from the
// PNG picture at `path` (a file, or standard input for "-": see
// openPictureFile). The rows go from the decoder straight to the resampler
// as they are decoded, so a picture stored without interlacing is never
// held whole; the texels become byte for byte what gluScaleImage would make
// of the picture. Decodes under textureDecodeBudget. `image` comes from
// allocTextureImage. False when the picture cannot be used; `messages`
// then holds what libpng said and, always, the reason (the file layer's
// words for a file that cannot be opened, the decoder's otherwise), and the
// texels may hold part of a picture.
bool makeTextureImage(const char *path, TextureImage *image, TextureMessages *messages);

// What a texture step may take, fixed by its caller instead of asked of the
// system when it starts: its budget (see textureDecodeBudget) and how many
// processors it may use (processorsAvailable).
struct TexturePlan {
    DecodeBudget budget;
    int processors;
};

// As makeTextureImage, from `file`, open for binary reading at its first
// byte, which is left open; under `plan`, or, where it is null, under what
// the system says now (textureDecodeBudget, processorsAvailable).
bool makeTextureImageOf(FILE *file, const TexturePlan *plan, TextureImage *image,
                        TextureMessages *messages);

// On standard error, for the picture at `path` that cannot be used: what
// libpng said, then "velmo: PATH: REASON\n" (PATH as given, "-" for
// standard input; the line is left out without a reason), then "Error\n".
void reportUnusablePicture(const char *path, const TextureMessages *messages);

// What loading a picture for the texture may take: fewer than 2^28 pixels
// (the bound on the time it takes: see DecodeBudget), and at its peak no
// more memory than the process may still take (memoryAvailableBytes): the
// decoder's buffers beside the resampler's rows. makeTextureImage decodes
// under it.
DecodeBudget textureDecodeBudget(void);
