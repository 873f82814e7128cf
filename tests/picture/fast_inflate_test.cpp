// The faster inflater under libpng against zlib alone: the same pictures
// decoded both ways give the same rows, the same libpng lines and the same
// reason, damaged or not, whatever the encoder's blocks and chunk sizes;
// and ISA-L really decodes the pictures it is meant for.
#include "picture/fast_inflate.h"
#include "picture/png_decoding.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

struct Encoding {
    int width, height;
    int colourType;
    bool interlaced;
    int level;      // zlib's level: 0 stored blocks only
    int strategy;   // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED
    size_t idatBytes;
    int content;    // 0 like a photograph, 1 gradient, 2 flat, 3 noise
    // When not 0: the image data cut again into chunks of this many bytes
    // after a first one of firstChunkBytes (libpng's writer makes none
    // under 6 bytes).
    size_t firstChunkBytes, chunkBytes;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    Bytes *bytes = static_cast<Bytes *>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void flushNothing(png_structp) {}

// `png` with its image data in chunks of `first` bytes, then `each`.
Bytes rechunked(const Bytes &png, size_t first, size_t each)
{
    std::vector<RawChunk> chunks, after;
    Bytes data;
    for (const RawChunk &chunk : chunksOf(png)) {
        if (chunk.type == "IDAT")
            data.insert(data.end(), chunk.data.begin(), chunk.data.end());
        else
            (data.empty() ? chunks : after).push_back(chunk);
    }
    for (size_t at = 0; at < data.size();) {
        const size_t length = std::min(at == 0 ? first : each, data.size() - at);
        chunks.push_back({"IDAT", Bytes(data.begin() + long(at), data.begin() + long(at + length))});
        at += length;
    }
    chunks.insert(chunks.end(), after.begin(), after.end());
    return assemblePng(chunks);
}

// Raises libpng's errors through setjmp: plain values only here.
bool writePng(png_structp png, png_infop info, const Encoding *e, unsigned seed,
              unsigned char *row, size_t rowBytes, Bytes *bytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, bytes, appendBytes, flushNothing);
    png_set_IHDR(png, info, uint32_t(e->width), uint32_t(e->height), 8, e->colourType,
                 e->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (e->colourType == PNG_COLOR_TYPE_PALETTE) {
        png_color palette[256];
        for (int i = 0; i < 256; ++i)
            palette[i] = {png_byte(i), png_byte(255 - i), png_byte(i * 7)};
        png_set_PLTE(png, info, palette, 256);
    }
    png_set_compression_level(png, e->level);
    png_set_compression_strategy(png, e->strategy);
    png_set_compression_buffer_size(png, e->idatBytes);
    png_write_info(png, info);
    // A linear congruential generator: the same samples from the same seed
    // everywhere.
    uint32_t random = seed * 2654435761u + 1;
    const int passes = e->interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < e->height; ++y) {
            for (size_t x = 0; x < rowBytes; ++x) {
                random = random * 1664525u + 1013904223u;
                const unsigned noise = random >> 24;
                row[x] = e->content == 0   ? (unsigned char)(x / 5 + size_t(y) / 2 + noise % 24)
                         : e->content == 1 ? (unsigned char)(x / 7 + size_t(y) / 3)
                         : e->content == 2 ? 40
                                           : (unsigned char)noise;
            }
            png_write_row(png, row);
        }
    png_write_end(png, info);
    return true;
}

Bytes encode(const Encoding &e, unsigned seed)
{
    Bytes bytes;
    std::vector<unsigned char> row(size_t(e.width) * size_t(samplesPerPixel(e.colourType)));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool written = writePng(png, info, &e, seed, row.data(), row.size(), &bytes);
    png_destroy_write_struct(&png, &info);
    if (!written)
        return {};
    return e.firstChunkBytes ? rechunked(bytes, e.firstChunkBytes, e.chunkBytes) : bytes;
}

