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

bool allocTextureImage(TextureImage *image)
{
    image->texels = static_cast<unsigned char *>(std::calloc(textureBytes, 1));
    initImage(&image->picture);
    image->resampled = false;
    return image->texels != nullptr;
}

void freeTextureImage(TextureImage *image)
{
    std::free(image->texels);
    image->texels = nullptr;
    freeImage(&image->picture);
    image->resampled = false;
}

bool makeTextureImage(const char *path, TextureImage *image, TextureMessages *messages)
{
    messages->text[0] = '\0';
    const DecodeBudget budget = textureDecodeBudget();
    return loadPngImage(path, &image->picture, &budget);
}

bool defineTextureImage(TextureImage *image)
{
    // The picture's rows are bottom-up, so the texels' are too, as OpenGL
    // expects of a texture image. Always resampled, even at 512 x 512.
    if (!image->resampled) {
        const RgbaImage &picture = image->picture;
        image->resampled = gluScaleImage(GL_RGBA, picture.width, picture.height,
                                         GL_UNSIGNED_BYTE, picture.pixels, textureSide,
                                         textureSide, GL_UNSIGNED_BYTE, image->texels) == 0;
        freeImage(&image->picture);
        if (!image->resampled)
            return false;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureSide, textureSide, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image->texels);
    return true;
}

bool loadTexture(const char *path)
{
    TextureImage image;
    if (!allocTextureImage(&image)) {
        freeTextureImage(&image);
        return false;
    }
    TextureMessages messages;
    const bool usable = makeTextureImage(path, &image, &messages) && defineTextureImage(&image);
    if (!usable) {
        std::fputs(messages.text, stderr);
        std::fputs("Error\n", stderr);
    }
    freeTextureImage(&image);
    return usable;
}
