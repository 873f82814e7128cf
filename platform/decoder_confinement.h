// Confining the threads that decode a picture, so that a picture crafted
// against libpng or the resampler can do nothing but make texels: on Linux
// a seccomp filter with no_new_privs (platform/linux_confinement.cpp);
// Windows has no per-thread filter, and nothing is confined there
// (platform/windows_confinement.cpp).
//
// A confined thread may read, seek, stat and close the picture's
// descriptor, write to standard error, take and give back memory (never
// executable), wait on futexes and start threads of its own, which are
// confined too. open and openat fail with EPERM; clone3 fails with ENOSYS,
// so that the C library falls back to clone, allowed for threads only. Any
// other call ends the process at once: one line on standard error,
// "velmo: the picture's decoder made a forbidden system call: NAME (NUMBER)",
// and the status below.
#pragma once

// The exit status of a process whose confined thread made a forbidden call.
const int forbiddenCallStatus = 3;

// Confines the calling thread and every thread it starts from now on, for
// as long as they live; it cannot be undone. `pictureDescriptor` is the one
// descriptor the thread may read. Call it on the thread that decodes, right
// before decoding, once every file the work needs has been read (the
// memory budget, the core count). False when the system refuses the filter;
// `*reason` is then set to the errno value (the thread is not confined).
// On Windows it does nothing and returns true.
bool confineDecodingThread(int pictureDescriptor, int *reason);

// Runs `run(argument)` on a thread of its own that confines itself
// (confineDecodingThread) before calling it, and waits for that thread: the
// calling thread stays unconfined, free to wake the main loop or draw
// afterwards. False, with `run` not called, when no thread can be had or
// the filter is refused; `*reason` is then the errno value. On Windows it
// calls `run(argument)` on the calling thread.
bool runConfined(int pictureDescriptor, void (*run)(void *argument), void *argument,
                 int *reason);

// The calls a confined thread may make on `architecture` (a libseccomp
// SCMP_ARCH_ value; 0 for the one the program runs on), by name, in the
// order the filter allows them, ending with a null: what tests and
// benchmarks print and check. Empty (a null alone) on Windows.
const char *const *confinedCallNames(unsigned architecture);
