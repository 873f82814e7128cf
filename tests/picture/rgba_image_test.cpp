#include "picture/rgba_image.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(RgbaImage, NullRecordIsHarmless)
{
    initImage(nullptr);
    EXPECT_FALSE(allocImagePixels(nullptr));
    freeImage(nullptr);
}

TEST(RgbaImage, InitialisedRecordIsEmpty)
{
    RgbaImage image;
    image.width = 5;
    image.height = 7;
    image.channels = 1;
    initImage(&image);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
    EXPECT_EQ(image.channels, 3);
}

TEST(RgbaImage, AllocationIsZeroFilledAndSizedFourBytesAPixel)
{
    RgbaImage image;
    initImage(&image);
    image.width = 37;
    image.height = 29;
    ASSERT_TRUE(allocImagePixels(&image));
    ASSERT_NE(image.pixels, nullptr);
    // Dirty it, then allocate again: the old buffer goes, the new one is zero.
    for (int i = 0; i < 37 * 29 * 4; ++i)
        image.pixels[i] = 0xAB;
    ASSERT_TRUE(allocImagePixels(&image));
    for (int i = 0; i < 37 * 29 * 4; ++i)
        ASSERT_EQ(image.pixels[i], 0) << "byte " << i;
    freeImage(&image);
}

struct RefusedSize {
    const char *what;
    int32_t width, height;
};

struct RefusedSizeTest : ::testing::TestWithParam<RefusedSize> {};

// A buffer held before is released, whatever the new size; the sanitizer
// build would report it as a leak otherwise.
TEST_P(RefusedSizeTest, ReleasesTheHeldBufferAndReturnsFalse)
{
    RgbaImage image;
    initImage(&image);
    image.width = 4;
    image.height = 4;
    ASSERT_TRUE(allocImagePixels(&image));
    image.width = GetParam().width;
    image.height = GetParam().height;
    EXPECT_FALSE(allocImagePixels(&image));
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, GetParam().width);
    EXPECT_EQ(image.height, GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(
    RgbaImage, RefusedSizeTest,
    ::testing::Values(RefusedSize{"zero_width", 0, 10}, RefusedSize{"zero_height", 10, 0},
                      RefusedSize{"negative_height", 10, -3},
                      RefusedSize{"negative_width", INT32_MIN, 10},
                      // About 2^64 bytes. Where size_t has 32 bits, width x height
                      // wraps around to 1 and only the size check refuses it.
                      RefusedSize{"byte_count_past_size_t", INT32_MAX, INT32_MAX}),
    CaseName());

TEST(RgbaImage, FreeTwiceKeepsTheSize)
{
    RgbaImage image;
    initImage(&image);
    image.width = 3;
    image.height = 2;
    image.channels = 4;
    ASSERT_TRUE(allocImagePixels(&image));
    freeImage(&image);
    EXPECT_EQ(image.pixels, nullptr);
    freeImage(&image);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.channels, 4);
}

} // namespace