// Flips `flips` bits of the image data, near its end when `nearEnd` (the
// last blocks, the Adler-32 check).
Bytes damaged(const Bytes &png, unsigned seed, int flips, bool nearEnd)
{
    std::vector<RawChunk> chunks = chunksOf(png);
    // Each byte of the image data, as its chunk and its place in it.
    std::vector<std::pair<size_t, size_t>> places;
    for (size_t c = 0; c < chunks.size(); ++c)
        if (chunks[c].type == "IDAT")
            for (size_t i = 0; i < chunks[c].data.size(); ++i)
                places.push_back({c, i});
    std::mt19937 random(seed);
    for (int i = 0; i < flips && !places.empty(); ++i) {
        const size_t span = nearEnd && places.size() > 24 ? 24 : places.size();
        const size_t pick = random() % span;
        const auto &place = places[nearEnd ? places.size() - 1 - pick : pick + (places.size() - span)];
        chunks[place.first].data[place.second] ^= (unsigned char)(1u << (random() % 8));
    }
    return assemblePng(chunks);
}

struct Decoded {
    bool whole;
    int rows;
    uint64_t rowsHash;
    std::string lines, reason;
};

struct Collected {
    int width;
    int rows;
    uint64_t hash;
};

bool beginCollecting(void *context, int32_t width, int32_t, int32_t)
{
    static_cast<Collected *>(context)->width = width;
    return true;
}

bool collectRow(void *context, const unsigned char *rgba)
{
    Collected *c = static_cast<Collected *>(context);
    for (size_t i = 0; i < size_t(c->width) * 4; ++i)
        c->hash = (c->hash ^ rgba[i]) * 1099511628211u;
    ++c->rows;
    return true;
}

Decoded decodeWith(const Bytes &png, const FastInflateSettings &settings)
{
    setFastInflateSettings(&settings);
    FILE *file = fmemopen(const_cast<unsigned char *>(png.data()), png.size(), "rb");
    Collected collected = {0, 0, 14695981039346656037u};
    const PngRowSink sink = {&collected, nullptr, beginCollecting, collectRow};
    PngMessages *messages = new PngMessages;
    Decoded decoded;
    decoded.whole = decodePngRows(file, nullptr, &sink, messages);
    decoded.rows = collected.rows;
    decoded.rowsHash = collected.hash;
    decoded.lines.assign(messages->text, messages->length);
    decoded.reason = messages->reason;
    delete messages;
    std::fclose(file);
    return decoded;
}

struct Restore {
    FastInflateSettings settings = fastInflateSettings();
    ~Restore() { setFastInflateSettings(&settings); }
};

const FastInflateSettings zlibAlone = {false, 0, 0};
// ISA-L up to the image's last byte, and with zlib's usual tail.
const FastInflateSettings fastToTheEnd = {true, 0, 0};
const FastInflateSettings fastWithTail = {true, 0, 4096};

// Says how the two decodes differ, or nothing.
std::string difference(const Decoded &zlib, const Decoded &fast)
{
    if (zlib.whole == fast.whole && zlib.rows == fast.rows && zlib.rowsHash == fast.rowsHash &&
        zlib.lines == fast.lines && zlib.reason == fast.reason)
        return "";
    return "zlib alone: " + std::string(zlib.whole ? "whole" : "refused") + ", " +
           std::to_string(zlib.rows) + " rows, lines [" + zlib.lines + "], reason [" + zlib.reason +
           "]; with ISA-L: " + (fast.whole ? "whole" : "refused") + ", " + std::to_string(fast.rows) +
           " rows, lines [" + fast.lines + "], reason [" + fast.reason + "]";
}

struct EncodingCase {
    const char *what;
    Encoding encoding;
};

