// How libpng's zlib calls reach the faster inflater (picture/fast_inflate.h)
// with the system's shared libpng: the program itself defines the six calls
// libpng makes, and the dynamic linker, which looks in the program before
// any library, binds libpng's references to them (every other library's
// references too: each call goes on to zlib's own unless it is for the
// stream being served, which only libpng's IDAT stream on the decoding
// thread is). zlib's own calls are looked up once, as the next definition
// after the program's.
#include "picture/fast_inflate.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

template <typename Call>
Call nextDefinition(const char *name)
{
    void *found = dlsym(RTLD_NEXT, name);
    if (!found) {
        // zlib is a library the program is linked with: not finding its
        // calls means the process is not what it was built as.
        std::fprintf(stderr, "velmo: zlib's %s cannot be found\n", name);
        std::abort();
    }
    return reinterpret_cast<Call>(found);
}

ZlibCalls lookUpZlib()
{
    ZlibCalls calls;
    calls.inflate = nextDefinition<decltype(calls.inflate)>("inflate");
    calls.inflateEnd = nextDefinition<decltype(calls.inflateEnd)>("inflateEnd");
    calls.inflateInit2_ = nextDefinition<decltype(calls.inflateInit2_)>("inflateInit2_");
    calls.inflateReset = nextDefinition<decltype(calls.inflateReset)>("inflateReset");
    calls.inflateReset2 = nextDefinition<decltype(calls.inflateReset2)>("inflateReset2");
    calls.inflateValidate = nextDefinition<decltype(calls.inflateValidate)>("inflateValidate");
    return calls;
}

} // namespace

const ZlibCalls *realZlibCalls()
{
    static const ZlibCalls calls = lookUpZlib();
    return &calls;
}

// zlib.h declares these extern "C"; defined here, and exported from the
// program (the link names them), they take the place of zlib's.
#define VELMO_EXPORTED __attribute__((visibility("default")))

VELMO_EXPORTED int inflate(z_streamp strm, int flush) { return fastInflateInflate(strm, flush); }

VELMO_EXPORTED int inflateEnd(z_streamp strm) { return fastInflateEnd(strm); }

VELMO_EXPORTED int inflateInit2_(z_streamp strm, int windowBits, const char *version, int streamSize)
{
    return fastInflateInit2(strm, windowBits, version, streamSize);
}

VELMO_EXPORTED int inflateReset(z_streamp strm) { return fastInflateReset(strm); }

VELMO_EXPORTED int inflateReset2(z_streamp strm, int windowBits) { return fastInflateReset2(strm, windowBits); }

VELMO_EXPORTED int inflateValidate(z_streamp strm, int check) { return fastInflateValidate(strm, check); }

// zlib's calls are looked up as the program starts, before any thread that
// could call them is confined.
__attribute__((constructor)) static void lookUpZlibEarly() { realZlibCalls(); }
