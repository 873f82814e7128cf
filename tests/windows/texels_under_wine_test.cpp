// The texture the Windows builds make of a picture is the Linux build's,
// byte for byte: the resampler's float arithmetic must not change with the
// compiler, the processor's mode (SSE2 on 32-bit x86, never x87) or the
// threads. decode_probe.exe, built for Windows, writes the texels it makes
// under Wine; the Linux decode_probe writes its own; every byte is
// compared. (The viewers' frames are compared too, but Mesa's 32-bit
// renderer may sample a texel of a noisy picture differently, so only the
// texels tell the resampler's bytes.)
#include "tests/picture/png_fixtures.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/viewer_process.h"
#include "tests/windows/windows_paths.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct WindowsProbe {
    const char *what;
    const char *exe;   // decode_probe.exe, a Linux path
};

const WindowsProbe windowsProbes[] = {
    {"win32", VELMO_WINDOWS_DECODE_PROBE_WIN32},
    {"win64", VELMO_WINDOWS_DECODE_PROBE_WIN64},
};

// RGB noise, with uniform blocks between the noise so that boxes of every
// kind of content are summed.
Bytes noisePicture(int width, int height)
{
    std::vector<int> samples;
    uint32_t noise = uint32_t(width) * 2654435761u + uint32_t(height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1664525u + 1013904223u;
                const bool block = (x / 37 + y / 29) % 3 == 0;
                samples.push_back(block ? (x / 37 * 40 + c * 70) % 256 : int(noise >> 24));
            }
    return pngOfSamples(width, height, PNG_COLOR_TYPE_RGB, samples);
}

struct PictureSize {
    const char *what;
    int width, height;
};

// Shrunk and enlarged on each side, odd sizes, an exact halving, thin
// pictures whose rows are split between threads, and one resampled on a
// thread of its own beside its decoding.
const PictureSize pictureSizes[] = {
    {"shrunk_1021x767", 1021, 767},
    {"enlarged_300x200", 300, 200},
    {"shrunk_wide_enlarged_high_3001x97", 3001, 97},
    {"halved_1024x1024", 1024, 1024},
    {"long_rows_200000x2", 200000, 2},
    {"piped_2100x2000", 2100, 2000},
};

// Runs `program` with `args` to its end; true when it ended with status 0.
bool runToTheEnd(const std::string &program, const std::vector<std::string> &args,
                 const std::string &folder, std::string *said)
{
    ViewerRun run;
    if (!startProgram(&run, program, args, folder,
                      {{"WINEPREFIX", VELMO_WINEPREFIX}, {"DISPLAY", "", true}}))
        return false;
    const bool ended = waitForExit(&run, 120.0);
    stopViewer(&run);
    *said = viewerStderr(run);
    return ended && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

struct TexelsTest : ::testing::TestWithParam<WindowsProbe> {};

TEST_P(TexelsTest, AreTheLinuxBuildsByteForByte)
{
    const std::string folder = makeScratchFolder();
    ASSERT_FALSE(folder.empty());
    for (const PictureSize &size : pictureSizes) {
        SCOPED_TRACE(size.what);
        const std::string picture = folder + "/" + size.what + ".png";
        ASSERT_TRUE(writeBytes(picture, noisePicture(size.width, size.height)));
        const std::string linuxTexels = picture + ".linux", windowsTexels = picture + ".windows";
        std::string said;
        ASSERT_TRUE(runToTheEnd(VELMO_DECODE_PROBE,
                                {"decode_probe", "--texels", linuxTexels, picture}, folder, &said))
            << said;
        ASSERT_TRUE(runToTheEnd(VELMO_WINE_RUN,
                                {"wine-run.sh", VELMO_WINEPREFIX, GetParam().exe, "--texels",
                                 windowsPathOf(windowsTexels), windowsPathOf(picture)},
                                folder, &said))
            << said;
        const Bytes expected = readBytes(linuxTexels), seen = readBytes(windowsTexels);
        ASSERT_EQ(expected.size(), size_t(512 * 512 * 4));
        ASSERT_EQ(seen.size(), expected.size());
        size_t first = 0;
        while (first < seen.size() && seen[first] == expected[first])
            ++first;
        EXPECT_EQ(first, seen.size())
            << "texel (" << first / 4 % 512 << ", " << first / 4 / 512 << ") channel "
            << first % 4 << ": " << int(seen[first]) << " from " << GetParam().what << ", "
            << int(expected[first]) << " from Linux";
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, TexelsTest, ::testing::ValuesIn(windowsProbes), CaseName());

} // namespace
