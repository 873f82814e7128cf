// Decodes one file with loadPngImage, under the budget the texture step
// decodes under, and says what came of it, so that a test can decode in a
// process of its own and measure what that process took: "decoded W H" (exit status 0) or "refused W H" (status 1), W and H
// being what the record holds afterwards.
#include "picture/texture_upload.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: decode_probe FILE\n");
        return 2;
    }
    RgbaImage image;
    initImage(&image);
    const DecodeBudget budget = textureDecodeBudget();
    const bool decoded = loadPngImage(argv[1], &image, &budget);
    std::printf("%s %d %d\n", decoded ? "decoded" : "refused", int(image.width), int(image.height));
    freeImage(&image);
    return decoded ? 0 : 1;
}
