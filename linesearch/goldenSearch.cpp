// Golden-section search on the fixed interval [0, 1.05], values only.
#include <cmath>

#include "optim/UnconstrainedOptim.h"

namespace {
// The search never looks beyond this step; a constant of the search itself.
constexpr double kGoldenIntervalEnd = 1.05;
}  // namespace

void UnconstrainedOptim::goldenSearch(double& step) {
    double a = 0.0;
    double b = kGoldenIntervalEnd;
    double x1 = (b - a) * goldenComplement + a;
    double x2 = (b - a) * goldenRatio + a;
    double f1 = valueAt(x1);
    double f2 = valueAt(x2);

    // The values decide the end. Rounding noise in a large objective can keep
    // them more than epsilon apart after the interval has stopped shrinking;
    // once the interior points are no longer strictly inside and ordered,
    // nothing further can be learnt, so the loop ends there too.
    auto intervalCanShrink = [&] { return a < x1 && x1 < x2 && x2 < b; };
    while (std::fabs(f2 - f1) > epsilon && intervalCanShrink()) {
        if (f1 > f2) {
            // The minimum lies to the right of x1; x2 is kept as the new x1.
            a = x1;
            x1 = x2;
            f1 = f2;
            x2 = (b - a) * goldenRatio + a;
            f2 = valueAt(x2);
        } else {
            b = x2;
            x2 = x1;
            f2 = f1;
            x1 = (b - a) * goldenComplement + a;
            f1 = valueAt(x1);
        }
    }
    lastSearchStop = intervalCanShrink() ? SearchStop::ValuesAgree : SearchStop::IntervalStalled;
    step = f1 > f2 ? x2 : x1;
}
