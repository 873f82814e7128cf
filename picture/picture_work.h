// The picture made into the texture image on a worker thread, beside the
// window, so that the window answers while the picture loads.
//
// The main thread prepares the work before the window opens (a small
// picture is then made while it opens: picture/thread_plan.h), starts it
// once the window is open, and later takes what it made; the worker decodes into buffers of its own and never calls
// OpenGL or the window layer. The request record is all the two share: a
// mutex guards its state, and what the worker made passes to the main
// thread with it. Every thread and what it may do: picture/thread_plan.h.
#pragma once

#include "picture/texture_image.h"
#include "picture/thread_plan.h"

struct PictureWork;

// Prepares the work of making the texture image of the PNG file at `path`,
// before the window opens: opens the file where that cannot wait (a
// regular file: openPictureFileNow), and where it cannot be opened at all
// the work is finished at once, unusable, with the reason. A picture whose
// header (read here, the first 29 bytes, by this code and not by the
// decoder) says it needs little (a photograph stored without interlacing)
// is then made at once on a thread of its own,
// if `askRoom` says the system leaves room for the window beside it
// (madeWhileWindowOpens, picture/thread_plan.h); `askRoom` is asked only
// then, and may be null: nothing is made before startPreparedPictureWork.
// Call it only where other threads may run (after winConnect). `wake` is
// as for startPictureWork, and may come before startPreparedPictureWork.
// Null, with nothing started, when the request record or its 1 MB of
// texels cannot be had.
PictureWork *preparePictureWork(const char *path, void (*wake)(void),
                                bool (*askRoom)(RoomBesideWindow *room));

// Once the window is open: starts the prepared work that is not made yet,
// as startPictureWork does; for work finished when it was prepared (the
// file could not be opened), only calls `wake`. Accepts null.
void startPreparedPictureWork(PictureWork *work);

// Starts making the texture image of the PNG file at `path` (see
// makeTextureImage) on a thread of its own; once it has finished, usable or
// not, that thread calls `wake`, which must be safe to call from any thread
// at any time (winWakeMainLoop). Where no thread can be had, nothing runs
// now: the first takePictureWork does the work on its caller's thread, which
// then gets the picture as the worker would have made it.
// Returns the request, which the caller ends with endPictureWork; null,
// with nothing started, when the request record or its 1 MB of texels
// cannot be had. Both of the calls above at once, with no room asked.
PictureWork *startPictureWork(const char *path, void (*wake)(void));

enum PictureOutcome {
    PICTURE_PENDING,    // still being made
    PICTURE_USABLE,     // taken: `image` holds it
    PICTURE_UNUSABLE,   // taken: the picture cannot be used; see `messages`
};

// Takes what the work made, if it has finished: the texture image goes to
// `image` (the caller then owns it, and releases it with freeTextureImage),
// and what the decoder said of an unusable picture to `messages`. Nothing
// is taken while the worker is still at it. Made once: after the first
// answer other than PICTURE_PENDING, every call answers PICTURE_UNUSABLE
// with an empty image and no messages. Prepared work not made yet and not
// started answers PICTURE_PENDING.
PictureOutcome takePictureWork(PictureWork *work, TextureImage *image,
                               TextureMessages *messages);

// Ends the request; `work` may not be used again. What the work holds is
// released at once when the work has finished, and otherwise by the worker
// when it has (it then still calls `wake`, once everything is released), so
// the caller may end the process meanwhile. Accepts null.
void endPictureWork(PictureWork *work);
