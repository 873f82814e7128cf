// The resampler against the installed libGLU: every byte of its output
// against gluScaleImage's, over a table of picture sizes, contents, output
// sizes and thread counts, fed row by row (top row first) and as a whole
// picture.
#include "picture/texture_resampling.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// gluScaleImage reads the pixel-store modes with glGetIntegerv, and without
// a current context that call writes nothing, leaving GLU with whatever its
// stack held. This program has no context, so it answers for OpenGL with the
// modes' initial values (alignment 4, everything else 0), which the viewer
// never changes. Defined in the program, it takes the place of libGL's for
// libGLU too.
extern "C" void glGetIntegerv(GLenum pname, GLint *params)
{
    *params = (pname == GL_PACK_ALIGNMENT || pname == GL_UNPACK_ALIGNMENT) ? 4 : 0;
}

namespace {

enum class Content { random, black, white, checkerboard };

const char *contentName(Content c)
{
    switch (c) {
    case Content::random: return "random";
    case Content::black: return "all-0";
    case Content::white: return "all-255";
    case Content::checkerboard: return "checkerboard";
    }
    return "?";
}

struct Case {
    int32_t width, height, outWidth, outHeight;
    Content content;
};

std::string caseName(const Case &c)
{
    char name[160];
    std::snprintf(name, sizeof name, "%dx%d to %dx%d, %s", c.width, c.height, c.outWidth,
                  c.outHeight, contentName(c.content));
    return name;
}

// The case's name in the test list, "1023x1025_to_512x512_random", which
// GoogleTest prints it as too.
std::string listedName(const Case &c)
{
    std::string name;
    for (char ch : caseName(c))
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    return name;
}

void PrintTo(const Case &c, std::ostream *out)
{
    *out << listedName(c);
}

// The picture's bytes, bottom row first, as an RgbaImage holds them.
std::vector<unsigned char> makePicture(const Case &c)
{
    std::vector<unsigned char> pixels(size_t(c.width) * size_t(c.height) * 4);
    switch (c.content) {
    case Content::random: {
        std::mt19937 random(uint32_t(c.width) * 7919u + uint32_t(c.height));
        for (size_t n = 0; n + 4 <= pixels.size(); n += 4) {
            const uint32_t bits = random();
            pixels[n] = uint8_t(bits);
            pixels[n + 1] = uint8_t(bits >> 8);
            pixels[n + 2] = uint8_t(bits >> 16);
            pixels[n + 3] = uint8_t(bits >> 24);
        }
        break;
    }
    case Content::black:
        break;
    case Content::white:
        std::fill(pixels.begin(), pixels.end(), 255);
        break;
    case Content::checkerboard:
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const unsigned char v = ((x + y) & 1) ? 255 : 0;
                unsigned char *p = &pixels[(size_t(y) * c.width + x) * 4];
                p[0] = v;
                p[1] = 255 - v;
                p[2] = v;
                p[3] = 255;
            }
        break;
    }
    return pixels;
}

std::vector<unsigned char> scaledByGlu(const Case &c, const std::vector<unsigned char> &pixels)
{
    std::vector<unsigned char> out(size_t(c.outWidth) * c.outHeight * 4, 0);
    const GLint status = gluScaleImage(GL_RGBA, c.width, c.height, GL_UNSIGNED_BYTE, pixels.data(),
                                       c.outWidth, c.outHeight, GL_UNSIGNED_BYTE, out.data());
    EXPECT_EQ(status, 0) << caseName(c) << ": gluScaleImage failed";
    return out;
}

// Fed as a decoder does: rows top row first, each valid during its call.
bool scaledByRows(const Case &c, const std::vector<unsigned char> &pixels, int threads,
                  std::vector<unsigned char> *out)
{
    out->assign(size_t(c.outWidth) * c.outHeight * 4, 0x5A);
    Resampler *r = beginResampling(c.width, c.height, c.outWidth, c.outHeight, out->data(), threads);
    if (!r)
        return false;
    const size_t rowBytes = size_t(c.width) * 4;
    std::vector<unsigned char> row(rowBytes);
    bool ok = true;
    for (int32_t k = 0; k < c.height && ok; ++k) {
        // A buffer of the caller's, overwritten after each call.
        std::copy_n(pixels.begin() + std::ptrdiff_t(size_t(c.height - 1 - k) * rowBytes), rowBytes,
                    row.begin());
        ok = resampleRow(r, row.data());
        std::fill(row.begin(), row.end(), 0xA5);
    }
    ok = ok && resamplingComplete(r);
    endResampling(r);
    return ok;
}

