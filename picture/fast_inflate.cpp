// The faster inflater: ISA-L for the bodies of dynamic blocks, zlib for the
// rest, behind zlib's calls (picture/fast_inflate.h says what libpng sees).
//
// Terms. "Output" is the stream's inflated bytes, counted from its start;
// "delivered" is what libpng has been given of it. Stream positions of the
// compressed data are counted in bits from the zlib header's first byte.
// Decoding runs ahead of libpng into `out`, which keeps the last 32 KB
// before what is decoded (the window both decoders need at a block's
// start); `held` keeps the compressed bytes taken from libpng, from the
// current block's first byte, so that zlib can start the block again.
#include "picture/fast_inflate.h"

#include <isa-l/igzip_lib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t windowBytes = 32768;
// Output decoded ahead of libpng beyond the window. A block whose output
// does not fit (long runs of one colour) is finished by zlib.
constexpr size_t aheadBytes = size_t(1) << 20;
constexpr size_t outBytes = windowBytes + aheadBytes;
// Compressed bytes of one block kept for zlib to start it again; a longer
// block is finished by zlib.
constexpr size_t heldLimit = size_t(1) << 20;
constexpr size_t heldFirst = size_t(256) << 10;
constexpr size_t scratchBytes = 65536;

const char *const tooFarBack = "invalid distance too far back";

FastInflateSettings settings = {true, uint64_t(4) << 20, uint64_t(1) << 20};

enum Mode {
    // The first call decides: this inflater, or zlib alone.
    undecided,
    zlibAlone,
    // Decoding ahead of libpng, block by block.
    ahead,
    // zlib inflates the rest straight into libpng's buffer, once what was
    // decoded ahead has been delivered, then the Adler-32 check.
    tail,
    trailer,
    ended,
    failed,
};

enum Engine {
    // At a block's header, not yet checked by zlib.
    atHeader,
    isalBody,
    zlibBody,
};

struct FastInflate {
    z_streamp strm;
    const ZlibCalls *zlib;
    // Output from which zlib inflates straight into libpng's buffer.
    uint64_t tailFrom;
    Mode mode;
    Engine engine;

    // out[0, outEnd) is output from outBase on; out[outNext, outEnd) is not
    // yet delivered.
    unsigned char *out;
    size_t outNext, outEnd;
    uint64_t outBase;
    uint64_t delivered;

    // held[0, heldEnd) is the compressed stream from byte heldBase on; the
    // engine decoding has used held[0, heldUsed) (whole bytes, with bits of
    // the last ones in its own state).
    unsigned char *held;
    size_t heldCapacity, heldEnd, heldUsed;
    uint64_t heldBase;

    // The current block: its header's bit, the output at its start.
    uint64_t blockBit;
    uint64_t blockOut;

    // What zlib found, and where libpng will meet it.
    bool errorPending;
    uint64_t errorAt;
    const char *errorMessage;

    uint32_t adler;
    unsigned char check[4];
    int checkBytes;

    z_stream zs;
    bool zsOpen;
    unsigned char *scratch;
    inflate_state isal;
};

std::atomic<uint64_t> streamsServed{0}, isalBytes{0}, blocksTakenOver{0};

thread_local bool armed = false;
thread_local uint64_t armedImageBytes = 0;
thread_local FastInflate *bound = nullptr;

uint64_t outPosition(const FastInflate *f) { return f->outBase + f->outEnd; }

size_t windowLength(uint64_t at)
{
    return at < windowBytes ? size_t(at) : windowBytes;
}

const unsigned char *outAt(const FastInflate *f, uint64_t at) { return f->out + (at - f->outBase); }

void release(FastInflate *f)
{
    if (!f)
        return;
    if (f->zsOpen)
        f->zlib->inflateEnd(&f->zs);
    std::free(f->scratch);
    std::free(f->held);
    std::free(f->out);
    std::free(f);
}

FastInflate *startServing(z_streamp strm, uint64_t imageBytes)
{
    FastInflate *f = static_cast<FastInflate *>(std::calloc(1, sizeof(FastInflate)));
    if (!f)
        return nullptr;
    f->strm = strm;
    f->zlib = realZlibCalls();
    f->tailFrom = imageBytes > settings.zlibTail ? imageBytes - settings.zlibTail : 0;
    f->mode = undecided;
    return f;
}

