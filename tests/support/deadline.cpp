#include "tests/support/deadline.h"

#include <thread>

Deadline deadlineAfter(double seconds)
{
    return {std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(seconds))};
}

bool deadlinePassed(const Deadline &deadline)
{
    return std::chrono::steady_clock::now() >= deadline.at;
}

int millisecondsLeft(const Deadline &deadline)
{
    const auto left = deadline.at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

bool waitUntil(double seconds, std::chrono::microseconds pause, const std::function<bool(void)> &done)
{
    const Deadline deadline = deadlineAfter(seconds);
    for (;;) {
        if (done())
            return true;
        if (deadlinePassed(deadline))
            return false;
        std::this_thread::sleep_for(pause);
    }
}
