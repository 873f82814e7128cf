// Decodes one file under the budget the texture step decodes under, and says
// what came of it, so that a test can decode in a process of its own and
// measure what that process took: "decoded W H" (exit status 0) or
// "refused W H" (status 1), W and H being the picture's size from its header
// (0 0 when no header was read).
//
//   decode_probe FILE          with loadPngImage, into a record
//   decode_probe --rows FILE   with decodePngRows, each row looked at and
//                              dropped, nothing counted beside the decoder
#include "picture/texture_upload.h"

#include <cstdio>
#include <cstring>

namespace {

struct RowCount {
    int32_t width, height, rows;
    unsigned sum;
};

uint64_t noteSize(void *context, int32_t width, int32_t height)
{
    RowCount *count = static_cast<RowCount *>(context);
    count->width = width;
    count->height = height;
    return 0;
}

bool beginRows(void *, int32_t, int32_t, int32_t)
{
    return true;
}

bool lookAtRow(void *context, const unsigned char *rgba)
{
    RowCount *count = static_cast<RowCount *>(context);
    for (int32_t x = 0; x < count->width * 4; ++x)
        count->sum += rgba[x];
    ++count->rows;
    return true;
}

bool decodeRows(const char *path, const DecodeBudget *budget, int32_t *width, int32_t *height)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    RowCount count = {0, 0, 0, 0};
    const PngRowSink sink = {&count, noteSize, beginRows, lookAtRow};
    const bool decoded = decodePngRows(file, budget, &sink, nullptr) && count.rows == count.height;
    std::fclose(file);
    *width = count.width;
    *height = count.height;
    return decoded;
}

} // namespace

int main(int argc, char **argv)
{
    const bool rows = argc == 3 && std::strcmp(argv[1], "--rows") == 0;
    if (argc != 2 && !rows) {
        std::fprintf(stderr, "usage: decode_probe [--rows] FILE\n");
        return 2;
    }
    DecodeBudget budget = textureDecodeBudget();
    bool decoded;
    int32_t width = 0, height = 0;
    if (rows) {
        budget.otherBytesPerPixel = 0;
        budget.otherBytes = 0;
        decoded = decodeRows(argv[2], &budget, &width, &height);
    } else {
        RgbaImage image;
        initImage(&image);
        decoded = loadPngImage(argv[1], &image, &budget);
        width = image.width;
        height = image.height;
        freeImage(&image);
    }
    std::printf("%s %d %d\n", decoded ? "decoded" : "refused", int(width), int(height));
    return decoded ? 0 : 1;
}