bool scaledWhole(const Case &c, std::vector<unsigned char> &pixels, int threads,
                 std::vector<unsigned char> *out)
{
    out->assign(size_t(c.outWidth) * c.outHeight * 4, 0x5A);
    RgbaImage image;
    image.pixels = pixels.data();
    image.width = c.width;
    image.height = c.height;
    image.channels = 4;
    return resampleImage(&image, c.outWidth, c.outHeight, out->data(), threads);
}

// "" when equal, else where the first difference is.
std::string firstDifference(const Case &c, const std::vector<unsigned char> &ours,
                            const std::vector<unsigned char> &glu)
{
    for (size_t n = 0; n < glu.size(); ++n) {
        if (ours[n] == glu[n])
            continue;
        const size_t pixel = n / 4;
        char text[200];
        std::snprintf(text, sizeof text,
                      "byte %zu (output x %zu, row %zu from the bottom, channel %zu): ours %d, GLU %d",
                      n, pixel % size_t(c.outWidth), pixel / size_t(c.outWidth), n % 4,
                      ours[n], glu[n]);
        return text;
    }
    return "";
}

std::vector<Case> resamplingCases()
{
    std::vector<Case> cases;
    const int32_t sizes[][2] = {{1, 1},       {1, 2},      {3, 3},     {5, 7},    {1, 1000},
                                {1000, 1},    {1, 100000}, {511, 513}, {513, 511}, {512, 512},
                                {1024, 1024}, {1023, 1025}, {3, 100003}, {7919, 13}, {6000, 4000},
                                {2, 2},       {2, 3},      {1025, 1023}};
    for (const auto &s : sizes)
        cases.push_back({s[0], s[1], 512, 512, Content::random});
    const int32_t plainSizes[][2] = {{1, 1}, {5, 7}, {513, 511}, {1024, 1024}, {1023, 1025},
                                     {7919, 13}, {1, 100000}};
    for (Content content : {Content::black, Content::white, Content::checkerboard})
        for (const auto &s : plainSizes)
            cases.push_back({s[0], s[1], 512, 512, content});
    const int32_t outSizes[][2] = {{1, 1}, {7, 3}, {256, 1024}, {3, 5}, {1000, 1}, {2, 2}};
    const int32_t someSizes[][2] = {{1, 1}, {5, 7}, {511, 513}, {1024, 1024}, {512, 2048},
                                    {3, 100003}, {7919, 13}, {14, 6}};
    for (const auto &o : outSizes)
        for (const auto &s : someSizes)
            cases.push_back({s[0], s[1], o[0], o[1], Content::random});
    // A dozen sizes from a fixed seed, most to the texture's size.
    std::mt19937 random(18);
    for (int n = 0; n < 12; ++n) {
        const int32_t w = int32_t(1 + random() % 2500);
        const int32_t h = int32_t(1 + random() % 2500);
        const bool texture = n % 3 != 2;
        const int32_t ow = texture ? 512 : int32_t(1 + random() % 700);
        const int32_t oh = texture ? 512 : int32_t(1 + random() % 700);
        cases.push_back({w, h, ow, oh, Content::random});
    }
    // Sides past 2^24, where float no longer counts every cell: the last box
    // reaches two cells past the edge and its inner cells' shares are not 1.
    cases.push_back({1, 25165831, 1, 3, Content::random});
    cases.push_back({25165831, 1, 3, 1, Content::random});
    cases.push_back({20000000, 1, 512, 2, Content::random});
    // One side exactly twice the texture's and the other not: only a halving
    // on both sides averages 2 x 2 blocks; these go through the box filter.
    const int32_t halvedOnOneSide[][2] = {{1024, 1536}, {1536, 1024}, {1024, 2048},
                                          {2048, 1024}, {1024, 700},  {700, 1024}};
    for (const auto &s : halvedOnOneSide)
        for (Content content : {Content::random, Content::checkerboard})
            cases.push_back({s[0], s[1], 512, 512, content});
    return cases;
}

struct ResamplingTest : ::testing::TestWithParam<Case> {};