bool allocateBuffers(FastInflate *f)
{
    f->out = static_cast<unsigned char *>(std::malloc(outBytes));
    f->held = static_cast<unsigned char *>(std::malloc(heldFirst));
    f->scratch = static_cast<unsigned char *>(std::malloc(scratchBytes));
    if (!f->out || !f->held || !f->scratch)
        return false;
    f->heldCapacity = heldFirst;
    std::memset(&f->zs, 0, sizeof f->zs);
    if (f->zlib->inflateInit2_(&f->zs, -15, ZLIB_VERSION, int(sizeof(z_stream))) != Z_OK)
        return false;
    f->zsOpen = true;
    isal_inflate_init(&f->isal);
    f->isal.crc_flag = ISAL_DEFLATE;
    return true;
}

// --- input ---------------------------------------------------------------

// Drops held bytes before `from` (a held index).
void dropHeld(FastInflate *f, size_t from)
{
    if (from == 0)
        return;
    std::memmove(f->held, f->held + from, f->heldEnd - from);
    f->heldEnd -= from;
    f->heldUsed -= from;
    f->heldBase += from;
}

// Takes input from libpng's buffer into `held`: all but its last byte, or
// that byte once nothing else is left, so that libpng's buffer is seen used
// up only when everything taken has been decoded. False when there is
// nothing to take, or no memory to take it in.
bool takeInput(FastInflate *f)
{
    z_streamp s = f->strm;
    if (s->avail_in == 0)
        return false;
    const size_t take = s->avail_in > 1 ? s->avail_in - 1 : 1;
    // What must stay: the current block from its first byte while it may
    // have to be started again, else what the engine has not used.
    const size_t keepFrom = f->engine == zlibBody ? f->heldUsed : size_t(f->blockBit / 8 - f->heldBase);
    if (f->heldEnd + take > f->heldCapacity && keepFrom > 0)
        dropHeld(f, keepFrom);
    if (f->heldEnd + take > f->heldCapacity) {
        size_t capacity = 2 * f->heldCapacity;
        if (capacity > heldLimit + scratchBytes)
            capacity = heldLimit + scratchBytes;
        if (capacity < f->heldEnd + take)
            capacity = f->heldEnd + take;
        unsigned char *grown = static_cast<unsigned char *>(std::realloc(f->held, capacity));
        if (!grown)
            return false;
        f->held = grown;
        f->heldCapacity = capacity;
    }
    std::memcpy(f->held + f->heldEnd, s->next_in, take);
    f->heldEnd += take;
    s->next_in += take;
    s->avail_in -= uInt(take);
    s->total_in += take;
    return true;
}

// --- output --------------------------------------------------------------

// Room in `out` for output decoded ahead, making some by dropping what is
// delivered and no window needs.
size_t aheadRoom(FastInflate *f)
{
    if (outBytes - f->outEnd >= scratchBytes)
        return outBytes - f->outEnd;
    const uint64_t end = outPosition(f);
    uint64_t keep = f->outBase + f->outNext;
    const uint64_t window = end - windowLength(end);
    if (window < keep)
        keep = window;
    if (f->engine == isalBody) {
        const uint64_t blockWindow = f->blockOut - windowLength(f->blockOut);
        if (blockWindow < keep)
            keep = blockWindow;
    }
    const size_t drop = size_t(keep - f->outBase);
    if (drop > 0) {
        std::memmove(f->out, f->out + drop, f->outEnd - drop);
        f->outEnd -= drop;
        f->outNext -= drop;
        f->outBase += drop;
    }
    return outBytes - f->outEnd;
}

// Hands libpng what is decoded ahead, up to where zlib found damage.
void deliver(FastInflate *f)
{
    z_streamp s = f->strm;
    size_t n = f->outEnd - f->outNext;
    if (n > s->avail_out)
        n = s->avail_out;
    if (f->errorPending && f->delivered + n > f->errorAt)
        n = size_t(f->errorAt - f->delivered);
    if (n == 0)
        return;
    std::memcpy(s->next_out, f->out + f->outNext, n);
    f->adler = isal_adler32(f->adler, s->next_out, n);
    s->next_out += n;
    s->avail_out -= uInt(n);
    s->total_out += n;
    f->outNext += n;
    f->delivered += n;
}

// --- zlib's part -----------------------------------------------------------

// Gives zlib's raw stream the window before output `at`.
bool giveZlibWindow(FastInflate *f, uint64_t at)
{
    const size_t length = windowLength(at);
    return length == 0 || inflateSetDictionary(&f->zs, outAt(f, at) - length, uInt(length)) == Z_OK;
}

