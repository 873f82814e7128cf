#include "picture/texture_upload.h"

#include "picture/png_decoding.h"
#include "picture/rgba_image.h"
#include "platform/system_memory.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const int textureSide = 512;

} // namespace

DecodeBudget textureDecodeBudget(void)
{
    DecodeBudget budget;
    // gluScaleImage sizes its working copy of the picture, two bytes a
    // sample, in a signed int; from 2^28 RGBA pixels on that overflows, and
    // GLU then either fails or writes past a wrapped-around small buffer.
    budget.largestPixels = uint64_t(INT_MAX) / (4 * 2);
    budget.availableBytes = memoryAvailableBytes();
    // Beside the picture the decoder fills (4 bytes a pixel, counted as what
    // loadPngImage's record holds): GLU's working copy of it (8 bytes a
    // pixel) and of its 512 x 512 result, and the scratch buffer for the
    // texture.
    budget.otherBytesPerPixel = 4 * 2;
    budget.otherBytes = uint64_t(textureSide) * textureSide * 4 * 2 +
                        uint64_t(textureSide) * textureSide * 4;
    return budget;
}

bool loadTexture(const char *path)
{
    unsigned char *scratch = static_cast<unsigned char *>(
        std::calloc(size_t(textureSide) * textureSide * 4, 1));
    if (!scratch)
        return false;

    // The picture's rows are bottom-up, so the scratch buffer's are too, as
    // OpenGL expects of a texture image. Always resampled, even at 512 x 512.
    // GLU fails when it cannot allocate its working copies; the picture is
    // then as unusable as one that does not decode.
    RgbaImage image;
    initImage(&image);
    const DecodeBudget budget = textureDecodeBudget();
    const bool usable = loadPngImage(path, &image, &budget) &&
                        gluScaleImage(GL_RGBA, image.width, image.height, GL_UNSIGNED_BYTE,
                                      image.pixels, textureSide, textureSide, GL_UNSIGNED_BYTE,
                                      scratch) == 0;
    if (usable)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureSide, textureSide, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, scratch);
    else
        std::fputs("Error\n", stderr);

    std::free(scratch);
    freeImage(&image);
    return usable;
}
