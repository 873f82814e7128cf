#include "picture/row_pipe.h"

#include "platform/worker_thread.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

struct RowPipe {
    std::mutex lock;
    std::condition_variable filled;    // a row came, or the end
    std::condition_variable emptied;   // a slot was freed
    unsigned char *rows;               // `slots` rows, a ring
    size_t rowBytes;
    int slots;
    // Guarded: rows [consumed, pushed) wait in the ring, row n in slot
    // n % slots; the consumer reads its row outside the lock, and the slot
    // is not reused until `consumed` has passed it.
    uint64_t pushed, consumed;
    bool ended;        // no more rows will be pushed
    bool failed;       // consume returned false
    bool (*consume)(void *context, const unsigned char *row);
    void *context;
    WorkerThread *thread;
};

namespace {

void consumeRows(void *argument)
{
    RowPipe *pipe = static_cast<RowPipe *>(argument);
    for (;;) {
        uint64_t next;
        {
            std::unique_lock<std::mutex> hold(pipe->lock);
            pipe->filled.wait(hold, [&] { return pipe->consumed < pipe->pushed || pipe->ended; });
            if (pipe->consumed == pipe->pushed)
                return;   // ended, and every row consumed
            next = pipe->consumed;
        }
        const unsigned char *row =
            pipe->rows + size_t(next % uint64_t(pipe->slots)) * pipe->rowBytes;
        const bool consumed = pipe->failed || pipe->consume(pipe->context, row);
        {
            std::lock_guard<std::mutex> hold(pipe->lock);
            pipe->failed = pipe->failed || !consumed;
            ++pipe->consumed;
        }
        pipe->emptied.notify_one();
    }
}

} // namespace

uint64_t rowPipeBytes(size_t rowBytes, int slots)
{
    return uint64_t(rowBytes) * uint64_t(slots > 0 ? slots : 0) + sizeof(RowPipe);
}

RowPipe *startRowPipe(size_t rowBytes, int slots,
                      bool (*consume)(void *context, const unsigned char *row), void *context)
{
    if (rowBytes == 0 || slots <= 0 || rowBytes > SIZE_MAX / size_t(slots))
        return nullptr;
    RowPipe *pipe = new (std::nothrow) RowPipe();
    if (!pipe)
        return nullptr;
    pipe->rows = static_cast<unsigned char *>(std::malloc(rowBytes * size_t(slots)));
    pipe->rowBytes = rowBytes;
    pipe->slots = slots;
    pipe->pushed = pipe->consumed = 0;
    pipe->ended = pipe->failed = false;
    pipe->consume = consume;
    pipe->context = context;
    pipe->thread = pipe->rows ? startThread(consumeRows, pipe) : nullptr;
    if (!pipe->thread) {
        std::free(pipe->rows);
        delete pipe;
        return nullptr;
    }
    return pipe;
}

bool pushRow(RowPipe *pipe, const unsigned char *row)
{
    uint64_t slot;
    {
        std::unique_lock<std::mutex> hold(pipe->lock);
        pipe->emptied.wait(hold, [&] {
            return pipe->pushed - pipe->consumed < uint64_t(pipe->slots) || pipe->failed;
        });
        if (pipe->failed)
            return false;
        slot = pipe->pushed % uint64_t(pipe->slots);
    }
    // The slot is free: the consumer reads only rows before `pushed`.
    std::memcpy(pipe->rows + size_t(slot) * pipe->rowBytes, row, pipe->rowBytes);
    {
        std::lock_guard<std::mutex> hold(pipe->lock);
        ++pipe->pushed;
    }
    pipe->filled.notify_one();
    return true;
}

bool endRowPipe(RowPipe *pipe)
{
    if (!pipe)
        return true;
    {
        std::lock_guard<std::mutex> hold(pipe->lock);
        pipe->ended = true;
    }
    pipe->filled.notify_one();
    joinThread(pipe->thread);
    const bool consumed = !pipe->failed;
    std::free(pipe->rows);
    delete pipe;
    return consumed;
}