// Sets zlib's raw stream at the stream's bit `bit`, whose byte is held, with
// the window before output `at`. `withWindow` false for a header check.
bool placeZlib(FastInflate *f, uint64_t bit, uint64_t at, bool withWindow)
{
    if (f->zlib->inflateReset(&f->zs) != Z_OK)
        return false;
    const size_t byte = size_t(bit / 8 - f->heldBase);
    const int skipped = int(bit % 8);
    f->heldUsed = byte;
    if (skipped) {
        if (inflatePrime(&f->zs, 8 - skipped, f->held[byte] >> skipped) != Z_OK)
            return false;
        f->heldUsed = byte + 1;
    }
    return !withWindow || giveZlibWindow(f, at);
}

// Runs zlib's raw stream on held input into `to`, `room` bytes.
int runZlib(FastInflate *f, unsigned char *to, size_t room, int flush, size_t *made)
{
    f->zs.next_in = f->held + f->heldUsed;
    f->zs.avail_in = uInt(f->heldEnd - f->heldUsed);
    f->zs.next_out = to;
    f->zs.avail_out = uInt(room);
    const int ret = f->zlib->inflate(&f->zs, flush);
    f->heldUsed = size_t(f->zs.next_in - f->held);
    *made = room - f->zs.avail_out;
    return ret;
}

void notePending(FastInflate *f, uint64_t at, const char *message)
{
    f->errorPending = true;
    f->errorAt = at;
    f->errorMessage = message ? message : "invalid deflate data";
}

enum Checked { headerGood, headerBad, headerShort, checkFailed };

// zlib reads the current block's header (to just before its data), so that
// a header zlib refuses is refused with its words.
Checked checkHeader(FastInflate *f, bool *final, int *type)
{
    // zlib is asked as soon as there is a byte: it refuses a bad block type
    // from its first three bits.
    const size_t first = size_t(f->blockBit / 8 - f->heldBase);
    if (first >= f->heldEnd)
        return headerShort;
    if (!placeZlib(f, f->blockBit, 0, false))
        return checkFailed;
    size_t made = 0;
    const int ret = runZlib(f, f->scratch, 0, Z_TREES, &made);
    if (ret == Z_DATA_ERROR)
        return headerBad;
    if (ret != Z_OK && ret != Z_BUF_ERROR)
        return checkFailed;
    if ((f->zs.data_type & 256) == 0)
        return headerShort;
    // The header is whole, so its first three bits are held.
    const unsigned second = first + 1 < f->heldEnd ? f->held[first + 1] : 0;
    const unsigned bits = (unsigned(f->held[first]) | second << 8) >> unsigned(f->blockBit % 8);
    *final = (bits & 1) != 0;
    *type = int((bits >> 1) & 3);
    return headerGood;
}

// --- ISA-L's part ----------------------------------------------------------

// Starts ISA-L on the current block, told that it is the stream's last so
// that it stops where the block ends.
bool startIsal(FastInflate *f)
{
    isal_inflate_reset(&f->isal);
    const uint64_t at = outPosition(f);
    const size_t length = windowLength(at);
    if (length && isal_inflate_set_dict(&f->isal, const_cast<unsigned char *>(outAt(f, at)) - length,
                                        uint32_t(length)) != COMP_OK)
        return false;
    const size_t byte = size_t(f->blockBit / 8 - f->heldBase);
    const int skipped = int(f->blockBit % 8);
    f->isal.read_in = uint64_t(f->held[byte] >> skipped) | 1;
    f->isal.read_in_length = 8 - skipped;
    f->heldUsed = byte + 1;
    f->engine = isalBody;
    return true;
}

// The block ended at stream bit `bit`: the next one's header is there.
void nextBlock(FastInflate *f, uint64_t bit)
{
    f->blockBit = bit;
    f->blockOut = outPosition(f);
    f->engine = atHeader;
    f->heldUsed = size_t(bit / 8 - f->heldBase);
    dropHeld(f, f->heldUsed);
}

