#include "tests/picture/png_fixtures.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void appendToBytes(png_structp png, png_bytep data, png_size_t length)
{
    Bytes *out = static_cast<Bytes *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// One row of the file as libpng takes it: packed below 8 bits, big-endian
// at 16.
Bytes fixtureRow(const PngFixture &f, int y)
{
    const int channels = samplesPerPixel(f.colourType);
    const size_t bits = size_t(f.width) * size_t(channels) * size_t(f.bitDepth);
    Bytes row((bits + 7) / 8, 0);
    for (int x = 0; x < f.width; ++x) {
        if (f.bitDepth == 8) {
            int samples[4];
            fixtureSamples(f, x, y, samples);
            for (int c = 0; c < channels; ++c)
                row[size_t(x * channels + c)] = (unsigned char)samples[c];
        } else if (f.bitDepth == 16) {
            for (int c = 0; c < channels; ++c) {
                unsigned value = unsigned(x * 4099 + y * 257 + c * 9001) & 0xffff;
                row[size_t((x * channels + c) * 2)] = (unsigned char)(value >> 8);
                row[size_t((x * channels + c) * 2 + 1)] = (unsigned char)value;
            }
        } else {
            unsigned value = unsigned(x + 3 * y) & ((1u << f.bitDepth) - 1);
            size_t bit = size_t(x) * size_t(f.bitDepth);
            row[bit / 8] |= (unsigned char)(value << (8 - f.bitDepth - bit % 8));
        }
    }
    return row;
}

uint32_t readBigEndian(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void putBigEndian(Bytes *out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back((unsigned char)(value >> shift));
}

// Only libpng calls after setjmp: the rows belong to the caller.
bool writeRows(png_structp png, png_infop info, const PngFixture &f, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(f.width), png_uint_32(f.height), f.bitDepth,
                 f.colourType, f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (int i = 0; i < f.paletteEntries; ++i) {
            int rgb[3];
            fixturePaletteEntry(i, rgb);
            palette[i] = {png_byte(rgb[0]), png_byte(rgb[1]), png_byte(rgb[2])};
        }
        png_set_PLTE(png, info, palette, f.paletteEntries);
        if (f.indexRange > f.paletteEntries)
            png_set_check_for_invalid_index(png, 0);   // the point of the fixture
    }
    if (f.withTransparency) {
        png_byte alphas[256];
        for (int i = 0; i < 256; ++i)
            alphas[i] = png_byte(i * 5);
        png_color_16 key = {0, 1, 2, 3, 1};
        if (f.colourType == PNG_COLOR_TYPE_PALETTE)
            png_set_tRNS(png, info, alphas, f.paletteEntries, nullptr);
        else
            png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    return true;
}

} // namespace

int samplesPerPixel(int colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
    }
}

PngFixture fixtureOf(int colourType, int bitDepth, bool interlaced)
{
    const int entries = colourType == PNG_COLOR_TYPE_PALETTE ? 1 << bitDepth : 0;
    return {13, 11, bitDepth, colourType, interlaced, false, entries, entries};
}

std::vector<PngFixture> everyPngLayout(void)
{
    const struct {
        int colourType;
        std::vector<int> depths;
    } layouts[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}},
        {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},
        {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    std::vector<PngFixture> all;
    for (const auto &layout : layouts)
        for (int depth : layout.depths)
            for (bool interlaced : {false, true})
                all.push_back(fixtureOf(layout.colourType, depth, interlaced));
    return all;
}

std::vector<PngFixture> decoderFixtures(void)
{
    std::vector<PngFixture> all = everyPngLayout();
    for (int type : {PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB}) {
        PngFixture f = fixtureOf(type, 8, false);
        f.withTransparency = true;
        all.push_back(f);
    }
    for (int type : {PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_PALETTE}) {
        for (int side : {1, 3}) {
            PngFixture f = fixtureOf(type, 8, true);
            f.width = side;
            f.height = side == 1 ? 1 : 2;
            all.push_back(f);
        }
    }
    PngFixture shortPalette = fixtureOf(PNG_COLOR_TYPE_PALETTE, 8, false);
    shortPalette.paletteEntries = 3;
    shortPalette.indexRange = 256;
    all.push_back(shortPalette);
    return all;
}

