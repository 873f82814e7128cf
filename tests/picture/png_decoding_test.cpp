#include "picture/png_decoding.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes bytes through a file, as the viewer does.
struct Decoded {
    bool loaded;
    RgbaImage image;
};

Decoded decodeBytes(const Bytes &bytes, const std::string &name)
{
    std::string path = scratchPath(name);
    Decoded result;
    initImage(&result.image);
    result.loaded = writeBytes(path, bytes) && loadPngImage(path.c_str(), &result.image, nullptr);
    unlink(path.c_str());
    return result;
}

// A budget refuses a picture right after its header, before any pixel
// buffer exists, exactly when the picture is past one of its bounds. A
// 100 x 80 RGB picture loaded into the record holds 32,000 bytes of pixels,
// and beside them the decoder's own buffers (one row and libpng's, or the
// whole picture once more when it is interlaced). What a row consumer other
// than the record holds counts the same way
// (PngRows.WhatTheSinkHoldsCountsInTheBudget).
struct BudgetCase {
    const char *what;
    bool interlaced;
    DecodeBudget budget;
    bool decoded;
};

const uint64_t pixelBytes = 100 * 80 * 4;
const uint64_t plainBytes = pixelBytes + pngDecoderBytes(100, 80, 3, false);
const uint64_t interlacedBytes = pixelBytes + pngDecoderBytes(100, 80, 3, true);
const uint64_t plenty = uint64_t(1) << 40;

const BudgetCase budgetCases[] = {
    {"pixels_at_the_largest", false, {8000, plenty}, true},
    {"pixels_past_the_largest", false, {7999, plenty}, false},
    {"record_and_decoder_just_fit", false, {8000, plainBytes}, true},
    {"record_and_decoder_one_byte_short", false, {8000, plainBytes - 1}, false},
    {"interlaced_just_fits", true, {8000, interlacedBytes}, true},
    {"interlaced_one_byte_short", true, {8000, interlacedBytes - 1}, false},
};

struct BudgetTest : ::testing::TestWithParam<BudgetCase> {};

TEST_P(BudgetTest, RefusesBeforeAllocatingExactlyPastItsBounds)
{
    const BudgetCase &c = GetParam();
    const std::string path = scratchPath(std::string(c.what) + ".png");
    PngFixture f = fixtureOf(PNG_COLOR_TYPE_RGB, 8, c.interlaced);
    f.width = 100;
    f.height = 80;
    ASSERT_TRUE(writeBytes(path, writeFixture(f)));
    RgbaImage image;
    initImage(&image);
    EXPECT_EQ(loadPngImage(path.c_str(), &image, &c.budget), c.decoded);
    EXPECT_EQ(image.width, 100);
    EXPECT_EQ(image.height, 80);
    if (!c.decoded) {
        EXPECT_EQ(image.pixels, nullptr) << "refused only after allocating";
    }
    freeImage(&image);
    unlink(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Png, BudgetTest, ::testing::ValuesIn(budgetCases), CaseName());

struct LayoutTest : ::testing::TestWithParam<PngFixture> {};

// Every layout PNG allows: 8-bit ones decode to exactly the expected pixels,
// bottom row first; every other depth is refused once the header is read.
TEST_P(LayoutTest, DecodesEightBitAndRefusesEveryOtherDepth)
{
    const PngFixture f = GetParam();
    Bytes bytes = writeFixture(f);
    ASSERT_FALSE(bytes.empty()) << "libpng would not write the fixture";
    Decoded d = decodeBytes(bytes, fixtureName(f) + ".png");
    EXPECT_EQ(d.image.width, f.width);
    EXPECT_EQ(d.image.height, f.height);
    if (f.bitDepth != 8) {
        EXPECT_FALSE(d.loaded);
        EXPECT_EQ(d.image.pixels, nullptr);
        freeImage(&d.image);
        return;
    }
    ASSERT_TRUE(d.loaded);
    ASSERT_NE(d.image.pixels, nullptr);
    EXPECT_EQ(d.image.channels, samplesPerPixel(f.colourType));
    int wrong = 0;
    for (int row = 0; row < f.height && wrong < 5; ++row) {
        const int y = f.height - 1 - row;   // memory row 0 is the picture's bottom
        for (int x = 0; x < f.width && wrong < 5; ++x) {
            int want[4];
            fixtureRgba(f, x, y, want);
            const unsigned char *got = d.image.pixels + (size_t(row) * f.width + x) * 4;
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != want[3]) {
                ++wrong;
                ADD_FAILURE() << "pixel (" << x << ", " << y << " from the top): got "
                              << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " "
                              << int(got[3]) << ", want " << want[0] << " " << want[1] << " "
                              << want[2] << " " << want[3];
            }
        }
    }
    freeImage(&d.image);
}

