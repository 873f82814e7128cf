// The picture texture against a real OpenGL context.
#include "app/render_state.h"
#include "picture/picture_work.h"
#include "scene/texture_upload.h"
#include "tests/picture/allocation_failure.h"
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/in_window.h"
#include "tests/support/viewer_process.h"

#include <GL/gl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> textureImage(void)
{
    std::vector<unsigned char> texels(512 * 512 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

GLint levelZero(GLenum parameter)
{
    GLint value = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, parameter, &value);
    return value;
}

std::string pictureFile(const std::string &name, const Bytes &bytes)
{
    std::string path = makeScratchFolder() + "/" + name;
    return writeBytes(path, bytes) ? path : "";
}

// Each case loads its picture in a context of its own and checks the
// texture it defines, texel for texel.
struct TextureCase {
    const char *what;
    Bytes (*make)(void);
    void (*check)(const std::vector<unsigned char> &texels);
};

const TextureCase *currentCase = nullptr;
std::string currentPath;

void loadAndCheck(void)
{
    ::testing::internal::CaptureStderr();
    const bool loaded = loadTexture(currentPath.c_str());
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(loaded);
    EXPECT_EQ(errors, "");
    ASSERT_EQ(levelZero(GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(levelZero(GL_TEXTURE_HEIGHT), 512);
    EXPECT_EQ(levelZero(GL_TEXTURE_INTERNAL_FORMAT), GL_RGBA);
    GLint binding = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    EXPECT_EQ(binding, 0) << "the picture belongs to the default texture";
    currentCase->check(textureImage());
}

void expectEveryTexel(const std::vector<unsigned char> &texels, const unsigned char rgba[4],
                      size_t from, size_t to)
{
    for (size_t i = from; i < to; i += 4)
        if (std::memcmp(&texels[i], rgba, 4) != 0) {
            ADD_FAILURE() << "texel " << i / 4 << " is " << int(texels[i]) << " "
                          << int(texels[i + 1]) << " " << int(texels[i + 2]) << " "
                          << int(texels[i + 3]);
            return;
        }
}

const TextureCase textureCases[] = {
    {"one_pixel_fills_the_texture",
     [] { return pngOfSamples(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, {200, 30, 90, 140}); },
     [](const std::vector<unsigned char> &texels) {
         const unsigned char colour[4] = {200, 30, 90, 140};
         expectEveryTexel(texels, colour, 0, texels.size());
     }},
    // The texture magnifies as gluScaleImage does, by interpolating between
    // pixel centres (and wrapping at the edges), so bands are probed away
    // from their borders.
    {"first_texture_row_is_the_picture_bottom",
     [] {
         std::vector<int> samples;
         for (int y = 0; y < 64; ++y)   // top half red, bottom half blue
             for (int c : y < 32 ? std::vector<int>{250, 0, 0} : std::vector<int>{0, 0, 250})
                 samples.push_back(c);
         return pngOfSamples(1, 64, PNG_COLOR_TYPE_RGB, samples);
     },
     [](const std::vector<unsigned char> &texels) {
         const unsigned char blue[4] = {0, 0, 250, 255}, red[4] = {250, 0, 0, 255};
         expectEveryTexel(texels, blue, 512 * 4 * 8, 512 * 4 * 248);     // bottom rows
         expectEveryTexel(texels, red, 512 * 4 * 264, 512 * 4 * 504);    // top rows
     }},
    {"wide_picture_is_stretched_to_the_square",
     [] {
         std::vector<int> samples;
         for (int x = 0; x < 256; ++x)
             samples.push_back(x / 64 * 80);   // four bands of grey
         return pngOfSamples(256, 1, PNG_COLOR_TYPE_GRAY, samples);
     },
     [](const std::vector<unsigned char> &texels) {
         // Each grey spans a quarter of every row, the whole height.
         for (int y : {0, 255, 511})
             for (int quarter = 0; quarter < 4; ++quarter) {
                 const unsigned char grey = (unsigned char)(quarter * 80);
                 const unsigned char colour[4] = {grey, grey, grey, 255};
                 const size_t row = size_t(y) * 512 * 4;
                 expectEveryTexel(texels, colour, row + size_t(quarter * 128 + 8) * 4,
                                  row + size_t(quarter * 128 + 120) * 4);
             }
     }},
};

struct TextureTest : ::testing::TestWithParam<TextureCase> {};

TEST_P(TextureTest, DefinesTheResampledPicture)
{
    currentCase = &GetParam();
    currentPath = pictureFile("velmo.png", GetParam().make());
    ASSERT_TRUE(runInViewerWindow(nullptr, loadAndCheck));
}

INSTANTIATE_TEST_SUITE_P(TextureUpload, TextureTest, ::testing::ValuesIn(textureCases),
                         CaseName());

// A picture that cannot be used leaves the texture without an image and
// says exactly why, naming the file, then "Error". When failingAllocation
// is set, that request is refused while the picture loads.
size_t failingAllocation = 0;
std::string expectedReason;

void refusedWithError(void)
{
    ::testing::internal::CaptureStderr();
    if (failingAllocation)
        failNextAllocationOf(failingAllocation);
    const bool loaded = loadTexture(currentPath.c_str());
    const bool allocationRefused = allocationWasRefused();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    if (failingAllocation) {
        EXPECT_TRUE(allocationRefused) << "no request of " << failingAllocation << " bytes was made";
    }
    EXPECT_FALSE(loaded);
    EXPECT_EQ(levelZero(GL_TEXTURE_WIDTH), 0) << "a texture image was defined";
    EXPECT_EQ(errors, "velmo: " + currentPath + ": " + expectedReason + "\nError\n");
}

TEST(TextureUpload, MissingPictureSaysErrorAndDefinesNoImage)
{
    currentPath = makeScratchFolder() + "/missing.png";
    expectedReason = "No such file or directory";
    ASSERT_TRUE(runInViewerWindow(nullptr, refusedWithError));
}

// Without the 1 MB of texels there is nothing to make the picture into: as
// unusable as a picture that does not decode, and said so.
TEST(TextureUpload, WithoutMemoryForTheTexelsSaysErrorAndDefinesNoImage)
{
    currentPath = pictureFile("velmo.png", pngOfSamples(2, 2, PNG_COLOR_TYPE_GRAY, {9, 9, 9, 9}));
    expectedReason = "not enough memory for the texture";
    failingAllocation = textureBytes;
    const bool ran = runInViewerWindow(nullptr, refusedWithError);
    failingAllocation = 0;
    ASSERT_TRUE(ran);
}

// Memory refused while the picture loads (here the decoder's row of RGBA,
// 4 bytes a pixel, the one allocation of that size) makes the picture as
// unusable as one that does not decode.
TEST(TextureUpload, WithoutMemoryWhileLoadingSaysErrorAndDefinesNoImage)
{
    const int width = 3001, height = 203;
    currentPath = pictureFile("velmo.png", pngOfSamples(width, height, PNG_COLOR_TYPE_GRAY,
                                                        std::vector<int>(width * height, 90)));
    failingAllocation = size_t(width) * 4;
    expectedReason = "not enough memory";
    const bool ran = runInViewerWindow(nullptr, refusedWithError);
    failingAllocation = 0;
    ASSERT_TRUE(ran);
}

// Nothing the texture step made outlives it: the decoder's and the
// resampler's rows and the 1 MB of texels are released once the texture
// image is defined. The heap in use, in every arena and in mapped blocks, is the
// same after a second load as before it, within far less than either; the
// first load lets OpenGL and libpng make what they keep.
size_t heapInUse(void)
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::mutex wakeMutex;
std::condition_variable wakeCondition;
bool woken = false;

void wakeTest(void)
{
    std::lock_guard<std::mutex> lock(wakeMutex);
    woken = true;
    wakeCondition.notify_all();
}

// The viewer's way: made on the worker, taken and defined on this thread.
bool loadThroughPictureWork(const char *path)
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex);
        woken = false;
    }
    PictureWork *work = startPictureWork(path, wakeTest);
    if (!work)
        return false;
    {
        std::unique_lock<std::mutex> lock(wakeMutex);
        wakeCondition.wait_for(lock, std::chrono::seconds(30), [] { return woken; });
    }
    const bool taken = takePictureTexture(work, path);
    endPictureWork(work);
    return taken;
}

