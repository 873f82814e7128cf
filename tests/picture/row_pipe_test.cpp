// The row pipe between the decoding thread and the resampling one: every
// row arrives, in order and whole, however few its slots; a consumer that
// fails stops the pipe. Built with ThreadSanitizer as well.
#include "picture/row_pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Received {
    std::vector<uint32_t> firsts;   // each row's first word, in the order consumed
    bool wholeRows = true;          // every byte of every row as pushed
    size_t failAt = SIZE_MAX;       // the consumer fails at this row
};

const size_t rowBytes = 4096;

void fillRow(std::vector<unsigned char> *row, uint32_t n)
{
    for (size_t i = 0; i < row->size(); ++i)
        (*row)[i] = (unsigned char)((n * 131u + i * 7u) >> (i % 3));
    (*row)[0] = (unsigned char)n;
    (*row)[1] = (unsigned char)(n >> 8);
    (*row)[2] = (unsigned char)(n >> 16);
    (*row)[3] = 0;
}

bool receive(void *context, const unsigned char *row)
{
    Received *received = static_cast<Received *>(context);
    const uint32_t n = uint32_t(row[0]) | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16;
    std::vector<unsigned char> expected(rowBytes);
    fillRow(&expected, n);
    received->wholeRows = received->wholeRows && std::equal(expected.begin(), expected.end(), row);
    received->firsts.push_back(n);
    return received->firsts.size() - 1 != received->failAt;
}

TEST(RowPipe, DeliversEveryRowInOrderWhateverItsSlots)
{
    for (int slots : {1, 2, 32}) {
        SCOPED_TRACE(std::to_string(slots) + " slots");
        Received received;
        RowPipe *pipe = startRowPipe(rowBytes, slots, receive, &received);
        ASSERT_NE(pipe, nullptr);
        std::vector<unsigned char> row(rowBytes);
        const uint32_t rows = 3000;
        for (uint32_t n = 0; n < rows; ++n) {
            fillRow(&row, n);
            ASSERT_TRUE(pushRow(pipe, row.data()));
            // The pipe copied the row: this buffer may change at once.
            std::fill(row.begin(), row.end(), 0xee);
        }
        ASSERT_TRUE(endRowPipe(pipe));
        ASSERT_EQ(received.firsts.size(), size_t(rows));
        for (uint32_t n = 0; n < rows; ++n)
            ASSERT_EQ(received.firsts[n], n) << "row " << n << " out of order";
        EXPECT_TRUE(received.wholeRows) << "a row changed on its way";
    }
}

TEST(RowPipe, StopsOnceItsConsumerFails)
{
    Received received;
    received.failAt = 10;
    RowPipe *pipe = startRowPipe(rowBytes, 4, receive, &received);
    ASSERT_NE(pipe, nullptr);
    std::vector<unsigned char> row(rowBytes);
    bool refused = false;
    for (uint32_t n = 0; n < 1000 && !refused; ++n) {
        fillRow(&row, n);
        refused = !pushRow(pipe, row.data());
    }
    EXPECT_TRUE(refused) << "rows were still taken after the consumer failed";
    EXPECT_FALSE(endRowPipe(pipe));
    EXPECT_EQ(received.firsts.size(), 11u) << "rows consumed after the one that failed";
}

TEST(RowPipe, FinishingAnEmptyOrMissingPipeIsHarmless)
{
    Received received;
    RowPipe *pipe = startRowPipe(rowBytes, 8, receive, &received);
    ASSERT_NE(pipe, nullptr);
    EXPECT_TRUE(endRowPipe(pipe));
    EXPECT_TRUE(received.firsts.empty());
    EXPECT_TRUE(endRowPipe(nullptr));
    EXPECT_EQ(startRowPipe(0, 8, receive, &received), nullptr);
    EXPECT_EQ(startRowPipe(rowBytes, 0, receive, &received), nullptr);
}

} // namespace
