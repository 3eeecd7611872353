/*
 * Stores recent tap times, turns their mean gap into a tempo, and forgets them after a pause.
 */
#include "BeatBarTapTempo.h"

#include <algorithm>
#include <cmath>

void BeatBarTapTempo::tap (double nowMs)
{
    if (lastTapTime > 0.0 && nowMs - lastTapTime > idleMs)
        tapTimes.clear();
    tapTimes.push_back (nowMs);
    lastTapTime = nowMs;
    if ((int) tapTimes.size() > maxTaps)
        tapTimes.erase (tapTimes.begin());

    const auto n = tapTimes.size();
    if (n < 2)
        return;
    // The inner taps cancel out, leaving n - 1 gaps: taps at 1000, 1500 and 2000 give 1000 / 2 =
    // 500 ms, hence 120 BPM.
    const double gap = (tapTimes.back() - tapTimes.front()) / (double) (n - 1);
    if (gap >= shortestGapMs && gap <= longestGapMs)
        bpm = std::clamp ((int) std::lround (60000.0 / gap), lowestBpm, highestBpm);
}

bool BeatBarTapTempo::resetIfIdle (double nowMs)
{
    if (lastTapTime <= 0.0 || nowMs - lastTapTime < idleMs)
        return false;
    lastTapTime = 0.0;
    tapTimes.clear();
    bpm = 0;
    return true;
}
