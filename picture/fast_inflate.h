// A faster inflater under libpng, for the image data of large pictures.
//
// libpng inflates IDAT through zlib's calls on a z_stream of its own. On
// the thread that decodes, and only while armed (armFastInflate), the next
// stream libpng claims is served here: ISA-L's inflate decodes the bodies
// of the stream's dynamic Huffman blocks, about twice as fast as zlib on a
// photograph's data, and zlib does everything else, so that libpng sees
// what it would see with zlib alone: the same bytes, the same messages for
// a damaged stream (libpng prints zlib's words), at the same point of the
// picture. How:
//   - zlib checks every block's header before ISA-L decodes its body
//     (ISA-L takes some codes zlib refuses); stored and fixed blocks, and
//     the final block, are zlib's;
//   - ISA-L decodes one block at a time (it is told each block is its
//     last), so that where each block ends is known to the bit;
//   - on any error ISA-L reports, or a block too long to keep, zlib decodes
//     the block again from its start and takes over, and its words are
//     those libpng gets, when libpng's rows reach the damage;
//   - the last stretch of the stream (settings.zlibTail bytes before the
//     image's end, at least the final block) and the Adler-32 check after
//     it are zlib's, fed from libpng's buffer as zlib alone would be, so
//     that how much of the last chunk is used, and whether libpng reads
//     another, is zlib's own answer;
//   - until then, input is taken from libpng only as it is needed, and
//     libpng is never told its buffer is used up (which makes it read the
//     next chunk) before what was taken has all been decoded.
// A stream that does not start with zlib's usual header (a 32 KB window, no
// dictionary), or a picture smaller than settings.smallestImage, is zlib's
// alone. Other z_streams, other threads and every other zlib user in the
// process get zlib's calls unchanged.
//
// The seam that routes libpng's zlib calls here is the build's
// (platform/linux_zlib_seam.cpp for the system's shared libpng; the fuzz
// build renames libpng's calls): it calls the fastInflate* entry points
// below for inflate, inflateEnd, inflateInit2_, inflateReset,
// inflateReset2 and inflateValidate, and supplies zlib's own calls.
#pragma once

#include <zlib.h>

#include <cstdint>

// zlib's own calls, which the inflater forwards to and decodes with.
struct ZlibCalls {
    int (*inflate)(z_streamp strm, int flush);
    int (*inflateEnd)(z_streamp strm);
    int (*inflateInit2_)(z_streamp strm, int windowBits, const char *version, int streamSize);
    int (*inflateReset)(z_streamp strm);
    int (*inflateReset2)(z_streamp strm, int windowBits);
    int (*inflateValidate)(z_streamp strm, int check);
};

// Supplied by the seam.
const ZlibCalls *realZlibCalls();

// The seam's entry points, each taking the place of zlib's call of the
// same name.
int fastInflateInflate(z_streamp strm, int flush);
int fastInflateEnd(z_streamp strm);
int fastInflateInit2(z_streamp strm, int windowBits, const char *version, int streamSize);
int fastInflateReset(z_streamp strm);
int fastInflateReset2(z_streamp strm, int windowBits);
int fastInflateValidate(z_streamp strm, int check);

// Whether this build has the faster inflater at all.
bool fastInflateBuilt();

// On this thread, the next z_stream libpng claims (inflateInit2_,
// inflateReset2 or inflateReset) until disarmFastInflate is served here, if
// the settings allow it for a picture whose rows libpng will ask
// `imageBytes` bytes of inflated data for (every row's filter byte and
// samples, every pass). Resolves zlib's calls first, so that nothing is
// looked up on a thread confined later.
void armFastInflate(uint64_t imageBytes);
// Ends it: the stream goes back to zlib alone and what was held is freed.
void disarmFastInflate();

// What the inflater holds at most for a picture of `imageBytes`, in bytes;
// 0 where it would not serve it.
uint64_t fastInflateBytes(uint64_t imageBytes);

// What the inflater has done in this process, for tests and benchmarks.
struct FastInflateCounts {
    uint64_t streamsServed;   // streams decided to be served here
    uint64_t isalBytes;       // output ISA-L decoded (some may be made again)
    uint64_t blocksTakenOver; // blocks zlib took over from ISA-L
};
FastInflateCounts fastInflateCounts();

struct FastInflateSettings {
    bool enabled;
    // Pictures of fewer inflated bytes are zlib's alone.
    uint64_t smallestImage;
    // How many of the image's last bytes zlib inflates.
    uint64_t zlibTail;
};
FastInflateSettings fastInflateSettings();
// For tests and benchmarks; takes effect at the next armFastInflate.
void setFastInflateSettings(const FastInflateSettings *settings);