const EncodingCase encodingCases[] = {
    {"rgb_photo_default", {400, 300, PNG_COLOR_TYPE_RGB, false, 6, Z_DEFAULT_STRATEGY, 8192, 0, 0, 0}},
    {"rgba_photo_filtered", {257, 230, PNG_COLOR_TYPE_RGBA, false, 9, Z_FILTERED, 8192, 0, 0, 0}},
    // The zlib header alone in the first chunk, then a byte a chunk.
    {"grey_photo_header_alone_then_bytes", {320, 240, PNG_COLOR_TYPE_GRAY, false, 6, Z_DEFAULT_STRATEGY, 8192, 0, 2, 1}},
    {"palette_photo_small_chunks", {400, 300, PNG_COLOR_TYPE_PALETTE, false, 6, Z_DEFAULT_STRATEGY, 37, 0, 0, 0}},
    {"grey_alpha_huffman_only", {300, 220, PNG_COLOR_TYPE_GA, false, 6, Z_HUFFMAN_ONLY, 8192, 0, 0, 0}},
    {"rgb_photo_rle", {300, 200, PNG_COLOR_TYPE_RGB, false, 6, Z_RLE, 8192, 0, 0, 0}},
    {"rgb_photo_fixed_blocks", {300, 200, PNG_COLOR_TYPE_RGB, false, 6, Z_FIXED, 8192, 0, 0, 0}},
    {"rgb_noise_stored_blocks", {200, 100, PNG_COLOR_TYPE_RGB, false, 6, Z_DEFAULT_STRATEGY, 8192, 3, 0, 0}},
    {"rgb_photo_interlaced", {433, 277, PNG_COLOR_TYPE_RGB, true, 6, Z_DEFAULT_STRATEGY, 4096, 0, 0, 0}},
    {"rgba_photo_interlaced_fast_level", {401, 267, PNG_COLOR_TYPE_RGBA, true, 1, Z_DEFAULT_STRATEGY, 8192, 0, 0, 0}},
    // One colour: blocks of 4 MB of output, more than is decoded ahead.
    {"rgba_flat_long_blocks", {2000, 1200, PNG_COLOR_TYPE_RGBA, false, 9, Z_DEFAULT_STRATEGY, 65536, 2, 0, 0}},
};

class FastInflateTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(FastInflateTest, DecodesAsZlibDoesWholeOrDamaged)
{
    if (!fastInflateBuilt())
        GTEST_SKIP() << "this build has zlib alone";
    Restore restore;
    const Encoding &e = GetParam().encoding;
    const Bytes png = encode(e, 1);
    ASSERT_FALSE(png.empty());

    const FastInflateCounts before = fastInflateCounts();
    const Decoded zlib = decodeWith(png, zlibAlone);
    EXPECT_TRUE(zlib.whole) << zlib.lines;
    EXPECT_EQ(difference(zlib, decodeWith(png, fastToTheEnd)), "");
    EXPECT_EQ(difference(zlib, decodeWith(png, fastWithTail)), "");
    // libpng's writer gives a small picture's stream a small window, which
    // is zlib's alone; these have the usual one.
    const FastInflateCounts after = fastInflateCounts();
    EXPECT_GE(after.streamsServed - before.streamsServed, 2u);
    if (e.strategy != Z_FIXED && e.content != 3) {
        EXPECT_GT(after.isalBytes, before.isalBytes) << "ISA-L decoded nothing";
    }
    if (e.content == 2) {
        EXPECT_GT(after.blocksTakenOver, before.blocksTakenOver);
    }