// zlib takes the current block over from its start: after damage ISA-L
// reported, or where the block is too long to keep. What ISA-L made of it
// that libpng has not been given is made again by zlib.
bool zlibTakesOver(FastInflate *f)
{
    blocksTakenOver.fetch_add(1, std::memory_order_relaxed);
    const uint64_t delivered = f->delivered;
    const uint64_t redo = delivered > f->blockOut ? delivered : f->blockOut;
    f->outEnd = size_t(redo - f->outBase);
    if (f->outNext > f->outEnd)
        f->outNext = f->outEnd;
    if (!placeZlib(f, f->blockBit, f->blockOut, true))
        return false;
    uint64_t at = f->blockOut;
    while (at < redo) {
        size_t room = scratchBytes;
        if (room > redo - at)
            room = size_t(redo - at);
        size_t made = 0;
        const int ret = runZlib(f, f->scratch, room, Z_BLOCK, &made);
        at += made;
        if (ret == Z_DATA_ERROR) {
            // Damage in what ISA-L decoded and libpng was given: said at once.
            notePending(f, delivered, f->zs.msg);
            f->engine = zlibBody;
            return true;
        }
        // zlib's block ends, or its input, before ISA-L's output: the two
        // disagree.
        if ((ret != Z_OK && ret != Z_BUF_ERROR) || (at < redo && (f->zs.data_type & 128)) ||
            (made == 0 && f->heldUsed == f->heldEnd))
            return false;
    }
    f->engine = zlibBody;
    return true;
}

// --- decoding ahead ----------------------------------------------------------

enum Step { madeOutput, starved, stopped, broken };

// Where the tail starts, zlib is put at output `outPosition` to go on
// straight: at the final block's header, or within a block.
bool startTail(FastInflate *f)
{
    if (f->engine == atHeader) {
        if (!placeZlib(f, f->blockBit, outPosition(f), true))
            return false;
    } else if (f->engine == isalBody) {
        if (!zlibTakesOver(f))
            return false;
    }
    f->mode = tail;
    return true;
}

// After either engine's run on a block's body, which made `made` bytes and
// ended the block at stream bit `endBit` when `ended`: false, with `*step`,
// when decoding ahead stops there.
bool afterBody(FastInflate *f, bool ended, uint64_t endBit, size_t made, Step *step)
{
    if (ended)
        nextBlock(f, endBit);
    if (made) {
        *step = madeOutput;
        return false;
    }
    if (!ended && !takeInput(f)) {
        *step = f->strm->avail_in == 0 ? starved : broken;
        return false;
    }
    return true;
}

// Decodes ahead until some output is made or something stops it.
Step decodeAhead(FastInflate *f)
{
    for (;;) {
        if (f->engine == atHeader) {
            bool final = false;
            int type = 0;
            const Checked checked = checkHeader(f, &final, &type);
            if (checked == checkFailed)
                return broken;
            if (checked == headerShort) {
                if (!takeInput(f))
                    return f->strm->avail_in == 0 ? starved : broken;
                continue;
            }
            if (checked == headerBad) {
                notePending(f, outPosition(f), f->zs.msg);
                return stopped;
            }
            if (final || outPosition(f) >= f->tailFrom)
                return startTail(f) ? stopped : broken;
            if (type == 2) {
                if (!startIsal(f))
                    return broken;
            } else {
                if (!giveZlibWindow(f, outPosition(f)))
                    return broken;
                f->engine = zlibBody;
            }
        }

        const uint64_t at = outPosition(f);
        if (at >= f->tailFrom)
            return startTail(f) ? stopped : broken;
        size_t room = aheadRoom(f);
        if (room > f->tailFrom - at)
            room = size_t(f->tailFrom - at);
        if (room == 0) {
            if (f->engine != isalBody || f->outNext < f->outEnd)
                return stopped;
            // A block whose output outgrows `out`.
            if (!zlibTakesOver(f))
                return broken;
            continue;
        }

        if (f->engine == isalBody) {
            if (f->heldEnd - f->blockBit / 8 + f->heldBase > heldLimit) {
                if (!zlibTakesOver(f))
                    return broken;
                continue;
            }
            inflate_state *i = &f->isal;
            i->next_in = f->held + f->heldUsed;
            i->avail_in = uint32_t(f->heldEnd - f->heldUsed);
            i->next_out = f->out + f->outEnd;
            i->avail_out = uint32_t(room);
            const int ret = isal_inflate(i);
            const size_t made = room - i->avail_out;
            f->heldUsed = size_t(i->next_in - f->held);
            f->outEnd += made;
            isalBytes.fetch_add(made, std::memory_order_relaxed);
            if (ret < 0) {
                if (!zlibTakesOver(f))
                    return broken;
                continue;
            }
            Step step;
            if (!afterBody(f, i->block_state == ISAL_BLOCK_FINISH,
                           (f->heldBase + f->heldUsed) * 8 - uint64_t(i->read_in_length), made, &step))
                return step;
            continue;
        }

        // zlib's body: a stored or fixed block, or one zlib took over.
        size_t made = 0;
        const int ret = runZlib(f, f->out + f->outEnd, room, Z_BLOCK, &made);
        f->outEnd += made;
        if (ret == Z_DATA_ERROR) {
            notePending(f, outPosition(f), f->zs.msg);
            return stopped;
        }
        if (ret == Z_STREAM_END || (ret != Z_OK && ret != Z_BUF_ERROR))
            return broken;
        Step step;
        if (!afterBody(f, (f->zs.data_type & 128) != 0,
                       (f->heldBase + f->heldUsed) * 8 - uint64_t(f->zs.data_type & 7), made, &step))
            return step;
    }
}

