/*
 * Flushes standard output by hand, since _Exit need not, then exits.
 */
#include "platform/process_end.h"

#include <cstdio>
#include <cstdlib>

void endProcess(int status)
{
    std::fflush(stdout);
    std::_Exit(status);
}
