#include "run/partplan.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {
// The keyframe nearest `frame`; end() when there is none.
std::vector<long long>::const_iterator nearestKeyframe(const std::vector<long long>& keyframes, long long frame)
{
    auto key = std::lower_bound(keyframes.begin(), keyframes.end(), frame);
    if (key != keyframes.begin() && (key == keyframes.end() || *key - frame > frame - *std::prev(key)))
        --key;
    return key;
}
} // namespace

long long PartPlan::cut(const std::vector<long long>& keyframes, long long first, long long taken, long long step,
                        int count, int k)
{
    // The even cut of the frames taken, moved to the first frame taken at a keyframe near it when
    // there is one: no part then decodes frames that another part takes (the file's frames from
    // its keyframe before the part's first). "Near" is within an eighth of a part, so the cuts
    // never cross, and each is found on its own: a task of a job array of any size computes its
    // own two, the same as every other task.
    if (k <= 0)
        return 0;
    if (k >= count)
        return taken;
    const long long even = static_cast<long long>(static_cast<__int128>(taken) * k / count);
    const long long nearEnough = taken / (4LL * count);
    const long long evenFrame = first + even * step;
    const auto key = nearestKeyframe(keyframes, evenFrame);
    if (key != keyframes.end() && *key >= first) {
        const long long atKey = (*key - first + step - 1) / step; // the first frame taken from the keyframe on
        if (std::abs(atKey - even) <= nearEnough && atKey > 0 && atKey < taken)
            return atKey;
    }
    return even;
}

std::vector<long long> PartPlan::cuts(const std::vector<long long>& keyframes, long long first, long long taken,
                                      long long step, int count)
{
    std::vector<long long> all;
    for (int k = 0; k <= count; ++k)
        all.push_back(cut(keyframes, first, taken, step, count, k));
    return all;
}

std::vector<long long> PartPlan::sideBySide(const std::vector<long long>& keyframes, long long first, long long last,
                                            int cores)
{
    const long long length = last - first + 1;
    std::vector<long long> starts;
    for (int k = 1; k < cores; ++k) {
        const long long middle = first + length * k / cores;
        const auto key = nearestKeyframe(keyframes, middle);
        if (key == keyframes.end() || std::abs(*key - middle) > length / (4 * cores) ||
            *key <= (starts.empty() ? first : starts.back()) || *key > last)
            return {};
        starts.push_back(*key);
    }
    return starts;
}
