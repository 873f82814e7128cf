/*
 * Makes the picture's texels in memory and hands them to the bound OpenGL texture.
 */
#include "scene/texture_upload.h"

#include <GL/gl.h>

#include <cstdio>

void defineTextureImage(const TextureImage *image)
{
    // The resampler writes the texture's rows bottom row first, as OpenGL
    // expects of a texture image.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureSide, textureSide, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image->texels);
}

bool loadTexture(const char *path)
{
    TextureImage image;
    TextureMessages messages;
    if (!allocTextureImage(&image)) {
        // makeTextureImage has not run to fill the messages, so they are cleared before the reason
        // is set.
        clearPngMessages(&messages);
        std::snprintf(messages.reason, sizeof messages.reason,
                      "not enough memory for the texture");
        reportUnusablePicture(path, &messages);
        return false;
    }
    const bool usable = makeTextureImage(path, &image, &messages);
    if (usable)
        defineTextureImage(&image);
    else
        reportUnusablePicture(path, &messages);
    // glTexImage2D has copied the texels once it returns, so they can go on either path.
    freeTextureImage(&image);
    return usable;
}
