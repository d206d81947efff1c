/*
 * Lowers a wanted worker count to what the soft address space limit holds.
 */
#include "source/addressspace.h"

#include <algorithm>

#include <sys/resource.h>

int AddressSpace::workersThatFit(int wanted, long long bytesEach)
{
    rlimit space{};
    if (wanted <= 1 || bytesEach <= 0 || getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return std::max(wanted, 1);
    // With 4 GiB allowed and 1 GiB each, eight wanted become four.
    const rlim_t fit = space.rlim_cur / static_cast<rlim_t>(bytesEach);
    return static_cast<int>(std::clamp<rlim_t>(fit, 1, static_cast<rlim_t>(wanted)));
}
