// Writes the decoder tests' fixtures into a folder, as the fuzzer's seeds:
// every layout PNG allows, and a few damaged files.
#include "tests/picture/png_fixtures.h"

#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_seed_corpus FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    mkdir(folder.c_str(), 0755);
    int written = 0;
    for (PngFixture f : everyPngLayout()) {
        f.withTransparency = f.bitDepth == 8 && f.colourType != PNG_COLOR_TYPE_GRAY_ALPHA &&
                             f.colourType != PNG_COLOR_TYPE_RGB_ALPHA;
        std::string name = folder + "/type" + std::to_string(f.colourType) + "-" +
                           std::to_string(f.bitDepth) + (f.interlaced ? "-adam7" : "") + ".png";
        if (!writeBytes(name, writeFixture(f)))
            return 1;
        ++written;
    }
    Bytes truncated = writeFixture(fixtureOf(PNG_COLOR_TYPE_RGB, 8, false));
    truncated.resize(truncated.size() / 2);
    if (!writeBytes(folder + "/truncated.png", truncated))
        return 1;
    std::printf("%d seeds in %s\n", written + 1, folder.c_str());
    return 0;
}
