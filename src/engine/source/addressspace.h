#pragma once

// The process's address space, when it is limited (ulimit -v): threads and decoders beyond what
// fits fail to start, or fail later for want of memory, so fewer are asked for.
class AddressSpace {
public:
    // Of `wanted` workers that each reserve about `bytesEach` (a thread's heap arena and stack,
    // the frames it holds), how many fit: at least one, all of them without a limit.
    static int workersThatFit(int wanted, long long bytesEach);
};
