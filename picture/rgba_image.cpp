#include "picture/rgba_image.h"

#include <cstdint>
#include <cstdlib>

void initImage(RgbaImage *image)
{
    if (!image)
        return;
    image->pixels = nullptr;
    image->width = 0;
    image->height = 0;
    image->channels = 3;
}

bool allocImagePixels(RgbaImage *image)
{
    if (!image)
        return false;
    freeImage(image);
    if (image->width <= 0 || image->height <= 0)
        return false;
    const size_t width = size_t(image->width), height = size_t(image->height);
    if (width > SIZE_MAX / 4 / height)
        return false;
    image->pixels = static_cast<unsigned char *>(std::calloc(width * height, 4));
    return image->pixels != nullptr;
}

void freeImage(RgbaImage *image)
{
    if (!image)
        return;
    std::free(image->pixels);
    image->pixels = nullptr;
}
