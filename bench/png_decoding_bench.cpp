// loadPngImage and the row path it is built on (decodePngRows, each row
// dropped) beside a bare libpng read of the same file (row buffers, no
// expansion, no flipping), on a generated 6000 x 4000 photo-like picture.
// The ratios are what the decoder's own work costs.
#include "bench/photo_png.h"
#include "bench/ratio_reporter.h"
#include "picture/fast_inflate.h"
#include "picture/png_decoding.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <unistd.h>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int pictureWidth = 6000, pictureHeight = 4000;

std::string picturePath(bool withAlpha)
{
    static std::string paths[2];
    std::string &path = paths[withAlpha];
    if (path.empty()) {
        path = "/tmp/velmo-bench-" + std::to_string(getpid()) + (withAlpha ? "-rgba" : "-rgb") + ".png";
        if (!writePhotoPng(path, pictureWidth, pictureHeight, withAlpha)) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            std::exit(1);
        }
    }
    return path;
}

bool readRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

bool readInfo(png_structp png, png_infop info)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_info(png, info);
    return true;
}

// What libpng alone costs: open, read the header, read every row.
bool bareLibpngRead(const char *path)
{
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool read = false;
    if (info) {
        png_init_io(png, file);
        if (readInfo(png, info)) {
            const size_t height = png_get_image_height(png, info);
            const size_t rowBytes = png_get_rowbytes(png, info);
            std::vector<png_bytep> rows(height);
            for (png_bytep &row : rows)
                row = static_cast<png_bytep>(std::malloc(rowBytes));
            read = readRows(png, rows.data());
            for (png_bytep row : rows)
                std::free(row);
        }
    }
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    std::fclose(file);
    return read;
}

// The viewer decodes once, into memory it has never touched. Returning the
// freed heap to the system between iterations keeps both readers that way;
// otherwise the bare read's row buffers would come warm from the heap while
// the decoder's large pixel buffer is always a fresh mapping.
void startCold(benchmark::State &state)
{
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void BM_BareLibpngRead(benchmark::State &state)
{
    const std::string path = picturePath(state.range(0) != 0);
    for (auto _ : state) {
        if (!bareLibpngRead(path.c_str()))
            state.SkipWithError("libpng could not read the picture");
        startCold(state);
    }
    state.SetItemsProcessed(state.iterations() * pictureWidth * pictureHeight);
}

void BM_LoadPngImage(benchmark::State &state)
{
    const std::string path = picturePath(state.range(0) != 0);
    for (auto _ : state) {
        RgbaImage image;
        initImage(&image);
        if (!loadPngImage(path.c_str(), &image, nullptr))
            state.SkipWithError("loadPngImage failed");
        benchmark::DoNotOptimize(image.pixels);
        freeImage(&image);
        startCold(state);
    }
    state.SetItemsProcessed(state.iterations() * pictureWidth * pictureHeight);
}

bool keepWidth(void *context, int32_t width, int32_t, int32_t)
{
    *static_cast<int32_t *>(context) = width;
    return true;
}

bool touchRow(void *context, const unsigned char *rgba)
{
    benchmark::DoNotOptimize(rgba[*static_cast<int32_t *>(context) * 4 - 1]);
    return true;
}

void decodeRows(benchmark::State &state)
{
    const std::string path = picturePath(state.range(0) != 0);
    for (auto _ : state) {
        FILE *file = std::fopen(path.c_str(), "rb");
        int32_t width = 0;
        const PngRowSink sink = {&width, nullptr, keepWidth, touchRow};
        if (!file || !decodePngRows(file, nullptr, &sink, nullptr))
            state.SkipWithError("decodePngRows failed");
        if (file)
            std::fclose(file);
        startCold(state);
    }
    state.SetItemsProcessed(state.iterations() * pictureWidth * pictureHeight);
}

// The row path as the viewer runs it: the faster inflater where it is built.
void BM_DecodePngRows(benchmark::State &state) { decodeRows(state); }

// The row path with zlib alone under libpng.
void BM_DecodePngRowsZlibAlone(benchmark::State &state)
{
    const FastInflateSettings kept = fastInflateSettings();
    FastInflateSettings zlibAlone = kept;
    zlibAlone.enabled = false;
    setFastInflateSettings(&zlibAlone);
    decodeRows(state);
    setFastInflateSettings(&kept);
}

BENCHMARK(BM_BareLibpngRead)->ArgName("alpha")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LoadPngImage)->ArgName("alpha")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DecodePngRows)->ArgName("alpha")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DecodePngRowsZlibAlone)->ArgName("alpha")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Each decoder run's time over the bare read of the same picture.
std::vector<Ratio> decoderOverBareRead(void)
{
    std::vector<Ratio> ratios;
    for (const char *alpha : {"0", "1"})
        for (const char *ours : {"LoadPngImage", "DecodePngRows"})
            ratios.push_back({std::string(alpha[0] == '1' ? "RGBA" : "RGB") + ": " + ours +
                                  " / bare libpng read",
                              std::string("BM_") + ours + "/alpha:" + alpha,
                              std::string("BM_BareLibpngRead/alpha:") + alpha, 3});
    for (const char *alpha : {"0", "1"})
        ratios.push_back({std::string(alpha[0] == '1' ? "RGBA" : "RGB") +
                              ": DecodePngRows / DecodePngRows with zlib alone",
                          std::string("BM_DecodePngRows/alpha:") + alpha,
                          std::string("BM_DecodePngRowsZlibAlone/alpha:") + alpha, 3});
    return ratios;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(decoderOverBareRead());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (bool alpha : {false, true})
        unlink(picturePath(alpha).c_str());
    return 0;
}
