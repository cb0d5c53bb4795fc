// RSSEARCH: SSEARCH with value-only steps. While each trial lowers the
// objective by more than a threshold against the trial before it, the next
// trial comes from objective values alone (threePointModel) and no gradient is
// evaluated. Once a bracket exists, a failed trial is modelled through a, the
// failed trial and b. Before a gradient evaluation the search steps back to
// the previous trial of the cycle when that one was lower.
//
// A cycle starts with the trial after a new a or b was set; aPrev, fPrev is
// the trial before the current one within the cycle (a, fa at its start).
#include <algorithm>
#include <cmath>

#include "linesearch/interpolation.h"
#include "optim/UnconstrainedOptim.h"

void UnconstrainedOptim::rsSearch(double& step, double& slope, double& previousValue) {
    const auto start = enterSearch(step, slope, previousValue);
    if (!start) return;
    const auto [f0, g0, mu] = *start;
    double a = 0.0, fa = f0, ga = g0;  // last accepted step
    double b = 2 * mu + 1;  // above mu: no bracket yet
    double fb = 0.0;
    bool fbKnown = false;  // b = 2 mu + 1 carries no value until b is first set
    double g = slope;      // stays the entry slope when no gradient is evaluated

    for (;;) {  // cycle
        double aPrev = a, fPrev = fa;
        bool firstTrial = true;
        for (;;) {  // trials of the cycle
            double alpha = step;
            double f = valueAt(alpha);

            // lower bound (a NaN value stops here too)
            if (!(f > fLowerBound)) {
                lastSearchStop = SearchStop::LowerBound;
                goto stop;
            }

            // sufficient decrease, and strictly better than a
            if (f > f0 + rho * alpha * g0 || f >= fa) {
                // give up
                if (std::fabs((alpha - a) * ga) <= epsilon) {
                    lastSearchStop = SearchStop::NoDecreaseLeft;
                    goto stop;
                }
                Cubic m;
                if (!firstTrial) {
                    // section after value-only failure
                    m = threePointModel(a, fa, ga, aPrev, fPrev, alpha, f);
                } else if (b > mu || !fbKnown) {
                    // section after failure, no bracket
                    m = quadraticModel(a, fa, ga, alpha, f);
                } else {
                    // section after failure, bracket
                    m = threePointModel(a, fa, ga, alpha, f, b, fb);
                }
                step = interpolateStep(m, sectionInterval(a, alpha));
                b = alpha;
                fb = f;
                fbKnown = true;
                break;  // new cycle
            }

            const double threshold = std::max(std::fabs(aPrev - alpha) * (-sigma * g0), 10 * epsilon);
            if (fPrev - f > threshold) {
                // value-only step, within the bracket once there is one
                const Cubic m = threePointModel(a, fa, ga, aPrev, fPrev, alpha, f);
                step = interpolateStep(m, b > mu ? sectionInterval(a, alpha) : sectionInterval(a, b));
                aPrev = alpha;
                fPrev = f;
                firstTrial = false;
                continue;
            }

            // step back: the previous trial was lower; its value is known
            if (fPrev < f) {
                step = aPrev;
                fx = fPrev;
                moveAlongLine(aPrev);
                alpha = aPrev;
                f = fPrev;
            }

            // gradient step
            g = slopeHere();
            // accept: curvature condition (a NaN slope stops here too)
            if (!(std::fabs(g) > -sigma * g0)) {
                lastSearchStop = SearchStop::Accepted;
                goto stop;
            }

            if (trialAfterSlope(step, a, fa, ga, alpha, f, g, b, mu) == AfterSlope::sectionBack) {
                b = a;
                fb = fa;
                fbKnown = true;
            }
            a = alpha;
            fa = f;
            ga = g;
            break;  // new cycle
        }
    }
stop:
    previousValue = f0;
    slope = g;
}
