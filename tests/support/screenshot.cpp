#include "tests/support/screenshot.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

Rgb pixelAt(const Screenshot &shot, int x, int y)
{
    const uint8_t *p = &shot.rgb[(size_t(y) * size_t(shot.width) + size_t(x)) * 3];
    return {p[0], p[1], p[2]};
}

bool colourNear(Rgb seen, Rgb expected, int tolerance)
{
    return std::abs(seen.r - expected.r) <= tolerance &&
           std::abs(seen.g - expected.g) <= tolerance &&
           std::abs(seen.b - expected.b) <= tolerance;
}

std::string describeColour(Rgb colour)
{
    char text[48];
    std::snprintf(text, sizeof text, "(%d, %d, %d)", colour.r, colour.g, colour.b);
    return text;
}

long differingPixels(const Screenshot &a, const Screenshot &b)
{
    if (a.width != b.width || a.height != b.height)
        return long(a.width) * a.height;
    long differing = 0;
    for (size_t i = 0; i < a.rgb.size(); i += 3)
        differing += a.rgb[i] != b.rgb[i] || a.rgb[i + 1] != b.rgb[i + 1] ||
                     a.rgb[i + 2] != b.rgb[i + 2];
    return differing;
}

bool writeScreenshotPng(const Screenshot &shot, const std::string &path)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(shot.width);
    image.height = png_uint_32(shot.height);
    image.format = PNG_FORMAT_RGB;
    bool written = png_image_write_to_stdio(&image, file, 0, shot.rgb.data(),
                                            shot.width * 3, nullptr) != 0;
    std::fclose(file);
    return written;
}

bool readReferencePicture(const std::string &path, ReferencePicture *picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    picture->width = int(image.width);
    picture->height = int(image.height);
    picture->rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

bool readScreenshotPng(const std::string &path, Screenshot *shot)
{
    ReferencePicture picture;
    if (!readReferencePicture(path, &picture))
        return false;
    shot->width = picture.width;
    shot->height = picture.height;
    shot->rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
    for (size_t i = 0, j = 0; i < shot->rgb.size(); i += 3, j += 4)
        std::copy_n(&picture.rgba[j], 3, &shot->rgb[i]);
    return true;
}