std::string fixtureName(const PngFixture &f)
{
    const char *type = f.colourType == PNG_COLOR_TYPE_GRAY         ? "grey"
                       : f.colourType == PNG_COLOR_TYPE_RGB        ? "rgb"
                       : f.colourType == PNG_COLOR_TYPE_PALETTE    ? "palette"
                       : f.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? "grey_alpha"
                                                                   : "rgba";
    return std::string(type) + "_" + std::to_string(f.bitDepth) + "bit" +
           (f.interlaced ? "_interlaced" : "") + (f.withTransparency ? "_trns" : "") + "_" +
           std::to_string(f.width) + "x" + std::to_string(f.height) +
           (f.colourType == PNG_COLOR_TYPE_PALETTE && f.indexRange > f.paletteEntries
                ? "_indexes_past_palette"
                : "");
}

void PrintTo(const PngFixture &f, std::ostream *out)
{
    *out << fixtureName(f);
}

void fixtureRgba(const PngFixture &f, int x, int y, int rgba[4])
{
    int s[4];
    fixtureSamples(f, x, y, s);
    switch (f.colourType) {
    case PNG_COLOR_TYPE_GRAY: rgba[0] = rgba[1] = rgba[2] = s[0]; rgba[3] = 255; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: rgba[0] = rgba[1] = rgba[2] = s[0]; rgba[3] = s[1]; break;
    case PNG_COLOR_TYPE_RGB: rgba[0] = s[0]; rgba[1] = s[1]; rgba[2] = s[2]; rgba[3] = 255; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: for (int c = 0; c < 4; ++c) rgba[c] = s[c]; break;
    case PNG_COLOR_TYPE_PALETTE:
        if (s[0] < f.paletteEntries) {
            fixturePaletteEntry(s[0], rgba);
        } else {
            rgba[0] = rgba[1] = rgba[2] = 0;   // past the palette: opaque black
        }
        rgba[3] = 255;
        break;
    }
}

void fixtureSamples(const PngFixture &f, int x, int y, int samples[4])
{
    if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
        samples[0] = (x * 7 + y * 13) % f.indexRange;
        return;
    }
    for (int c = 0; c < 4; ++c)
        samples[c] = (x * 19 + y * 41 + c * 67 + 5) & 0xff;
}

void fixturePaletteEntry(int index, int rgb[3])
{
    rgb[0] = (index * 37 + 11) & 0xff;
    rgb[1] = (index * 91 + 3) & 0xff;
    rgb[2] = 255 - index;
}

Bytes writeFixture(const PngFixture &fixture)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return out;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    png_set_write_fn(png, &out, appendToBytes, flushNothing);
    std::vector<Bytes> rows;
    std::vector<png_bytep> pointers;
    for (int y = 0; y < fixture.height; ++y)
        rows.push_back(fixtureRow(fixture, y));
    for (Bytes &row : rows)
        pointers.push_back(row.data());
    if (!writeRows(png, info, fixture, pointers.data()))
        out.clear();
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes assemblePng(const std::vector<RawChunk> &chunks)
{
    Bytes out = {137, 80, 78, 71, 13, 10, 26, 10};
    for (const RawChunk &chunk : chunks) {
        long start = long(out.size());
        putBigEndian(&out, uint32_t(chunk.data.size()));
        out.insert(out.end(), chunk.type.begin(), chunk.type.end());
        out.insert(out.end(), chunk.data.begin(), chunk.data.end());
        putBigEndian(&out, 0);
        fixChunkCrc(&out, start);
    }
    return out;
}

std::vector<RawChunk> chunksOf(const Bytes &png)
{
    std::vector<RawChunk> chunks;
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = readBigEndian(&png[at]);
        if (length > png.size() - at - 12)
            break;
        chunks.push_back({std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8),
                          Bytes(png.begin() + long(at) + 8, png.begin() + long(at + 8 + length))});
        at += 12 + length;
    }
    return chunks;
}

Bytes headerData(uint32_t width, uint32_t height, int bitDepth, int colourType, int interlace)
{
    Bytes data;
    putBigEndian(&data, width);
    putBigEndian(&data, height);
    data.push_back((unsigned char)bitDepth);
    data.push_back((unsigned char)colourType);
    data.push_back(0);
    data.push_back(0);
    data.push_back((unsigned char)interlace);
    return data;
}

Bytes compress(const Bytes &raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
        return Bytes();
    out.resize(size);
    return out;
}

long findChunk(const Bytes &png, const char *type)
{
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t length = readBigEndian(&png[at]);
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return long(at);
        at += 12 + size_t(length);
    }
    return -1;
}

