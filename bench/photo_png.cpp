#include "bench/photo_png.h"

#include <png.h>

#include <cmath>
#include <cstdint>
#include <vector>

bool writePhotoPng(const std::string &path, int width, int height, bool withAlpha)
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
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = withAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(),
                                   width * channels, nullptr) != 0;
}
