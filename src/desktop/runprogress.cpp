/*
 * Builds the run's fraction from finished steps plus the current step's share, and throttles it to
 * rising whole percents. For begin(3) with two steps finished and half of the third done, the
 * fraction is 2.5 / 6 ≈ 0.417, told as 41.
 */
#include "runprogress.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

void RunProgress::begin(int files)
{
    steps = 2 * std::max(files, 0);
    finished = 0;
    share = 0;
}

void RunProgress::stepStarted()
{
    share = 0;
}

void RunProgress::stepMoved(int done, int total)
{
    if (total <= 0)
        return;
    // A share that would shrink is kept.
    share = std::max(share, std::clamp(double(done) / total, 0.0, 1.0));
}

void RunProgress::stepFinished()
{
    ++finished;
    share = 0;
}

double RunProgress::fraction() const
{
    if (steps == 0)
        return 0;
    return std::min(1.0, (finished + share) / steps);
}

int ProgressThrottle::next(double fraction)
{
    const int percent = static_cast<int>(std::floor(qBound(0.0, fraction, 1.0) * 100));
    // last starts at -1, so 0 percent is still told once.
    if (percent <= last)
        return -1;
    last = percent;
    return percent;
}
