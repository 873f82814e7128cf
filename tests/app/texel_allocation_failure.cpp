// Preloaded into the viewer (LD_PRELOAD), as when memory has run out for
// the picture: every calloc of exactly 512 x 512 x 4 bytes in all, the
// texture's texels, returns null; every other request goes to the C
// library's own calloc.
#include <cerrno>
#include <cstddef>

extern "C" void *__libc_calloc(size_t count, size_t size);

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    const size_t texelBytes = size_t(512) * 512 * 4;
    if (size != 0 && count <= texelBytes && count * size == texelBytes) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}
