#pragma once

#include <vector>

// Where a run of frames is cut into parts: the parts of a cluster's job (each made by its own
// process) and the parts one process decodes side by side.
class PartPlan {
public:
    // Where part `k` of a run of `taken` frames (from frame `first`, every `step`th) begins, in
    // frames taken (`taken` for k = count): an even cut, moved to a keyframe near it (within an
    // eighth of a part) so that no part decodes frames another part takes. cuts(): all of them.
    static long long cut(const std::vector<long long>& keyframes, long long first, long long taken, long long step,
                         int count, int k);
    static std::vector<long long> cuts(const std::vector<long long>& keyframes, long long first, long long taken,
                                       long long step, int count);
    // The frames at which parts 2 … `cores` of the frames [first, last] start, for decoding side
    // by side: keyframes near even cuts. Empty when there is no such even split (a short part
    // would leave a core idle while a long one decodes on one thread).
    static std::vector<long long> sideBySide(const std::vector<long long>& keyframes, long long first, long long last,
                                             int cores);
};
