// The start-up benchmark's picture floor: the least a program can do to get
// a picture ready for the cube. Once an OpenGL context is current (GLU's
// resampler needs one), it decodes the picture with libpng's own RGBA
// expansion and resamples it to 512 x 512 with gluScaleImage, timing just
// that work. Prints "seconds S peak_kb K" on success.
#include "platform/window_layer.h"
#include "tests/support/processes.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture_work_floor PICTURE.png\n");
        return 2;
    }
    winInitDisplayMode(WIN_RGBA | WIN_SINGLE | WIN_DEPTH16);
    winInitPosition(0, 0, 640, 480);
    if (!winOpenWindow("picture work floor"))
        return 1;

    const auto start = std::chrono::steady_clock::now();
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, argv[1]))
        return 1;
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // Bottom row first, as a texture wants it.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), -int(image.width) * 4, nullptr))
        return 1;
    std::vector<unsigned char> scaled(512 * 512 * 4);
    if (gluScaleImage(GL_RGBA, int(image.width), int(image.height), GL_UNSIGNED_BYTE,
                      pixels.data(), 512, 512, GL_UNSIGNED_BYTE, scaled.data()) != 0)
        return 1;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seconds %.6f peak_kb %lld\n", seconds,
                procKilobytes("/proc/self/status", "VmHWM"));
    return 0;
}
