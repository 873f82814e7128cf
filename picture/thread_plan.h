// The threads of velmo: which there are, who starts and stops each, what
// each owns and what it may call. Every thread the program starts is here,
// and is started only where the picture's work needs it; a thread that
// cannot be had means the work runs on fewer, never a wait for it and never
// a window left on its background.
//
// The main thread
//   Runs main: connects the window layer, prepares the picture work
//   (preparePictureWork, picture/picture_work.h: the file opened, its
//   header read, and a picture with room beside the window started
//   at once, see "A picture made while the window opens" below), opens the
//   window, and only then starts any other picture's work
//   (startPreparedPictureWork), so that the picture never takes the
//   memory, address space or threads the window needs (Mesa's llvmpipe
//   starts its threads with the context, a raster thread and a compute
//   thread a processor, and hangs when one of them cannot be had) and its
//   budget sees what the window took. Owns the window, the OpenGL context and every
//   call to OpenGL and the window layer. Takes the picture when the event
//   loop's wake function finds the work finished (takePictureWork); where
//   the picture thread could not be started, it does the picture thread's
//   part itself, once the window is open, and the picture appears as it
//   would have (or, with no thread left for the decoder either, "Error"
//   and the white cube).
//
// The picture thread (picture_work.cpp), one, detached
//   Started by preparePictureWork for a picture made while the window
//   opens, by startPreparedPictureWork otherwise; ends when the texture
//   step (makeTextureImage, makeTextureImageOf) has returned,
//   after marking the request finished (or releasing it when the main
//   thread abandoned it) and calling the wake function. Owns the request's
//   texels and messages until it marks the request finished, and the open
//   picture file throughout (opened by the main thread when the work was
//   prepared, where that cannot wait). Asks the system
//   everything first (textureDecodeBudget, processorsAvailable: the files
//   under /proc and /sys it reads; for a picture made while the window
//   opens the main thread asked, before the window), then has the
//   decoder's thread decode
//   and resample, joins it, and wakes the main thread: winWakeMainLoop, the
//   window layer's one call safe from any thread, made from here so that it
//   stays outside the decoder's system-call filter. Never OpenGL, never any
//   other window call.
//
// The decoder's thread (platform/decoder_confinement.h), one, named
//   "velmo decoder"
//   Started by the picture thread (runConfined) once the file is open and
//   the system has been asked; joined by it when the decode has ended. It
//   confines itself first (no_new_privs and a seccomp filter: the picture's
//   descriptor, standard error, memory and threads only; Linux), then runs
//   libpng and feeds the resampler, and starts the threads below, which
//   inherit the filter. Where it cannot be started or confined the picture
//   is refused: it is never decoded unconfined.
//
// The row pipe's thread (row_pipe.cpp), at most one
//   Started by the decoder's thread, once the header is accepted, for a
//   picture of pipedPixels or more when there is more than one processor
//   (pipesRows); joined by it after the last row (endRowPipe). Runs the
//   resampler on the rows the decoder copies into the pipe's ring of
//   pipeSlots rows, so that resampling overlaps decoding; owns the
//   resampler while it runs. Calls nothing of the system but allocation and
//   the threads below. Where it cannot be started the decoder's thread
//   resamples each row itself.
//
// The resampler's column threads (texture_resampling.cpp), up to
//   mostResamplingThreads - 1
//   Started by whichever thread feeds the resampler rows (the decoder's
//   thread or the row pipe's), by the first batch of work worth splitting (a row of
//   a million pixels magnified to 512 rows; never for a photograph); joined
//   by it in endResampling. Each sums its share of a batch's output columns,
//   reading the batch's rows and writing only its own columns, while the
//   feeding thread sums the first share. Where fewer can be started, the
//   columns are split between those that were, down to the feeding thread
//   alone.
//
// So a 1 x 1, a 2-megapixel or any photograph of less than 4 megapixels
// takes the picture thread and the decoder's (while the window opens, where
// the system leaves room for both); 4 megapixels or more, those
// and the row pipe's; a picture of long rows (1,000,000 x 1), those and up
// to seven column threads.
//
// What passes between threads: a join, and three kinds of hand-off, each
// under one mutex of its own:
//   - the request record (PictureWork): the main thread and the picture
//     thread; its state says whose the rest is, and the wake function tells
//     the main thread to look. A one-shot result that may be abandoned.
//   - the decode: the picture thread and the decoder's thread; the decoder's
//     thread owns the file, the decoder and the resampler from its start to
//     its end, and the picture thread joins it (a thread's start and join).
//   - the row pipe: the decoder's thread and the pipe's thread; a ring of rows
//     with counts of those pushed and consumed, and a condition variable for
//     each side's wait. The decoder runs ahead by up to the ring's rows.
//   - the column split: the feeding thread and its column threads; a round
//     counter handed out and a count of threads still busy, a condition
//     variable for each. The feeding thread waits until every share of a
//     batch is summed before it goes on.
// The threads come from platform/worker_thread.h (POSIX threads, also on
// Windows through MinGW-w64's posix model); nothing else starts any.
#pragma once

