#include "picture/texture_upload.h"

#include "picture/png_decoding.h"
#include "picture/rgba_image.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

const int textureSide = 512;

// gluScaleImage sizes its working copy of the picture, two bytes a sample,
// in a signed int. From 2^28 RGBA pixels on that overflows: GLU then either
// reports out-of-memory or allocates a wrapped-around small buffer and
// writes past it.
bool gluCanScale(int32_t width, int32_t height)
{
    const int64_t workingBytes = int64_t(width) * int64_t(height) * 4 * 2;
    return workingBytes <= INT_MAX;
}

} // namespace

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
    const bool usable = loadPngImage(path, &image) && gluCanScale(image.width, image.height) &&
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
