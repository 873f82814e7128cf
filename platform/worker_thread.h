// Threads for work beside the main thread: the picture is decoded on one
// while the window answers, its rows may be resampled on another, and long
// rows on several (picture/thread_plan.h). Implemented on POSIX threads
// (platform/posix_thread.cpp), which Linux has and MinGW-w64's posix thread
// model gives Windows.
#pragma once

// Starts `run(argument)` on a new thread that nobody joins: its resources go
// back to the system when `run` returns, and the process may end while it
// still runs. False when no thread can be had; `run` is then not called.
bool startDetachedThread(void (*run)(void *argument), void *argument);

// A thread that is waited for, from startThread to joinThread.
struct WorkerThread;

// Starts `run(argument)` on a new thread. Null when no thread can be had;
// `run` is then not called.
WorkerThread *startThread(void (*run)(void *argument), void *argument);

// Waits until the thread's `run` has returned, then releases the thread.
// Accepts null.
void joinThread(WorkerThread *thread);