#include "picture/texture_image.h"

#include <cstdint>

// Pictures of this many pixels or more are resampled on the row pipe's
// thread beside the decoding one (a 24-megapixel photograph takes some 40 ms
// to resample, a 96-megapixel one some 180, against 0.5 and 2 s to decode);
// smaller ones are not worth a thread.
const uint64_t pipedPixels = uint64_t(4) << 20;

// Rows the decoder may be ahead of the resampler.
const int pipeSlots = 32;

// The most threads that share a batch's columns, the feeding one included:
// more never paid.
const int mostResamplingThreads = 8;

// Whether a width x height picture's rows go through a row pipe, with
// `processors` to run on.
inline bool pipesRows(int32_t width, int32_t height, int processors)
{
    return uint64_t(width) * uint64_t(height) >= pipedPixels && processors > 1;
}

// How many threads may share the resampler's batches, the feeding one
// included, with `processors` to run on.
inline int resamplingThreads(int processors)
{
    return processors < 1 ? 1 : processors > mostResamplingThreads ? mostResamplingThreads
                                                                   : processors;
}

// ---- A picture made while the window opens ----
//
// Most pictures wait for the window: their work starts once it is open,
// so that the picture never takes what the window needs. A picture may be
// made while the window opens (its picture thread started as soon as the
// window layer is connected, winConnect) where it cannot take that from
// the window, as its header and the system say before the window opens:
//   - its rows never have the resampler split its columns (at least
//     textureSide rows, each of which adds to at most two of the texture's
//     rows; or at most twice textureSide pixels a row), so it takes no
//     thread beyond the picture's, the decoder's and, for a picture of
//     pipedPixels or more on more than one processor, the row pipe's
//     (whileWindowOpensThreads): a photograph of any size;
//   - its decode (the decoder's buffers, the resampler's rows and the row
//     pipe's ring) needs at most pictureBytesWhileWindowOpens, which an
//     interlaced photograph's even rows pass from about 10 megapixels;
//   - the system leaves room for the window beside it: at least
//     windowTasksHoldBack tasks beyond its threads, and
//     windowMemoryHoldBack bytes beyond what it needs. Its budget is what
//     the system said less the hold-back.
// Where the tasks are short (a pids control group's pids.max, a user's
// task limit) or the memory is (a memory control group, ulimit -v, a
// 32-bit address space), the picture waits for the window as any other.

// What the system leaves the process before the window opens
// (platform/system_memory.h).
struct RoomBesideWindow {
    uint64_t tasks;     // tasksAvailable
    uint64_t bytes;     // memoryAvailableBytes
    int processors;     // the more of processorsOnline and processorsAvailable
};

// The most the decode of a picture made while the window opens may need.
const uint64_t pictureBytesWhileWindowOpens = uint64_t(32) << 20;

// The memory kept for the window: Mesa's llvmpipe window and context take
// some 0.5 GB of address space and 8 MB more (a stack) for each of the
// driver's threads, 0.7 GB on 15 processors, of which some 90 MB resident.
const uint64_t windowMemoryHoldBack = uint64_t(2) << 30;

// The tasks kept for the window with `processors`: llvmpipe starts a raster
// thread and a compute thread for each processor (LP_NUM_THREADS may ask
// for more than there are, up to its most, at most 64 of each), and a few
// helpers.
inline uint64_t windowTasksHoldBack(int processors)
{
    return 2 * uint64_t(processors > 64 ? processors : 64) + 16;
}

// The processors a picture made while the window opens is planned for: two
// where there are, so that a picture of pipedPixels or more has its rows
// resampled on the row pipe's thread beside the decoder; never more, so
// that the resampler starts no column threads (its rows do not ask for
// them either).
inline int whileWindowOpensProcessors(const RoomBesideWindow &room)
{
    return room.processors > 1 ? 2 : 1;
}

// The threads of a picture made while the window opens: the picture's and
// the decoder's, and the row pipe's where it has one.
inline uint64_t whileWindowOpensThreads(int32_t width, int32_t height, const RoomBesideWindow &room)
{
    return pipesRows(width, height, whileWindowOpensProcessors(room)) ? 3 : 2;
}

// Whether a width x height picture, whose decode needs `neededBytes`, may
// be made while the window opens, with `room` left by the system.
inline bool madeWhileWindowOpens(int32_t width, int32_t height, uint64_t neededBytes,
                                 const RoomBesideWindow &room)
{
    const bool rowsUnsplit = width > 0 && height > 0 &&
                             (height >= textureSide || width <= 2 * textureSide);
    return rowsUnsplit && neededBytes <= pictureBytesWhileWindowOpens &&
           room.tasks >= whileWindowOpensThreads(width, height, room) +
                             windowTasksHoldBack(room.processors) &&
           room.bytes >= neededBytes + windowMemoryHoldBack;
}
