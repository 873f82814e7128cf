#include "platform/decoder_confinement.h"

// Windows has no filter for one thread's calls; confining the decoder there
// takes a process of its own (docs/design.md), which is not built.

bool confineDecodingThread(int pictureDescriptor, int *reason)
{
    (void)pictureDescriptor;
    *reason = 0;
    return true;
}

bool runConfined(int pictureDescriptor, void (*run)(void *argument), void *argument,
                 int *reason)
{
    (void)pictureDescriptor;
    *reason = 0;
    run(argument);
    return true;
}

const char *const *confinedCallNames(unsigned architecture)
{
    (void)architecture;
    static const char *const none[] = {nullptr};
    return none;
}
