/*
 * Records a Step for each entry visited, qualifying or not, so the caller sees the whole walk.
 */
#include "core/overlay/CQualityLadder.h"

std::vector<CQualityLadder::Step> CQualityLadder::Walk(const Inputs& in)
{
    std::vector<Step> steps;
    const size_t n = in.kbps.size();
    if (!in.up) {
        // Testing k before decrementing it visits n - 1 down to 0 and keeps the unsigned index
        // from wrapping on an empty list.
        for (size_t k = n; k-- > 0;) {
            Step s{k, -1, false};
            if (in.kbps[k] < in.myKbps) {
                // With 500, 1000, 2000 and myKbps 2000, entry 1 points to 0, while entry 0 has
                // nothing below and points to itself.
                const bool further = in.fastShift && !in.lastStepUp && k >= 1;
                s.target = static_cast<int>(further ? k - 1 : k);
            }
            steps.push_back(s);
        }
        return steps;
    }
    for (size_t i = 0; i < n; ++i) {
        Step s{i, -1, false};
        if (in.kbps[i] > in.myKbps) {
            if (in.kbps[i] < 0 || in.downKbps < static_cast<uint32_t>(in.kbps[i])) {
                s.lackOfBw = true;
                steps.push_back(s);
                break;
            }
            const bool further = in.fastShift && in.lastStepUp && i + 1 < n;
            s.target = static_cast<int>(further ? i + 1 : i);
        }
        steps.push_back(s);
    }
    return steps;
}
