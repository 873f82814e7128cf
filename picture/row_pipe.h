// Rows handed from the thread that decodes them to a thread of its own that
// consumes them, so that the two kinds of work overlap: the decoder goes on
// with the next rows while the resampler sums the last ones.
#pragma once

#include <cstddef>
#include <cstdint>

struct RowPipe;

// What a pipe of `slots` rows of `rowBytes` each holds, in bytes.
uint64_t rowPipeBytes(size_t rowBytes, int slots);

// Starts a thread that calls consume(context, row) for every row pushed, in
// the order pushed, each row `rowBytes` long and read during the call only.
// Null, with nothing started, when the memory or the thread cannot be had:
// the caller then consumes the rows itself.
RowPipe *startRowPipe(size_t rowBytes, int slots,
                      bool (*consume)(void *context, const unsigned char *row), void *context);

// Copies `row` into the pipe, waiting while every slot is taken. False once
// consume has returned false for a row: nothing more is consumed then.
bool pushRow(RowPipe *pipe, const unsigned char *row);

// Waits until every row pushed has been consumed, stops the thread and
// releases the pipe. True when every row was consumed with true. Accepts
// null (true).
bool endRowPipe(RowPipe *pipe);
