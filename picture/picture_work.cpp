#include "picture/picture_work.h"

#include "picture/png_decoding.h"
#include "picture/row_pipe.h"
#include "picture/texture_resampling.h"
#include "platform/program_files.h"
#include "platform/worker_thread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

enum WorkState {
    WORK_PREPARED,      // waits for startPreparedPictureWork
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
    FILE *file;         // opened when prepared, or null: the work opens `path`
    bool planned;       // made while the window opens, under `plan`
    bool openedNever;   // finished when prepared: the file could not be opened
    TexturePlan plan;
    void (*wake)(void);
    bool usable;
    TextureImage image;
    TextureMessages messages;
};

namespace {

void releaseWork(PictureWork *work)
{
    closePictureFile(work->file);
    freeTextureImage(&work->image);
    std::free(work->path);
    delete work;
}

void makeImage(PictureWork *work)
{
    if (!work->file) {
        work->usable = makeTextureImage(work->path, &work->image, &work->messages);
        return;
    }
    work->usable = makeTextureImageOf(work->file, work->planned ? &work->plan : nullptr,
                                      &work->image, &work->messages);
    closePictureFile(work->file);
    work->file = nullptr;
}

// What a picture's header says of its size, as the first 29 bytes of a PNG
// file hold it: the signature, then the IHDR chunk's length (13), type,
// width, height, bit depth, colour type, compression, filter and interlace
// method. Only these fixed places are read; the decoder reads the header
// again, confined, and decides for itself what it accepts.
struct PictureShape {
    int32_t width, height;
    int32_t channels;   // the file's samples a pixel
    bool interlaced;
};

uint32_t bigEndianAt(const unsigned char *bytes)
{
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
           uint32_t(bytes[3]);
}

// Reads the shape from the start of `file` and goes back to its first
// byte. False when the header is not a PNG one (the decoder then says
// why), or the file cannot go back (`*rewound` false).
bool readPictureShape(FILE *file, PictureShape *shape, bool *rewound)
{
    static const unsigned char start[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                            0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    unsigned char header[29];
    const bool read = std::fread(header, 1, sizeof header, file) == sizeof header;
    *rewound = std::fseek(file, 0, SEEK_SET) == 0;
    if (!read || !*rewound || std::memcmp(header, start, sizeof start) != 0)
        return false;
    const uint32_t width = bigEndianAt(header + 16), height = bigEndianAt(header + 20);
    const int channels = pngChannels(header[25]);
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX || channels == 0 ||
        header[28] > 1)
        return false;
    shape->width = int32_t(width);
    shape->height = int32_t(height);
    shape->channels = channels;
    shape->interlaced = header[28] == 1;
    return true;
}

// Whether the prepared picture may be made while the window opens; its plan
// then set.
bool planWhileWindowOpens(PictureWork *work, bool (*askRoom)(RoomBesideWindow *room))
{
    PictureShape shape = {0, 0, 0, false};
    bool rewound = true;
    const bool known = readPictureShape(work->file, &shape, &rewound);
    if (!rewound) {
        // The work opens it again, from its first byte.
        closePictureFile(work->file);
        work->file = nullptr;
    }
    if (!known || !rewound)
        return false;
    RoomBesideWindow room;
    if (!askRoom(&room))
        return false;
    const int processors = whileWindowOpensProcessors(room);
    const uint64_t needed =
        pngDecoderBytes(shape.width, shape.height, shape.channels, shape.interlaced) +
        resamplingPeakBytes(shape.width, shape.height, textureSide, textureSide) +
        (pipesRows(shape.width, shape.height, processors)
             ? rowPipeBytes(size_t(shape.width) * 4, pipeSlots)
             : 0);
    if (!madeWhileWindowOpens(shape.width, shape.height, needed, room))
        return false;
    work->plan.budget.largestPixels = textureLargestPixels;
    work->plan.budget.availableBytes = room.bytes - windowMemoryHoldBack;
    work->plan.processors = processors;
    return true;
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

// Starts the worker on the prepared work; where no thread can be had the
// work is left in `otherwise`. False then.
bool startWorker(PictureWork *work, WorkState otherwise)
{
    // Set before the thread exists, so the worker finds it.
    work->state = WORK_RUNNING;
    if (startDetachedThread(runWorker, work))
        return true;
    work->state = otherwise;
    return false;
}

} // namespace

PictureWork *preparePictureWork(const char *path, void (*wake)(void),
                                bool (*askRoom)(RoomBesideWindow *room))
{
    PictureWork *work = new (std::nothrow) PictureWork;
    if (!work)
        return nullptr;
    work->state = WORK_PREPARED;
    work->path = static_cast<char *>(std::malloc(std::strlen(path) + 1));
    work->file = nullptr;
    work->planned = false;
    work->openedNever = false;
    work->wake = wake;
    work->usable = false;
    clearPngMessages(&work->messages);
    if (!allocTextureImage(&work->image) || !work->path) {
        releaseWork(work);
        return nullptr;
    }
    std::strcpy(work->path, path);
    bool later = false;
    work->file = openPictureFileNow(path, work->messages.reason, sizeof work->messages.reason,
                                    &later);
    if (!work->file && !later) {
        work->openedNever = true;
        work->state = WORK_FINISHED;
        return work;
    }
    if (work->file && askRoom && planWhileWindowOpens(work, askRoom)) {
        // Set before the thread exists; without its thread the picture
        // waits for the window as any other.
        work->planned = true;
        if (!startWorker(work, WORK_PREPARED))
            work->planned = false;
    }
    return work;
}

void startPreparedPictureWork(PictureWork *work)
{
    if (!work)
        return;
    // Only a worker started while the window opened may run meanwhile.
    WorkState state;
    {
        std::lock_guard<std::mutex> lock(work->guard);
        state = work->state;
    }
    if (state == WORK_PREPARED)
        startWorker(work, WORK_NOT_STARTED);
    else if (work->openedNever)
        work->wake();
}

PictureWork *startPictureWork(const char *path, void (*wake)(void))
{
    PictureWork *work = preparePictureWork(path, wake, nullptr);
    startPreparedPictureWork(work);
    return work;
}

PictureOutcome takePictureWork(PictureWork *work, TextureImage *image,
                               TextureMessages *messages)
{
    std::unique_lock<std::mutex> lock(work->guard);
    if (work->state == WORK_RUNNING || work->state == WORK_PREPARED)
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
