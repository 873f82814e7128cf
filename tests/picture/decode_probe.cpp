// Decodes one file as the viewer would, and says what came of it, so that a
// test can decode in a process of its own and measure what that process
// took: "decoded W H" (exit status 0) or "refused W H" (status 1), W and H
// being the picture's size from its header (0 0 when no header was read).
//
//   decode_probe FILE            the texture step: makeTextureImage into the
//                                texels of allocTextureImage, under
//                                textureDecodeBudget, as the viewer's worker
//                                does
//   decode_probe --record FILE   with loadPngImage into a record, under the
//                                same budget
//   decode_probe --rows FILE     with decodePngRows under the same budget,
//                                each row looked at and dropped, nothing
//                                held beside the decoder
//   decode_probe --texels OUT FILE  the texture step, its texels then
//                                written to OUT (512 x 512 x 4 bytes), so
//                                that builds for different systems can be
//                                compared byte for byte
#include "picture/texture_image.h"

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

// `messages` null: libpng's lines go to standard error.
bool decodeRows(const char *path, const DecodeBudget *budget, RowCount *count,
                PngMessages *messages)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    const PngRowSink sink = {count, noteSize, beginRows, lookAtRow};
    const bool decoded =
        decodePngRows(file, budget, &sink, messages) && count->rows == count->height;
    std::fclose(file);
    return decoded;
}

// The size in the file's header as the decoder reads it, or 0 0: a decode
// that a budget of nothing ends right after the header, before any pixel
// or row buffer exists. What libpng says then is left unsaid: the texture
// step says it.
void readHeaderSize(const char *path, int32_t *width, int32_t *height)
{
    const DecodeBudget nothing = {0, 0};
    RowCount count = {0, 0, 0, 0};
    PngMessages unsaid;
    decodeRows(path, &nothing, &count, &unsaid);
    *width = count.width;
    *height = count.height;
}

// The texture step; its texels go to `texelsPath` unless it is null.
bool makeTexture(const char *path, const char *texelsPath)
{
    TextureImage texture;
    if (!allocTextureImage(&texture))
        return false;
    TextureMessages messages;
    bool made = makeTextureImage(path, &texture, &messages);
    std::fputs(messages.text, stderr);
    if (made && texelsPath) {
        FILE *out = std::fopen(texelsPath, "wb");
        made = out && std::fwrite(texture.texels, 1, textureBytes, out) == textureBytes;
        if (out && std::fclose(out) != 0)
            made = false;
    }
    freeTextureImage(&texture);
    return made;
}

} // namespace

int main(int argc, char **argv)
{
    const char *mode = argc >= 3 ? argv[1] : "";
    const bool record = argc == 3 && std::strcmp(mode, "--record") == 0;
    const bool rows = argc == 3 && std::strcmp(mode, "--rows") == 0;
    const char *texelsPath = argc == 4 && std::strcmp(mode, "--texels") == 0 ? argv[2] : nullptr;
    if (argc != 2 && !record && !rows && !texelsPath) {
        std::fprintf(stderr, "usage: decode_probe [--record | --rows | --texels OUT] FILE\n");
        return 2;
    }
    const char *path = argv[argc - 1];
    const DecodeBudget budget = textureDecodeBudget();
    bool decoded;
    int32_t width = 0, height = 0;
    if (rows) {
        RowCount count = {0, 0, 0, 0};
        decoded = decodeRows(path, &budget, &count, nullptr);
        width = count.width;
        height = count.height;
    } else if (record) {
        RgbaImage image;
        initImage(&image);
        decoded = loadPngImage(path, &image, &budget);
        width = image.width;
        height = image.height;
        freeImage(&image);
    } else {
        readHeaderSize(path, &width, &height);
        decoded = makeTexture(path, texelsPath);
    }
    std::printf("%s %d %d\n", decoded ? "decoded" : "refused", int(width), int(height));
    return decoded ? 0 : 1;
}