// --- the tail --------------------------------------------------------------

int fail(FastInflate *f, const char *message)
{
    f->mode = failed;
    f->strm->msg = const_cast<char *>(message ? message : "invalid deflate data");
    return Z_DATA_ERROR;
}

// zlib inflates straight into libpng's buffer: first what is held, then
// libpng's input itself; then the Adler-32 check, read as zlib reads it.
int runTail(FastInflate *f)
{
    z_streamp s = f->strm;
    while (f->mode == tail) {
        const bool fromHeld = f->heldUsed < f->heldEnd;
        f->zs.next_in = fromHeld ? f->held + f->heldUsed : s->next_in;
        f->zs.avail_in = fromHeld ? uInt(f->heldEnd - f->heldUsed) : s->avail_in;
        f->zs.next_out = s->next_out;
        f->zs.avail_out = s->avail_out;
        const int ret = f->zlib->inflate(&f->zs, Z_NO_FLUSH);
        const size_t made = s->avail_out - f->zs.avail_out;
        if (made)
            f->adler = isal_adler32(f->adler, s->next_out, made);
        s->next_out += made;
        s->avail_out -= uInt(made);
        s->total_out += made;
        f->delivered += made;
        if (fromHeld) {
            f->heldUsed = size_t(f->zs.next_in - f->held);
        } else {
            s->total_in += size_t(f->zs.next_in - s->next_in);
            s->next_in = f->zs.next_in;
            s->avail_in = f->zs.avail_in;
        }
        if (ret == Z_STREAM_END) {
            f->mode = trailer;
            break;
        }
        if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR || ret == Z_NEED_DICT)
            return fail(f, f->zs.msg);
        // zlib stopped: libpng's buffer is full, or the input is used up.
        if (!fromHeld || f->heldUsed < f->heldEnd)
            return Z_OK;
    }
    while (f->mode == trailer && f->checkBytes < 4) {
        if (f->heldUsed < f->heldEnd) {
            f->check[f->checkBytes++] = f->held[f->heldUsed++];
        } else if (s->avail_in > 0) {
            f->check[f->checkBytes++] = *s->next_in++;
            s->avail_in--;
            s->total_in++;
        } else {
            return Z_OK;
        }
    }
    const uint32_t expected = uint32_t(f->check[0]) << 24 | uint32_t(f->check[1]) << 16 |
                              uint32_t(f->check[2]) << 8 | uint32_t(f->check[3]);
    if (expected != f->adler)
        return fail(f, "incorrect data check");
    f->mode = ended;
    return Z_STREAM_END;
}

// --- a call --------------------------------------------------------------

// Whether the stream's first two bytes are zlib's usual header: deflate, a
// 32 KB window, no dictionary, a good check.
bool usualHeader(const unsigned char *bytes)
{
    return (bytes[0] & 15) == 8 && (bytes[0] >> 4) == 7 && (bytes[1] & 0x20) == 0 &&
           (unsigned(bytes[0]) << 8 | bytes[1]) % 31 == 0;
}

