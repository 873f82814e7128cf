// Waits bounded in time: "until this holds, or T seconds have passed". The
// bound only ends a wait that would otherwise never end; what a test checks
// is what held when the wait ended.
#pragma once

#include <chrono>
#include <functional>

// The moment a wait gives up.
struct Deadline {
    std::chrono::steady_clock::time_point at;
};

// The deadline `seconds` from now.
Deadline deadlineAfter(double seconds);

// Whether the deadline has come.
bool deadlinePassed(const Deadline &deadline);

// The whole milliseconds left until the deadline, 0 once it has passed; for
// poll().
int millisecondsLeft(const Deadline &deadline);

// Asks `done` until it answers true or `seconds` have passed, pausing
// `pause` after each false answer: it is asked at least once, and a false
// answer ends the wait only once the time is up. True if it answered true.
bool waitUntil(double seconds, std::chrono::microseconds pause, const std::function<bool(void)> &done);
