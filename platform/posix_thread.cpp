#include "platform/worker_thread.h"

#include <pthread.h>

#include <new>

namespace {

struct ThreadStart {
    void (*run)(void *);
    void *argument;
};

void *runThread(void *start)
{
    ThreadStart *s = static_cast<ThreadStart *>(start);
    void (*run)(void *) = s->run;
    void *argument = s->argument;
    delete s;
    run(argument);
    return nullptr;
}

} // namespace

bool startDetachedThread(void (*run)(void *argument), void *argument)
{
    ThreadStart *start = new (std::nothrow) ThreadStart{run, argument};
    if (!start)
        return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        delete start;
        return false;
    }
    pthread_t thread;
    const bool started =
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
        pthread_create(&thread, &attributes, runThread, start) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        delete start;
    return started;
}

struct WorkerThread {
    pthread_t thread;
};

WorkerThread *startThread(void (*run)(void *argument), void *argument)
{
    WorkerThread *thread = new (std::nothrow) WorkerThread;
    ThreadStart *start = new (std::nothrow) ThreadStart{run, argument};
    if (!thread || !start || pthread_create(&thread->thread, nullptr, runThread, start) != 0) {
        delete start;
        delete thread;
        return nullptr;
    }
    return thread;
}

void joinThread(WorkerThread *thread)
{
    if (!thread)
        return;
    pthread_join(thread->thread, nullptr);
    delete thread;
}
