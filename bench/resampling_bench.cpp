// The resampler beside gluScaleImage, both to 512 x 512: a 24-megapixel
// picture (6000 x 4000) and a 1,000,000 x 1 one, ours fed row by row (top row
// first, as from the decoder) on one thread and on several. After the table,
// GLU's time over ours for each.
#include "bench/ratio_reporter.h"
#include "picture/texture_resampling.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

// gluScaleImage asks OpenGL for the pixel-store modes, and this program has
// no context: it answers with their initial values (alignment 4, the rest
// 0), in place of libGL's glGetIntegerv.
extern "C" void glGetIntegerv(GLenum pname, GLint *params)
{
    *params = (pname == GL_PACK_ALIGNMENT || pname == GL_UNPACK_ALIGNMENT) ? 4 : 0;
}

namespace {

const int textureSide = 512;

struct Picture {
    int32_t width, height;
    std::vector<unsigned char> pixels;   // bottom row first
};

const Picture &picture(int which)
{
    static Picture pictures[2];
    Picture &p = pictures[which];
    if (p.pixels.empty()) {
        p.width = which == 0 ? 6000 : 1000000;
        p.height = which == 0 ? 4000 : 1;
        p.pixels.resize(size_t(p.width) * p.height * 4);
        std::mt19937 random(24);
        for (unsigned char &b : p.pixels)
            b = static_cast<unsigned char>(random() >> 24);
    }
    return p;
}

const char *pictureName(int which)
{
    return which == 0 ? "6000x4000" : "1000000x1";
}

int manyThreads(void)
{
    return int(std::min(8u, std::max(2u, std::thread::hardware_concurrency())));
}

void BM_GluScaleImage(benchmark::State &state)
{
    const Picture &p = picture(int(state.range(0)));
    std::vector<unsigned char> out(textureSide * textureSide * 4);
    for (auto _ : state) {
        if (gluScaleImage(GL_RGBA, p.width, p.height, GL_UNSIGNED_BYTE, p.pixels.data(),
                          textureSide, textureSide, GL_UNSIGNED_BYTE, out.data()) != 0)
            state.SkipWithError("gluScaleImage failed");
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Resample(benchmark::State &state)
{
    const Picture &p = picture(int(state.range(0)));
    const int threads = int(state.range(1));
    std::vector<unsigned char> out(textureSide * textureSide * 4);
    const size_t rowBytes = size_t(p.width) * 4;
    for (auto _ : state) {
        Resampler *r = beginResampling(p.width, p.height, textureSide, textureSide, out.data(),
                                  threads);
        bool ok = r != nullptr;
        for (int32_t k = 0; k < p.height && ok; ++k)
            ok = resampleRow(r, p.pixels.data() + size_t(p.height - 1 - k) * rowBytes);
        ok = ok && resamplingComplete(r);
        endResampling(r);
        if (!ok)
            state.SkipWithError("the resampler failed");
        benchmark::DoNotOptimize(out.data());
    }
}

// GLU takes about 10 s for the long picture: one round of it is enough.
BENCHMARK(BM_GluScaleImage)->ArgName("picture")->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GluScaleImage)->ArgName("picture")->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Resample)->ArgNames({"picture", "threads"})->Args({0, 1})->Args({0, manyThreads()})
    ->Args({1, 1})->Args({1, manyThreads()})->Unit(benchmark::kMillisecond)->MinTime(2.0)
    ->UseRealTime();

// gluScaleImage's time over ours, for each picture and number of threads.
std::vector<Ratio> gluOverOurs(void)
{
    std::vector<Ratio> ratios;
    for (int which : {0, 1})
        for (int threads : {1, manyThreads()})
            ratios.push_back({std::string(pictureName(which)) + ", " + std::to_string(threads) +
                                  (threads == 1 ? " thread" : " threads") +
                                  ": gluScaleImage / ours",
                              "BM_GluScaleImage/picture:" + std::to_string(which),
                              "BM_Resample/picture:" + std::to_string(which) +
                                  "/threads:" + std::to_string(threads),
                              1});
    return ratios;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(gluOverOurs());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