void fixChunkCrc(Bytes *png, long offset)
{
    const size_t at = size_t(offset);
    const uint32_t length = readBigEndian(&(*png)[at]);
    uLong crc = crc32(0, &(*png)[at + 4], uInt(length + 4));
    for (int i = 0; i < 4; ++i)
        (*png)[at + 8 + length + size_t(i)] = (unsigned char)(crc >> (24 - 8 * i));
}

Bytes pngOfSamples(int width, int height, int colourType, const std::vector<int> &samples,
                   const std::vector<int> &palette)
{
    const size_t perRow = samples.size() / size_t(height);
    Bytes raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);   // no filter
        for (size_t i = 0; i < perRow; ++i)
            raw.push_back((unsigned char)samples[size_t(y) * perRow + i]);
    }
    std::vector<RawChunk> chunks = {{"IHDR", headerData(uint32_t(width), uint32_t(height), 8,
                                                        colourType, 0)}};
    if (!palette.empty()) {
        Bytes entries(palette.begin(), palette.end());
        chunks.push_back({"PLTE", entries});
    }
    chunks.push_back({"IDAT", compress(raw)});
    chunks.push_back({"IEND", {}});
    return assemblePng(chunks);
}

namespace {

// Every row is the same, so each of Adam7's passes can be written from the
// one row: libpng takes each pass's pixels from the full row it is given.
bool writeBlankRows(png_structp png, png_infop info, int width, int height, int colourType,
                    bool interlaced, png_bytep row)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_NONE);
    png_write_info(png, info);
    const int passes = interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < height; ++y)
            png_write_row(png, row);
    png_write_end(png, info);
    return true;
}

} // namespace

bool writeBlankGreyPng(const std::string &path, int width, int height, bool interlaced)
{
    return writeBlankPng(path, width, height, PNG_COLOR_TYPE_GRAY, interlaced);
}

bool writeBlankPng(const std::string &path, int width, int height, int colourType,
                   bool interlaced)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    Bytes row(size_t(width) * size_t(samplesPerPixel(colourType)), 0);
    bool written = false;
    if (info) {
        png_init_io(png, file);
        written = writeBlankRows(png, info, width, height, colourType, interlaced, row.data());
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return std::fclose(file) == 0 && written;
}

bool writeLimitedPicture(const std::string &path, const LimitedPicture &picture)
{
    return writeBlankPng(path, picture.side, picture.side,
                         picture.interlaced ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY,
                         picture.interlaced);
}

Bytes pngWithClaimedChunk(const char *type, uint32_t claimed)
{
    Bytes png = assemblePng({{"IHDR", headerData(13, 11, 8, PNG_COLOR_TYPE_RGB, 0)}});
    putBigEndian(&png, claimed);
    png.insert(png.end(), type, type + 4);
    const char text[] = "Comment\0a chunk that ends long before its claimed length";
    png.insert(png.end(), text, text + sizeof text - 1);
    return png;
}

Bytes compressRepeated(unsigned char byte, size_t count)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, 9) != Z_OK)
        return Bytes();
    Bytes in(size_t(1) << 20, byte), out, buffer(size_t(1) << 16);
    int status = Z_OK;
    while (status == Z_OK) {
        const size_t now = count < in.size() ? count : in.size();
        count -= now;
        stream.next_in = in.data();
        stream.avail_in = uInt(now);
        const int flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = buffer.data();
            stream.avail_out = uInt(buffer.size());
            status = deflate(&stream, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0 && status == Z_OK);
        if (status == Z_OK && flush == Z_FINISH)
            status = Z_BUF_ERROR;   // Z_FINISH must end the stream
    }
    deflateEnd(&stream);
    return status == Z_STREAM_END ? out : Bytes();
}

Bytes withChunkAfterHeader(const Bytes &png, const RawChunk &chunk)
{
    const long header = findChunk(png, "IHDR");
    if (header < 0)
        return Bytes();
    const size_t after = size_t(header) + 12 + readBigEndian(&png[size_t(header)]);
    Bytes inserted = assemblePng({chunk});
    Bytes out(png.begin(), png.begin() + long(after));
    out.insert(out.end(), inserted.begin() + 8, inserted.end());
    out.insert(out.end(), png.begin() + long(after), png.end());
    return out;
}

Bytes greyPngWithFirstRows(uint32_t width, uint32_t height, uint32_t rows)
{
    const Bytes raw(size_t(rows) * (1 + width), 0);
    return assemblePng({{"IHDR", headerData(width, height, 8, PNG_COLOR_TYPE_GRAY, 0)},
                        {"IDAT", compress(raw)},
                        {"IEND", {}}});
}
