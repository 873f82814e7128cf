#include "bench/photo_png.h"

#include <png.h>

#include <csetjmp>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// Only libpng calls after setjmp: the rows belong to the caller.
bool writeInterlacedRows(png_structp png, png_infop info, int width, int height,
                         bool withAlpha, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool writeInterlaced(const std::string &path, int width, int height, bool withAlpha,
                     std::vector<unsigned char> *pixels)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const size_t rowBytes = size_t(width) * (withAlpha ? 4 : 3);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = pixels->data() + y * rowBytes;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info) {
        png_init_io(png, file);
        written = writeInterlacedRows(png, info, width, height, withAlpha, rows.data());
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::fclose(file) == 0 && written;
}

} // namespace

bool writePhotoPng(const std::string &path, int width, int height, bool withAlpha,
                   bool interlaced)
{
    const int channels = withAlpha ? 4 : 3;
    std::vector<unsigned char> pixels(size_t(width) * size_t(height) * size_t(channels));
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char *p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels)];
            const double u = double(x) / width, v = double(y) / height;
            const double shade[4] = {
                0.5 + 0.4 * std::sin(6.0 * u + 2.0 * v),
                0.5 + 0.4 * std::sin(4.0 * v - 3.0 * u + 1.0),
                0.5 + 0.4 * std::cos(5.0 * u * v + 0.5),
                0.75 + 0.25 * std::sin(9.0 * u),
            };
            for (int c = 0; c < channels; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const int grain = int(noise >> 29) - 4;   // -4 .. 3
                const int value = int(shade[c] * 255.0) + grain;
                p[c] = (unsigned char)(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    if (interlaced)
        return writeInterlaced(path, width, height, withAlpha, &pixels);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(),
                                   width * channels, nullptr) != 0;
}