INSTANTIATE_TEST_SUITE_P(Png, LayoutTest, ::testing::ValuesIn(decoderFixtures()),
                         [](const ::testing::TestParamInfo<PngFixture> &info) {
                             return fixtureName(info.param);
                         });

TEST(PngDecoding, GreyAlphaTopRowEndsTheBuffer)
{
    // 2 x 2, grey+alpha, top row (10, 20), (30, 40); bottom row other values.
    Bytes raw = {0, 10, 20, 30, 40, 0, 50, 60, 70, 80};
    Bytes png = assemblePng({{"IHDR", headerData(2, 2, 8, PNG_COLOR_TYPE_GRAY_ALPHA, 0)},
                             {"IDAT", compress(raw)},
                             {"IEND", {}}});
    Decoded d = decodeBytes(png, "grey-alpha-2x2.png");
    ASSERT_TRUE(d.loaded);
    const unsigned char expected[16] = {50, 50, 50, 60, 70, 70, 70, 80,
                                        10, 10, 10, 20, 30, 30, 30, 40};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(d.image.pixels[i], expected[i]) << "byte " << i;
    freeImage(&d.image);
}

TEST(PngDecoding, InterlacedAndPlainGiveTheSamePixels)
{
    PngFixture plain = fixtureOf(PNG_COLOR_TYPE_RGB, 8, false);
    plain.width = 61;
    plain.height = 37;
    PngFixture interlaced = plain;
    interlaced.interlaced = true;
    Decoded a = decodeBytes(writeFixture(plain), "plain.png");
    Decoded b = decodeBytes(writeFixture(interlaced), "interlaced.png");
    ASSERT_TRUE(a.loaded);
    ASSERT_TRUE(b.loaded);
    EXPECT_EQ(0, std::memcmp(a.image.pixels, b.image.pixels, 61 * 37 * 4));
    freeImage(&a.image);
    freeImage(&b.image);
}

