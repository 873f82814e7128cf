// What the resampler allocates, counted as it asks, and each of its
// allocations refused in turn. Built without the sanitizers, whose
// allocator the counting malloc would stand in front of.
#include "picture/texture_resampling.h"
#include "tests/picture/allocation_failure.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct Size {
    int32_t width, height, outWidth, outHeight;
};

// Shrunk and magnified, halved, wrapping boxes with rows kept for the other
// edge, one long row, one tall column.
const Size sizes[] = {
    {6000, 4000, 512, 512}, {12000, 8000, 512, 512}, {1000000, 1, 512, 512},
    {1, 1000000, 512, 512}, {24000, 4000, 512, 512}, {1024, 1024, 512, 512},
    {5, 7, 3, 2},           {3, 3, 512, 512},
};

// From begin to end: what the budget is told is what a resampler allocates,
// all at its begin, and all of it is released at its end.
TEST(ResamplingMemory, AllocatesWhatItsPeakSaysAndReleasesIt)
{
    for (const Size &s : sizes) {
        std::vector<unsigned char> out(size_t(s.outWidth) * s.outHeight * 4);
        // Counted before anything is checked: a failing check allocates.
        startCountingAllocations();
        Resampler *r = beginResampling(s.width, s.height, s.outWidth, s.outHeight, out.data(), 1);
        const AllocationCount begun = countedAllocations();
        endResampling(r);
        const AllocationCount ended = countedAllocations();
        EXPECT_NE(r, nullptr) << s.width << "x" << s.height;
        EXPECT_EQ(begun.bytes, resamplingPeakBytes(s.width, s.height, s.outWidth, s.outHeight))
            << s.width << "x" << s.height << " in " << begun.requests << " requests";
        EXPECT_EQ(begun.frees, 0u) << s.width << "x" << s.height;
        EXPECT_EQ(ended.requests, begun.requests) << s.width << "x" << s.height;
        EXPECT_EQ(ended.frees, begun.requests) << s.width << "x" << s.height;
    }
}

// Each request of a begin refused in turn, the record's own first: the begin
// gives null and releases whatever it had got.
TEST(ResamplingMemory, EachRefusedAllocationFailsTheBeginAndLeavesNothing)
{
    for (const Size &s : sizes) {
        std::vector<unsigned char> out(size_t(s.outWidth) * s.outHeight * 4);
        startCountingAllocations();
        endResampling(beginResampling(s.width, s.height, s.outWidth, s.outHeight, out.data(), 1));
        const size_t requests = countedAllocations().requests;
        ASSERT_GE(requests, 3u) << s.width << "x" << s.height;
        for (size_t n = 1; n <= requests; ++n) {
            startCountingAllocations();
            failAllocationNumber(n);
            Resampler *r =
                beginResampling(s.width, s.height, s.outWidth, s.outHeight, out.data(), 1);
            const bool wasRefused = allocationWasRefused();
            const AllocationCount counted = countedAllocations();
            EXPECT_TRUE(wasRefused) << s.width << "x" << s.height << ": request " << n;
            EXPECT_EQ(r, nullptr) << s.width << "x" << s.height << ": request " << n
                                  << " refused, yet it began";
            EXPECT_EQ(counted.requests, n - 1) << s.width << "x" << s.height << ": request " << n;
            EXPECT_EQ(counted.frees, counted.requests)
                << s.width << "x" << s.height << ": request " << n << " refused";
            endResampling(r);
        }
    }
}

} // namespace
