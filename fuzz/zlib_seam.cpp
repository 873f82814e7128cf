// How the fuzz build's libpng reaches the faster inflater: it is compiled
// with its zlib calls renamed velmo_zlib_* (fuzz/CMakeLists.txt), defined
// here; zlib's own calls are those of the static zlib linked in.
#include "picture/fast_inflate.h"

const ZlibCalls *realZlibCalls()
{
    static const ZlibCalls calls = {inflate, inflateEnd, inflateInit2_,
                                    inflateReset, inflateReset2, inflateValidate};
    return &calls;
}

extern "C" {

int velmo_zlib_inflate(z_streamp strm, int flush) { return fastInflateInflate(strm, flush); }

int velmo_zlib_inflateEnd(z_streamp strm) { return fastInflateEnd(strm); }

int velmo_zlib_inflateInit2_(z_streamp strm, int windowBits, const char *version, int streamSize)
{
    return fastInflateInit2(strm, windowBits, version, streamSize);
}

int velmo_zlib_inflateReset(z_streamp strm) { return fastInflateReset(strm); }

int velmo_zlib_inflateReset2(z_streamp strm, int windowBits) { return fastInflateReset2(strm, windowBits); }

int velmo_zlib_inflateValidate(z_streamp strm, int check) { return fastInflateValidate(strm, check); }

} // extern "C"
