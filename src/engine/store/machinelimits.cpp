/*
 * Answers how many threads to start, from the process's CPU affinity and its address space limit.
 */
#include "store/machinelimits.h"

#include <algorithm>
#include <thread>

#include <sched.h>
#include <sys/resource.h>

int MachineLimits::cores(int asked)
{
    if (asked > 0)
        return asked;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    // hardware_concurrency may return 0 when it cannot tell.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int MachineLimits::workersThatFit(int wanted, long long bytesEach)
{
    rlimit space{};
    if (wanted <= 1 || bytesEach <= 0 || getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return std::max(wanted, 1);
    // With 4 GiB allowed and 512 MiB each, 8 fit: 12 wanted give 8, 4 wanted give 4.
    const rlim_t fit = space.rlim_cur / static_cast<rlim_t>(bytesEach);
    return static_cast<int>(std::clamp<rlim_t>(fit, 1, static_cast<rlim_t>(wanted)));
}