TEST_P(ResamplingTest, GivesGlusBytesRowByRowAndWhole)
{
    const Case c = GetParam();
    std::vector<unsigned char> pixels = makePicture(c);
    const std::vector<unsigned char> glu = scaledByGlu(c, pixels);
    for (int threads : {1, 4}) {
        std::vector<unsigned char> ours;
        ASSERT_TRUE(scaledByRows(c, pixels, threads, &ours))
            << caseName(c) << ", rows, " << threads << " threads: the resampler failed";
        EXPECT_EQ(firstDifference(c, ours, glu), "")
            << caseName(c) << ", fed row by row, " << threads << " threads";
        ASSERT_TRUE(scaledWhole(c, pixels, threads, &ours))
            << caseName(c) << ", whole, " << threads << " threads: the resampler failed";
        EXPECT_EQ(firstDifference(c, ours, glu), "")
            << caseName(c) << ", whole picture, " << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(AgainstGlu, ResamplingTest, ::testing::ValuesIn(resamplingCases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return listedName(info.param);
                         });

// The row path keeps what one box spans, not the picture.
TEST(Resampling, HoldsFarLessThanThePicture)
{
    struct Size {
        int32_t width, height;
        uint64_t atMost;
    } sizes[] = {
        {6000, 4000, 1u << 20},        // 9 rows of 24,000 bytes, and tables
        {12000, 8000, 1u << 20},
        {1000000, 1, 1u << 18},        // no row kept: the one row is summed as it comes
        {1, 1000000, 1u << 18},        // 1953 rows of 4 bytes, and tables
        {24000, 4000, 2u << 20},
    };
    for (const Size &s : sizes) {
        const uint64_t peak = resamplingPeakBytes(s.width, s.height, 512, 512);
        const uint64_t picture = uint64_t(s.width) * s.height * 4;
        EXPECT_GT(peak, 0u) << s.width << "x" << s.height;
        EXPECT_LE(peak, s.atMost) << s.width << "x" << s.height << " (picture " << picture << ")";
        // What a resampler really allocates is what the budget is told:
        // counted in resampling_allocation_test.
        std::vector<unsigned char> out(512 * 512 * 4);
        Resampler *r = beginResampling(s.width, s.height, 512, 512, out.data(), 1);
        ASSERT_NE(r, nullptr) << s.width << "x" << s.height;
        endResampling(r);
    }
}

TEST(Resampling, RefusesWhatItCannotDoAndReleasesEverything)
{
    std::vector<unsigned char> out(4 * 4 * 4);
    EXPECT_EQ(beginResampling(0, 4, 4, 4, out.data(), 1), nullptr);
    EXPECT_FALSE(resampleRow(nullptr, out.data()));
    EXPECT_FALSE(resamplingComplete(nullptr));
    endResampling(nullptr);
    EXPECT_EQ(beginResampling(4, -1, 4, 4, out.data(), 1), nullptr);
    EXPECT_EQ(beginResampling(4, 4, 4, 4, nullptr, 1), nullptr);
    EXPECT_EQ(resamplingPeakBytes(4, 4, 0, 4), 0u);
    // Tables for two billion output columns cannot be had: refused, with
    // nothing left allocated (the sanitized build checks for leaks).
    EXPECT_EQ(beginResampling(4, 4, INT32_MAX, 4, out.data(), 4), nullptr);
}

TEST(Resampling, CountsItsRows)
{
    const Case c = {5, 7, 3, 2, Content::random};
    std::vector<unsigned char> pixels = makePicture(c);
    std::vector<unsigned char> out(3 * 2 * 4);
    Resampler *r = beginResampling(5, 7, 3, 2, out.data(), 2);
    ASSERT_NE(r, nullptr);
    for (int32_t k = 0; k < 6; ++k)
        ASSERT_TRUE(resampleRow(r, pixels.data() + size_t(6 - k) * 20));
    EXPECT_FALSE(resamplingComplete(r)) << "a row is missing";
    ASSERT_TRUE(resampleRow(r, pixels.data()));
    EXPECT_FALSE(resampleRow(r, pixels.data())) << "one row too many";
    EXPECT_TRUE(resamplingComplete(r));
    // Ended midway, a resampler with threads stops them and frees all.
    Resampler *midway = beginResampling(5, 7, 3, 2, out.data(), 4);
    ASSERT_NE(midway, nullptr);
    ASSERT_TRUE(resampleRow(midway, pixels.data()));
    endResampling(midway);
    endResampling(nullptr);
    endResampling(r);
}

} // namespace
