// Draws velmo's sample picture, the test card of test_card.h as it is.
#include "tools/test_card.h"

#include <png.h>

#include <cstdio>

// Draws the test card in memory and writes it as an RGBA PNG to the path given; the exit status is
// 2 for a wrong argument count and 1 for a failed write.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_picture OUTPUT.png\n");
        return 2;
    }
    Canvas canvas;
    drawTestCard(&canvas);
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = testCardWidth;
    image.height = testCardHeight;
    image.format = PNG_FORMAT_RGBA;
    // The stride counts components, four a pixel, with no padding between rows.
    if (!png_image_write_to_file(&image, argv[1], 0, canvas.pixels.data(), testCardWidth * 4,
                                 nullptr)) {
        std::fprintf(stderr, "make_sample_picture: cannot write %s: %s\n", argv[1], image.message);
        return 1;
    }
    return 0;
}