#ifndef _WIN32
// (Windows has no FIFOs in its file system.)
// A picture that only a pipe delivers: a FIFO whose one writer writes the
// file once, as `cat picture.png > velmo.png` would. The writer is a child
// process whose open waits for the decoder's, so nothing here depends on
// timing. The file is noise, far larger than a pipe holds, so the writer's
// write ends only once the decoder has read nearly all of it. Should the
// reader close early, the write fails; the writer then opens once more and
// closes without writing, so that a second open by the reader finds an empty
// stream instead of waiting for ever, and the test's own reader at the end
// takes whatever is left.
TEST(PngDecoding, PictureFromAFifoWithOneWriterDecodes)
{
    const int width = 256, height = 256;
    std::vector<int> samples(size_t(width) * height * 3);
    uint32_t state = 1;
    for (int &sample : samples) {
        state = state * 1103515245u + 12345u;
        sample = int(state >> 24);
    }
    const Bytes bytes = pngOfSamples(width, height, PNG_COLOR_TYPE_RGB, samples);
    ASSERT_GT(bytes.size(), size_t(3) << 16) << "the file should not fit in a pipe";
    const std::string path = scratchPath("fifo.png");
    unlink(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);

    const pid_t writer = fork();
    if (writer == 0) {
        signal(SIGPIPE, SIG_IGN);
        int fifo = open(path.c_str(), O_WRONLY);
        size_t written = 0;
        while (fifo >= 0 && written < bytes.size()) {
            const ssize_t n = write(fifo, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            written += size_t(n);
        }
        if (fifo >= 0)
            close(fifo);
        if (written == bytes.size())
            _exit(0);
        fifo = open(path.c_str(), O_WRONLY);
        if (fifo >= 0)
            close(fifo);
        _exit(1);
    }
    ASSERT_GT(writer, 0) << std::strerror(errno);

    RgbaImage image;
    initImage(&image);
    const bool loaded = loadPngImage(path.c_str(), &image, nullptr);
    // Whatever the writer still has to write is read and dropped, and a
    // writer still to make its second open finds this reader there.
    const int rest = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (rest >= 0) {
        fcntl(rest, F_SETFL, 0);
        char dropped[4096];
        for (;;) {
            const ssize_t n = read(rest, dropped, sizeof dropped);
            if (n == 0 || (n < 0 && errno != EINTR))
                break;
        }
    }
    int status = -1;
    const pid_t ended = waitpid(writer, &status, 0);
    if (rest >= 0)
        close(rest);
    unlink(path.c_str());
    ASSERT_EQ(ended, writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the writer's one write was cut off: the decoder closed the stream early"
        << " (wait status " << status << ")";
    ASSERT_TRUE(loaded) << "the picture from the FIFO was refused";
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    int wrong = 0;
    for (int row = 0; row < height && wrong < 5; ++row) {
        const int y = height - 1 - row;   // memory row 0 is the picture's bottom
        for (int x = 0; x < width && wrong < 5; ++x) {
            const int *want = &samples[(size_t(y) * width + x) * 3];
            const unsigned char *got = image.pixels + (size_t(row) * width + x) * 4;
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255) {
                ++wrong;
                ADD_FAILURE() << "pixel (" << x << ", " << y << " from the top): got "
                              << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " "
                              << int(got[3]) << ", want " << want[0] << " " << want[1] << " "
                              << want[2] << " 255";
            }
        }
    }
    freeImage(&image);
}
#endif

// Damaged and hostile files. Each must give false and leave nothing behind
// (the sanitizer build runs these too, so a leak fails); none may end the
// process.
struct BadFile {
    const char *what;
    Bytes (*make)(void);
    int32_t width, height;   // what the record must hold afterwards; -1: no header read
};

Bytes goodRgb(void)
{
    PngFixture f = fixtureOf(PNG_COLOR_TYPE_RGB, 8, false);
    f.width = 64;
    f.height = 48;
    return writeFixture(f);
}

Bytes withByteFlipped(size_t at)
{
    Bytes png = goodRgb();
    png[at] ^= 0x20;
    return png;
}

Bytes cutInside(const char *type, long into)
{
    Bytes png = goodRgb();
    png.resize(size_t(findChunk(png, type) + into));
    return png;
}

Bytes crcBroken(const char *type)
{
    Bytes png = goodRgb();
    long chunk = findChunk(png, type);
    png[size_t(chunk) + 8] ^= 0x01;   // the first data byte, CRC left as it was
    return png;
}

Bytes withHeader(uint32_t width, uint32_t height, int depth, int type)
{
    Bytes rows(64, 0);
    return assemblePng({{"IHDR", headerData(width, height, depth, type, 0)},
                        {"IDAT", compress(rows)},
                        {"IEND", {}}});
}

const BadFile badFiles[] = {
    {"empty", [] { return Bytes(); }, -1, -1},
    {"three_bytes", [] { return Bytes{137, 80, 78}; }, -1, -1},
    {"seven_bytes", [] { return Bytes{137, 80, 78, 71, 13, 10, 26}; }, -1, -1},
    {"signature_byte_0", [] { return withByteFlipped(0); }, -1, -1},
    {"signature_byte_1", [] { return withByteFlipped(1); }, -1, -1},
    {"signature_byte_2", [] { return withByteFlipped(2); }, -1, -1},
    {"signature_byte_3", [] { return withByteFlipped(3); }, -1, -1},
    {"signature_byte_4", [] { return withByteFlipped(4); }, -1, -1},
    {"signature_byte_5", [] { return withByteFlipped(5); }, -1, -1},
    {"signature_byte_6", [] { return withByteFlipped(6); }, -1, -1},
    {"signature_byte_7", [] { return withByteFlipped(7); }, -1, -1},
    {"signature_only", [] { return Bytes{137, 80, 78, 71, 13, 10, 26, 10}; }, -1, -1},
    {"truncated_header", [] { return cutInside("IHDR", 14); }, -1, -1},
    {"truncated_image_data", [] { return cutInside("IDAT", 40); }, 64, 48},
    {"bad_crc_in_header", [] { return crcBroken("IHDR"); }, -1, -1},
    {"bad_crc_in_image_data", [] { return crcBroken("IDAT"); }, 64, 48},
    {"corrupt_compressed_data",
     [] {
         Bytes png = goodRgb();
         long idat = findChunk(png, "IDAT");
         for (size_t i = 10; i < 30; ++i)
             png[size_t(idat) + 8 + i] ^= 0x5A;
         fixChunkCrc(&png, idat);
         return png;
     },
     64, 48},
    {"no_image_data",
     [] {
         return assemblePng({{"IHDR", headerData(8, 8, 8, PNG_COLOR_TYPE_RGB, 0)},
                             {"IEND", {}}});
     },
     -1, -1},
    {"unknown_colour_type", [] { return withHeader(8, 8, 8, 5); }, -1, -1},
    {"zero_width", [] { return withHeader(0, 8, 8, PNG_COLOR_TYPE_RGB); }, -1, -1},
    {"width_over_png_limit", [] { return withHeader(0x80000000u, 8, 8, PNG_COLOR_TYPE_RGB); }, -1, -1},
    {"width_over_libpng_limit", [] { return withHeader(1000001, 8, 8, PNG_COLOR_TYPE_RGB); }, -1, -1},
    {"palette_without_plte", [] { return withHeader(8, 8, 8, PNG_COLOR_TYPE_PALETTE); }, -1, -1},
    {"too_little_image_data", [] { return withHeader(4000, 3000, 8, PNG_COLOR_TYPE_RGB_ALPHA); }, 4000, 3000},
    {"terabytes_claimed", [] { return withHeader(1000000, 1000000, 8, PNG_COLOR_TYPE_RGB_ALPHA); },
     1000000, 1000000},
};

struct BadFileTest : ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileTest, IsRefused)
{
    const BadFile &bad = GetParam();
    Decoded d = decodeBytes(bad.make(), std::string(bad.what) + ".png");
    EXPECT_FALSE(d.loaded);
    if (bad.width >= 0) {
        EXPECT_EQ(d.image.width, bad.width);
        EXPECT_EQ(d.image.height, bad.height);
    } else {
        EXPECT_EQ(d.image.width, 0);
        EXPECT_EQ(d.image.height, 0);
        EXPECT_EQ(d.image.pixels, nullptr);
    }
    freeImage(&d.image);
}

INSTANTIATE_TEST_SUITE_P(Png, BadFileTest, ::testing::ValuesIn(badFiles),
                         CaseName());

TEST(PngDecoding, MissingFileAndDirectoryAreRefused)
{
    for (std::string path : {scratchPath("does-not-exist.png"), std::string(VELMO_TEST_SCRATCH)}) {
        RgbaImage image;
        initImage(&image);
        EXPECT_FALSE(loadPngImage(path.c_str(), &image, nullptr)) << path;
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(image.width, 0);
    }
}

} // namespace
