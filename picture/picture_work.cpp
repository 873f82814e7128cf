#include "picture/picture_work.h"

#include "platform/worker_thread.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

enum WorkState {
    WORK_NOT_STARTED,   // no thread could be had: the main thread does it
    WORK_RUNNING,       // the worker owns `image` and `messages`
    WORK_FINISHED,      // the main thread owns them
    WORK_TAKEN,         // the main thread has taken them
    WORK_ABANDONED,     // ended while running: the worker releases everything
};

} // namespace

struct PictureWork {
    std::mutex guard;
    WorkState state;    // guarded; everything below passes with it
    char *path;
    void (*wake)(void);
    bool usable;
    TextureImage image;
    TextureMessages messages;
};

namespace {

void releaseWork(PictureWork *work)
{
    freeTextureImage(&work->image);
    std::free(work->path);
    delete work;
}

void makeImage(PictureWork *work)
{
    work->usable = makeTextureImage(work->path, &work->image, &work->messages);
}

void runWorker(void *argument)
{
    PictureWork *work = static_cast<PictureWork *>(argument);
    makeImage(work);
    void (*wake)(void) = work->wake;
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> lock(work->guard);
        abandoned = work->state == WORK_ABANDONED;
        if (!abandoned)
            work->state = WORK_FINISHED;
    }
    // Once finished, the record is the main thread's and may be gone.
    if (abandoned)
        releaseWork(work);
    wake();
}

} // namespace

PictureWork *startPictureWork(const char *path, void (*wake)(void))
{
    PictureWork *work = new (std::nothrow) PictureWork;
    if (!work)
        return nullptr;
    work->state = WORK_NOT_STARTED;
    work->path = static_cast<char *>(std::malloc(std::strlen(path) + 1));
    work->wake = wake;
    work->usable = false;
    clearPngMessages(&work->messages);
    if (!allocTextureImage(&work->image) || !work->path) {
        releaseWork(work);
        return nullptr;
    }
    std::strcpy(work->path, path);
    // Set before the thread exists, so the worker finds it.
    work->state = WORK_RUNNING;
    if (!startDetachedThread(runWorker, work))
        work->state = WORK_NOT_STARTED;
    return work;
}

PictureOutcome takePictureWork(PictureWork *work, TextureImage *image,
                               TextureMessages *messages)
{
    std::unique_lock<std::mutex> lock(work->guard);
    if (work->state == WORK_RUNNING)
        return PICTURE_PENDING;
    if (work->state == WORK_NOT_STARTED) {
        // Nothing else touches the record: the work runs here, unlocked.
        lock.unlock();
        makeImage(work);
        lock.lock();
    } else if (work->state != WORK_FINISHED) {
        image->texels = nullptr;
        clearPngMessages(messages);
        return PICTURE_UNUSABLE;
    }
    work->state = WORK_TAKEN;
    *image = work->image;
    *messages = work->messages;
    work->image.texels = nullptr;
    return work->usable ? PICTURE_USABLE : PICTURE_UNUSABLE;
}

void endPictureWork(PictureWork *work)
{
    if (!work)
        return;
    {
        std::lock_guard<std::mutex> lock(work->guard);
        if (work->state == WORK_RUNNING) {
            work->state = WORK_ABANDONED;
            return;
        }
    }
    releaseWork(work);
}
