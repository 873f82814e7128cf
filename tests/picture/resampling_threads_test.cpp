// The resampler's threads: pictures whose rows are long enough that their
// work is split between threads give the bytes one thread gives, and ending
// a resampling midway stops its threads. Built with ThreadSanitizer as well,
// so that a race between the threads sharing a row's columns fails.
#include "picture/texture_resampling.h"
#include "platform/worker_thread.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <dirent.h>
#endif

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

std::vector<unsigned char> noise(size_t bytes, uint32_t seed)
{
    std::vector<unsigned char> samples(bytes);
    for (unsigned char &s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = (unsigned char)(seed >> 24);
    }
    return samples;
}

// Resamples `pixels` (top row first) row by row on `threads` threads.
std::vector<unsigned char> resampled(const std::vector<unsigned char> &pixels, int32_t width,
                                     int32_t height, int threads)
{
    std::vector<unsigned char> out(512 * 512 * 4);
    Resampler *r = beginResampling(width, height, 512, 512, out.data(), threads);
    if (!r)
        return {};
    bool fed = true;
    for (int32_t y = 0; y < height && fed; ++y)
        fed = resampleRow(r, pixels.data() + size_t(y) * size_t(width) * 4);
    const bool finished = fed && resamplingComplete(r);
    endResampling(r);
    return finished ? out : std::vector<unsigned char>();
}

struct SizeCase {
    const char *what;
    int32_t width, height;
};

// Long rows magnified to 512 rows, wide pictures a few rows high, and a wide
// one shrunk (two rows to a box): each row's work is past what is worth
// waking threads for, and small enough for ThreadSanitizer's pace.
const SizeCase sizeCases[] = {
    {"long_rows", 150000, 1},
    {"wide_and_short", 40000, 7},
    {"wide_and_shrunk", 70000, 600},
};

struct ResamplingThreadsTest : ::testing::TestWithParam<SizeCase> {};

TEST_P(ResamplingThreadsTest, GiveTheBytesOneThreadGives)
{
    const SizeCase &c = GetParam();
    const std::vector<unsigned char> pixels = noise(size_t(c.width) * size_t(c.height) * 4, 7);
    const std::vector<unsigned char> alone = resampled(pixels, c.width, c.height, 1);
    ASSERT_EQ(alone.size(), size_t(512 * 512 * 4));
    for (int threads : {3, 8}) {
        const std::vector<unsigned char> shared = resampled(pixels, c.width, c.height, threads);
        ASSERT_EQ(shared.size(), alone.size()) << threads << " threads";
        size_t first = 0;
        while (first < alone.size() && alone[first] == shared[first])
            ++first;
        EXPECT_EQ(first, alone.size())
            << threads << " threads: byte " << first << " is " << int(shared[first])
            << ", one thread gives " << int(alone[first]);
    }
}

INSTANTIATE_TEST_SUITE_P(Resampling, ResamplingThreadsTest, ::testing::ValuesIn(sizeCases),
                         CaseName());

// Ended after some rows, with its threads waiting for the next: every thread
// stops and everything is released (the sanitized builds see a leak or a
// thread left running).
TEST(ResamplingThreads, EndMidwayStopsEveryThread)
{
    const int32_t width = 1000000, height = 4;
    const std::vector<unsigned char> pixels = noise(size_t(width) * height * 4, 11);
    std::vector<unsigned char> out(512 * 512 * 4);
    Resampler *r = beginResampling(width, height, 512, 512, out.data(), 8);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(resampleRow(r, pixels.data()));
    ASSERT_TRUE(resampleRow(r, pixels.data() + size_t(width) * 4));
    endResampling(r);
    endResampling(nullptr);
}

#ifdef __linux__
// The threads of this process, from /proc/self/task.
int threadsOfThisProcess(void)
{
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

struct ThreadCountCase {
    const char *what;
    int32_t width, height;
    bool split;   // its rows' work is worth splitting between threads
};

// A tiny picture, a photograph's size shrunk, a wide one shrunk a little and
// long rows magnified to 512 rows.
const ThreadCountCase threadCountCases[] = {
    {"one_pixel", 1, 1, false},
    {"two_megapixels", 1600, 1250, false},
    {"wide_and_shrunk", 70000, 600, true},
    {"long_rows", 150000, 1, true},
};

struct ResamplingThreadCount : ::testing::TestWithParam<ThreadCountCase> {};

// Allowed eight threads, the resampler starts none when it begins, none for
// a picture whose rows are too short to split, and seven by the first row
// that is worth splitting, which it keeps until it ends.
TEST_P(ResamplingThreadCount, StartsThreadsOnlyForWorkWorthSplitting)
{
    const ThreadCountCase &c = GetParam();
    const std::vector<unsigned char> pixels = noise(size_t(c.width) * size_t(c.height) * 4, 5);
    std::vector<unsigned char> out(512 * 512 * 4);
    // A thread started and joined first, so that a runtime's own helper
    // (ThreadSanitizer starts one with the first thread) is counted before.
    joinThread(startThread([](void *) {}, nullptr));
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0) << "/proc/self/task cannot be read";
    Resampler *r = beginResampling(c.width, c.height, 512, 512, out.data(), 8);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(threadsOfThisProcess(), before) << "threads started before any row came";
    int most = before;
    bool fed = true;
    for (int32_t y = 0; y < c.height && fed; ++y) {
        fed = resampleRow(r, pixels.data() + size_t(y) * size_t(c.width) * 4);
        most = std::max(most, threadsOfThisProcess());
    }
    EXPECT_TRUE(fed && resamplingComplete(r));
    endResampling(r);
    EXPECT_EQ(most - before, c.split ? 7 : 0) << "threads beside the feeding one";
    EXPECT_EQ(threadsOfThisProcess(), before) << "threads left once the resampling ended";
}

INSTANTIATE_TEST_SUITE_P(Resampling, ResamplingThreadCount,
                         ::testing::ValuesIn(threadCountCases), CaseName());
#endif

} // namespace