    for (unsigned seed = 1; seed <= 24; ++seed) {
        const Bytes bad = damaged(png, seed, 1 + int(seed % 3), seed % 2 == 0);
        const Decoded byZlib = decodeWith(bad, zlibAlone);
        EXPECT_EQ(difference(byZlib, decodeWith(bad, fastToTheEnd)), "") << "damage seed " << seed;
        EXPECT_EQ(difference(byZlib, decodeWith(bad, fastWithTail)), "") << "damage seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, FastInflateTest, ::testing::ValuesIn(encodingCases), CaseName());

// Many small pictures of every kind, each damaged or not, in random ways
// fixed by their seeds.
TEST(FastInflate, DecodesAsZlibDoesOverManyPictures)
{
    if (!fastInflateBuilt())
        GTEST_SKIP() << "this build has zlib alone";
    Restore restore;
    const int colourTypes[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_PALETTE,
                               PNG_COLOR_TYPE_GA, PNG_COLOR_TYPE_RGBA};
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    int differing = 0;
    for (unsigned seed = 1; seed <= 400 && differing < 5; ++seed) {
        std::mt19937 random(seed);
        Encoding e;
        e.width = 1 + int(random() % 300);
        e.height = 1 + int(random() % 200);
        e.colourType = colourTypes[random() % 5];
        e.interlaced = random() % 4 == 0;
        e.level = int(random() % 10);
        e.strategy = strategies[random() % 5];
        e.idatBytes = random() % 3 == 0 ? 1 + random() % 64 : 1 + random() % 20000;
        e.content = int(random() % 4);
        e.firstChunkBytes = random() % 8 == 0 ? 1 + random() % 4 : 0;
        e.chunkBytes = 1 + random() % 100;
        Bytes png = encode(e, seed);
        if (random() % 3 != 0)
            png = damaged(png, seed, 1 + int(random() % 3), random() % 2 == 0);
        const std::string d = difference(decodeWith(png, zlibAlone), decodeWith(png, fastToTheEnd));
        if (!d.empty()) {
            ++differing;
            ADD_FAILURE() << "seed " << seed << " (" << e.width << " x " << e.height << ", colour type "
                          << e.colourType << (e.interlaced ? ", interlaced" : "") << ", level "
                          << e.level << ", strategy " << e.strategy << ", chunks of " << e.idatBytes
                          << ", cut again " << e.firstChunkBytes << " then " << e.chunkBytes
                          << "): " << d;
        }
    }
}

// As the viewer runs it: a picture over the smallest the inflater serves,
// its last megabyte zlib's, whole and damaged.
TEST(FastInflate, DecodesAsZlibDoesWithTheViewersSettings)
{
    if (!fastInflateBuilt())
        GTEST_SKIP() << "this build has zlib alone";
    Restore restore;
    const FastInflateSettings viewers = fastInflateSettings();
    const Encoding e = {1600, 1200, PNG_COLOR_TYPE_RGB, false, 6, Z_DEFAULT_STRATEGY, 8192, 0, 0, 0};
    ASSERT_GE(inflatedBytes(1600, 1200, 3, false), viewers.smallestImage);
    const Bytes png = encode(e, 7);
    const FastInflateCounts before = fastInflateCounts();
    const Decoded zlib = decodeWith(png, zlibAlone);
    EXPECT_TRUE(zlib.whole) << zlib.lines;
    EXPECT_EQ(difference(zlib, decodeWith(png, viewers)), "");
    const FastInflateCounts after = fastInflateCounts();
    EXPECT_EQ(after.streamsServed - before.streamsServed, 1u);
    EXPECT_GT(after.isalBytes - before.isalBytes, inflatedBytes(1600, 1200, 3, false) / 2);
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const Bytes bad = damaged(png, seed, 1, seed % 2 == 0);
        EXPECT_EQ(difference(decodeWith(bad, zlibAlone), decodeWith(bad, viewers)), "")
            << "damage seed " << seed;
    }
}

// What libpng will ask the inflater for.
TEST(FastInflate, CountsTheBytesOfEveryRowAndPass)
{
    EXPECT_EQ(inflatedBytes(300, 200, 3, false), 200u * 901u);
    // 13 x 11 grey, Adam7: passes of 2 x 2, 2 x 2, 4 x 1, 3 x 3, 7 x 3,
    // 6 x 6 and 13 x 5 pixels, each row with its filter byte.
    EXPECT_EQ(inflatedBytes(13, 11, 1, true), 2u * 3 + 2 * 3 + 1 * 5 + 3 * 4 + 3 * 8 + 6 * 7 + 5 * 14);
    // A 1 x 1 picture has only the first pass.
    EXPECT_EQ(inflatedBytes(1, 1, 4, true), 5u);
}

} // namespace
