// Draws velmo's icons from its test card (test_card.h): the card scaled
// down whole, its shape kept, in the middle of a square whose bands above
// and below it are transparent.
//
//   make_icons FOLDER
//
// writes FOLDER/hicolor/NxN/apps/velmo.png for each size of the freedesktop
// icon theme that the desktop entry uses, and FOLDER/velmo.ico, the Windows
// icon: the same pictures, each stored as PNG (which Windows reads in icons
// since Vista). Each pixel is the average of the card's pixels under it,
// their colours weighted by their alpha, so that transparent pixels lend no
// colour to the edges of what shows.
#include "tools/test_card.h"

#include <png.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const int sizes[] = {16, 32, 48, 64, 128, 256};

// The card scaled into a `size` x `size` square.
std::vector<Rgba> drawIcon(const Canvas &card, int size)
{
    std::vector<Rgba> icon(size_t(size) * size, Rgba{0, 0, 0, 0});
    const int shown = (size * testCardHeight + testCardWidth / 2) / testCardWidth;
    const int top = (size - shown) / 2;
    for (int y = 0; y < shown; ++y) {
        const int y0 = y * testCardHeight / shown, y1 = (y + 1) * testCardHeight / shown;
        for (int x = 0; x < size; ++x) {
            const int x0 = x * testCardWidth / size, x1 = (x + 1) * testCardWidth / size;
            uint64_t r = 0, g = 0, b = 0, a = 0, count = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const Rgba &p = card.pixels[size_t(sy) * testCardWidth + size_t(sx)];
                    r += uint64_t(p.r) * p.a;
                    g += uint64_t(p.g) * p.a;
                    b += uint64_t(p.b) * p.a;
                    a += p.a;
                    ++count;
                }
            Rgba &out = icon[size_t(top + y) * size + size_t(x)];
            if (a > 0)
                out = Rgba{uint8_t((r + a / 2) / a), uint8_t((g + a / 2) / a),
                           uint8_t((b + a / 2) / a), uint8_t((a + count / 2) / count)};
        }
    }
    return icon;
}

// The icon as a PNG file's bytes; empty if libpng cannot write it.
std::vector<unsigned char> encodePng(const std::vector<Rgba> &icon, int size)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size);
    image.height = png_uint_32(size);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t length = 0;
    if (!png_image_write_to_memory(&image, nullptr, &length, 0, icon.data(), size * 4, nullptr))
        return {};
    std::vector<unsigned char> bytes(length);
    if (!png_image_write_to_memory(&image, bytes.data(), &length, 0, icon.data(), size * 4,
                                   nullptr))
        return {};
    bytes.resize(length);
    return bytes;
}

bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "make_icons: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "make_icons: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Makes every folder of `path` that is missing.
bool makeFolders(const std::string &path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "make_icons: cannot make %s: %s\n", folder.c_str(),
                         std::strerror(errno));
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

void put16(std::vector<unsigned char> *out, unsigned value)
{
    out->push_back(value & 0xff);
    out->push_back(value >> 8 & 0xff);
}

void put32(std::vector<unsigned char> *out, size_t value)
{
    put16(out, unsigned(value & 0xffff));
    put16(out, unsigned(value >> 16 & 0xffff));
}

// An ICO file of the PNG pictures: its header, one directory entry each
// (a size of 256 is written 0), then the pictures.
std::vector<unsigned char> icoFile(const std::vector<std::vector<unsigned char>> &pngs)
{
    std::vector<unsigned char> ico;
    put16(&ico, 0);
    put16(&ico, 1);
    put16(&ico, unsigned(pngs.size()));
    size_t offset = 6 + 16 * pngs.size();
    for (size_t i = 0; i < pngs.size(); ++i) {
        const int size = sizes[i];
        ico.push_back(size >= 256 ? 0 : (unsigned char)size);
        ico.push_back(size >= 256 ? 0 : (unsigned char)size);
        ico.push_back(0);    // no palette
        ico.push_back(0);
        put16(&ico, 1);      // colour planes
        put16(&ico, 32);     // bits a pixel
        put32(&ico, pngs[i].size());
        put32(&ico, offset);
        offset += pngs[i].size();
    }
    for (const std::vector<unsigned char> &png : pngs)
        ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    Canvas card;
    drawTestCard(&card);
    std::vector<std::vector<unsigned char>> pngs;
    for (int size : sizes) {
        std::vector<unsigned char> png = encodePng(drawIcon(card, size), size);
        if (png.empty()) {
            std::fprintf(stderr, "make_icons: libpng cannot encode the %d pixel icon\n", size);
            return 1;
        }
        const std::string apps =
            folder + "/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
        if (!makeFolders(apps) || !writeFile(apps + "/velmo.png", png))
            return 1;
        pngs.push_back(png);
    }
    return writeFile(folder + "/velmo.ico", icoFile(pngs)) ? 0 : 1;
}
