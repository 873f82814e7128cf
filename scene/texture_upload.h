// Defining the picture's texels (picture/texture_image.h) as the cube's
// texture image, on the main thread with the context current.
#pragma once

#include "picture/texture_image.h"

// On the main thread, with the context current: defines the texels as level
// 0 of the currently bound 2D texture, textureSide x textureSide GL_RGBA
// bytes. The caller still releases `image`.
void defineTextureImage(const TextureImage *image);

// Both steps at once, on the main thread with a current context: makes the
// texture image of the PNG picture at `path` and defines it. When the
// picture cannot be used, or the 1 MB of texels cannot be had, it reports
// so (reportUnusablePicture), defines no texture image and returns false.
// Everything it allocates is released before it returns.
bool loadTexture(const char *path);