struct HeapCase {
    const char *what;
    bool (*load)(const char *path);
};

const HeapCase heapCases[] = {
    {"load_texture", loadTexture},
    {"picture_work", loadThroughPictureWork},
};

const HeapCase *currentHeapCase = nullptr;

void loadTwiceWithinTheSameHeap(void)
{
    ASSERT_TRUE(currentHeapCase->load(currentPath.c_str()));
    ASSERT_EQ(levelZero(GL_TEXTURE_WIDTH), 512);
    const size_t before = heapInUse();
    ASSERT_TRUE(currentHeapCase->load(currentPath.c_str()));
    const size_t after = heapInUse();
    EXPECT_LT(after, before + (size_t(256) << 10))
        << "the heap grew by " << (long long)(after - before) << " bytes over one load";
}

struct TextureHeapTest : ::testing::TestWithParam<HeapCase> {};

TEST_P(TextureHeapTest, ReleasesThePictureAndTheTexelsOnceDefined)
{
    const int width = 1200, height = 900;
    currentHeapCase = &GetParam();
    currentPath = pictureFile("velmo.png", pngOfSamples(width, height, PNG_COLOR_TYPE_GRAY,
                                                        std::vector<int>(width * height, 90)));
    ASSERT_TRUE(runInViewerWindow(nullptr, loadTwiceWithinTheSameHeap));
}

INSTANTIATE_TEST_SUITE_P(TextureUpload, TextureHeapTest, ::testing::ValuesIn(heapCases),
                         CaseName());

} // namespace
