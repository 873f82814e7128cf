// The picture made into the texture image on a worker thread, beside the
// window, so that the window answers while the picture loads.
//
// The main thread starts the work once the window is open, and later takes
// what it made; the worker decodes into buffers of its own and never calls
// OpenGL or the window layer. The request record is all the two share: a
// mutex guards its state, and what the worker made passes to the main
// thread with it. Every thread and what it may do: picture/thread_plan.h.
#pragma once

#include "picture/texture_image.h"

struct PictureWork;

// Starts making the texture image of the PNG file at `path` (see
// makeTextureImage) on a thread of its own; once it has finished, usable or
// not, that thread calls `wake`, which must be safe to call from any thread
// at any time (winWakeMainLoop). Where no thread can be had, nothing runs
// now: the first takePictureWork does the work on its caller's thread, which
// then gets the picture as the worker would have made it.
// Returns the request, which the caller ends with endPictureWork; null,
// with nothing started, when the request record or its 1 MB of texels
// cannot be had.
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
// with an empty image and no messages.
PictureOutcome takePictureWork(PictureWork *work, TextureImage *image,
                               TextureMessages *messages);

// Ends the request; `work` may not be used again. What the work holds is
// released at once when the work has finished, and otherwise by the worker
// when it has (it then still calls `wake`, once everything is released), so
// the caller may end the process meanwhile. Accepts null.
void endPictureWork(PictureWork *work);
