#pragma once

// What the machine lets the process use: the cores it may run on (its affinity: taskset, a
// container's cpuset), and its address space when that is limited (ulimit -v), beyond which
// threads and decoders fail to start, or fail later for want of memory.
class MachineLimits {
public:
    // `asked` cores when above 0, else the cores this process may run on; at least one.
    static int cores(int asked = 0);
    // Of `wanted` workers that each reserve about `bytesEach` (a thread's heap arena and stack,
    // the frames it holds), how many fit: at least one, all of them without a limit.
    static int workersThatFit(int wanted, long long bytesEach);
};
