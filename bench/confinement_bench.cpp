// What the decoder's confinement costs a load: the confined run
// (runConfined: a thread of its own, the filter built and loaded, the
// thread joined) beside the same thread without the filter, and the texture
// step of the sample picture with the confinement it has. The first
// confined run of a process also resolves the names the filter's last line
// may need; "first_in_process" times that run in a fresh process.
#include "bench/ratio_reporter.h"
#include "picture/texture_image.h"
#include "platform/decoder_confinement.h"
#include "platform/worker_thread.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const char *picturePath = nullptr;

void nothing(void *)
{
}

void BM_ThreadAlone(benchmark::State &state)
{
    for (auto _ : state)
        joinThread(startThread(nothing, nullptr));
}
BENCHMARK(BM_ThreadAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ConfinedThread(benchmark::State &state)
{
    const int picture = open(picturePath, O_RDONLY);
    for (auto _ : state) {
        int reason = 0;
        if (!runConfined(picture, nothing, nullptr, &reason)) {
            state.SkipWithError("the filter was refused");
            break;
        }
    }
    close(picture);
}
BENCHMARK(BM_ConfinedThread)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The first confined run of a fresh process, timed in that process: a
// child per iteration, its figure sent back through a pipe.
void BM_FirstInProcess(benchmark::State &state)
{
    for (auto _ : state) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        const pid_t child = fork();
        if (child == 0) {
            const int picture = open(picturePath, O_RDONLY);
            const auto start = std::chrono::steady_clock::now();
            int reason = 0;
            const bool confined = runConfined(picture, nothing, nullptr, &reason);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const double sent = confined ? seconds : -1.0;
            _exit(write(pipeEnds[1], &sent, sizeof sent) == sizeof sent ? 0 : 1);
        }
        close(pipeEnds[1]);
        double seconds = -1.0;
        const bool read = ::read(pipeEnds[0], &seconds, sizeof seconds) == sizeof seconds;
        close(pipeEnds[0]);
        waitpid(child, nullptr, 0);
        if (!read || seconds < 0) {
            state.SkipWithError("the child was not confined");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_FirstInProcess)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(200);

void BM_TextureStep(benchmark::State &state)
{
    TextureImage image;
    if (!allocTextureImage(&image)) {
        state.SkipWithError("no texels");
        return;
    }
    for (auto _ : state) {
        TextureMessages messages;
        if (!makeTextureImage(picturePath, &image, &messages)) {
            state.SkipWithError("the picture was refused");
            break;
        }
    }
    freeTextureImage(&image);
}
BENCHMARK(BM_TextureStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    picturePath = argc > 1 ? argv[1] : VELMO_SAMPLE_PICTURE;
    RatioReporter reporter({
        {"confined thread / thread alone", "BM_ConfinedThread/", "BM_ThreadAlone/", 2},
        {"confined thread / texture step of the picture", "BM_ConfinedThread/",
         "BM_TextureStep/", 3},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
