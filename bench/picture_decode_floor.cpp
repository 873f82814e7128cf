// The start-up benchmark's decode floor: the least a program must do to
// have a picture's pixels at all. It decodes the PNG file row by row with
// libpng's own expansion to RGBA, holding one row, and keeps nothing.
// Prints "peak_kb K" on success.
#include "tests/support/processes.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

bool decodeRows(png_structp png, png_infop info, FILE *file)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_init_io(png, file);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    if (passes != 1)
        return false;   // the floor is for pictures read a row at a time
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, row.data(), nullptr);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: picture_decode_floor PICTURE.png\n");
        return 2;
    }
    FILE *file = std::fopen(argv[1], "rb");
    if (!file)
        return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool decoded = info && decodeRows(png, info, file);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    if (!decoded)
        return 1;
    std::printf("peak_kb %lld\n", procKilobytes("/proc/self/status", "VmHWM"));
    return 0;
}