int serve(FastInflate *f, int flush)
{
    z_streamp s = f->strm;
    const uInt inBefore = s->avail_in;
    const uInt outBefore = s->avail_out;
    if (f->mode == undecided) {
        if (flush != Z_NO_FLUSH || s->avail_in < 2 || !usualHeader(s->next_in) || !allocateBuffers(f)) {
            f->mode = zlibAlone;
        } else {
            s->next_in += 2;
            s->avail_in -= 2;
            s->total_in += 2;
            f->heldBase = 2;
            f->blockBit = 16;
            f->adler = 1;
            f->mode = ahead;
            f->engine = atHeader;
            streamsServed.fetch_add(1, std::memory_order_relaxed);
        }
    }
    if (f->mode == zlibAlone)
        return f->zlib->inflate(s, flush);
    if (f->mode == ended)
        return Z_STREAM_END;
    if (f->mode == failed)
        return Z_DATA_ERROR;

    const uint64_t usedBefore = f->heldBase + f->heldUsed;
    int ret = Z_OK;
    for (;;) {
        deliver(f);
        if (f->errorPending && f->delivered == f->errorAt &&
            (s->avail_out > 0 || std::strcmp(f->errorMessage, tooFarBack) != 0))
            return fail(f, f->errorMessage);
        if (f->outNext < f->outEnd && s->avail_out == 0)
            break;
        if (f->mode != ahead) {
            if (f->outNext == f->outEnd)
                ret = runTail(f);
            break;
        }
        if (f->errorPending)
            break;
        const Step step = decodeAhead(f);
        if (step == broken)
            return fail(f, "insufficient memory");
        if (step == starved)
            break;
    }
    // As zlib: no progress at all is Z_BUF_ERROR. Input used from what was
    // taken earlier counts, as zlib would be using it now.
    if (ret == Z_OK && s->avail_in == inBefore && s->avail_out == outBefore &&
        f->heldBase + f->heldUsed == usedBefore)
        ret = Z_BUF_ERROR;
    s->adler = f->adler;
    return ret;
}

bool isBound(z_streamp strm) { return bound && bound->strm == strm; }

void unbind()
{
    release(bound);
    bound = nullptr;
}

// libpng has claimed `strm` afresh: served here when armed.
void claimed(z_streamp strm)
{
    if (isBound(strm) && bound->mode == undecided)
        return;
    if (isBound(strm))
        unbind();
    if (armed && !bound && settings.enabled && armedImageBytes >= settings.smallestImage)
        bound = startServing(strm, armedImageBytes);
}

} // namespace

bool fastInflateBuilt() { return true; }

int fastInflateInflate(z_streamp strm, int flush)
{
    if (!isBound(strm))
        return realZlibCalls()->inflate(strm, flush);
    return serve(bound, flush);
}

int fastInflateEnd(z_streamp strm)
{
    if (isBound(strm))
        unbind();
    return realZlibCalls()->inflateEnd(strm);
}

int fastInflateInit2(z_streamp strm, int windowBits, const char *version, int streamSize)
{
    if (isBound(strm))
        unbind();
    const int ret = realZlibCalls()->inflateInit2_(strm, windowBits, version, streamSize);
    if (ret == Z_OK)
        claimed(strm);
    return ret;
}

int fastInflateReset(z_streamp strm)
{
    const int ret = realZlibCalls()->inflateReset(strm);
    if (ret == Z_OK)
        claimed(strm);
    else if (isBound(strm))
        unbind();
    return ret;
}

int fastInflateReset2(z_streamp strm, int windowBits)
{
    const int ret = realZlibCalls()->inflateReset2(strm, windowBits);
    if (ret == Z_OK)
        claimed(strm);
    else if (isBound(strm))
        unbind();
    return ret;
}

int fastInflateValidate(z_streamp strm, int check)
{
    // Without the check the stream is zlib's, which then skips it.
    if (isBound(strm) && bound->mode == undecided)
        unbind();
    return realZlibCalls()->inflateValidate(strm, check);
}

void armFastInflate(uint64_t imageBytes)
{
    realZlibCalls();
    unbind();
    armed = true;
    armedImageBytes = imageBytes;
}

void disarmFastInflate()
{
    armed = false;
    unbind();
}

uint64_t fastInflateBytes(uint64_t imageBytes)
{
    if (!settings.enabled || imageBytes < settings.smallestImage)
        return 0;
    // The record (ISA-L's state within it), the buffers, zlib's raw stream
    // with its window.
    return sizeof(FastInflate) + outBytes + scratchBytes + heldLimit + scratchBytes + 64 * 1024;
}

FastInflateSettings fastInflateSettings() { return settings; }

FastInflateCounts fastInflateCounts()
{
    return {streamsServed.load(std::memory_order_relaxed), isalBytes.load(std::memory_order_relaxed),
            blocksTakenOver.load(std::memory_order_relaxed)};
}

void setFastInflateSettings(const FastInflateSettings *newSettings) { settings = *newSettings; }
