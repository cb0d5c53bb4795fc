// BSSEARCH: the textbook bracketing-sectioning search.
//
// Bracketing extrapolates from 0 until an interval known to hold acceptable
// steps is found, or an acceptable step turns up; it never passes mu, where
// the sufficient-decrease line meets fLowerBound. Sectioning then shrinks
// [a, b] (a may lie on either side of b) by safeguarded interpolation, each
// trial within [a + tau2 (b - a), b - tau3 (b - a)].
#include <cmath>

#include "linesearch/interpolation.h"
#include "optim/UnconstrainedOptim.h"

void UnconstrainedOptim::bsSearch(double& step, double& slope, double& previousValue) {
    const auto start = enterSearch(step, slope, previousValue);
    if (!start) return;
    const auto [f0, g0, mu] = *start;
    double g = slope;  // stays the entry slope when no gradient is evaluated

    // a always has value and slope; b has a slope only when bSlopeKnown.
    double a, fa, ga, b, fb, gb = 0.0;
    bool bSlopeKnown;

    // STEP 1: bracketing phase. Ends at the lower bound, at an acceptable
    // step, or with a bracket [a, b].
    {
        double alphaPrev = 0.0, fPrev = f0, gPrev = g0;
        for (;;) {
            const double alpha = step;
            const double f = valueAt(alpha);

            // lower bound (a NaN value stops here too)
            if (!(f > fLowerBound)) {
                lastSearchStop = SearchStop::LowerBound;
                goto stop;
            }

            // sufficient decrease fails, or no progress: bracket without slope at b
            if (f > f0 + alpha * rho * g0 || f >= fPrev) {
                a = alphaPrev, fa = fPrev, ga = gPrev;
                b = alpha, fb = f;
                bSlopeKnown = false;
                break;
            }

            g = slopeHere();
            // curvature condition (a NaN slope stops here too)
            if (!(std::fabs(g) > -sigma * g0)) {
                lastSearchStop = SearchStop::Accepted;
                goto stop;
            }

            // the slope turned positive: bracket with slopes at both ends
            if (g > 0) {
                a = alpha, fa = f, ga = g;
                b = alphaPrev, fb = fPrev, gb = gPrev;
                bSlopeKnown = true;
                break;
            }

            // extrapolate: at least the last increment, at most tau1 times it
            double next;
            if (mu <= 2 * alpha - alphaPrev) {
                next = mu;
            } else {
                double far = alpha + tau1 * (alpha - alphaPrev);
                if (!(far < mu)) far = mu;
                next = interpolateStep(cubicModel(alphaPrev, fPrev, gPrev, alpha, f, g),
                                       {2 * alpha - alphaPrev, far});
            }
            alphaPrev = alpha, fPrev = f, gPrev = g;
            step = next;
        }
    }

    // STEP 2: sectioning phase. Ends when no decrease above epsilon is left
    // between a and the trial, or at an acceptable step.
    for (;;) {
        const Interval interval = innerInterval(a, b, tau2, tau3);
        const Cubic m = bSlopeKnown ? cubicModel(a, fa, ga, b, fb, gb)
                                    : quadraticModel(a, fa, ga, b, fb);
        const double alpha = interpolateStep(m, interval);
        step = alpha;
        const double f = valueAt(alpha);

        // precision: nothing above epsilon can be gained between a and alpha
        // (a NaN value stops here too)
        if ((a - alpha) * ga <= epsilon || std::isnan(f)) {
            lastSearchStop = SearchStop::NoDecreaseLeft;
            goto stop;
        }

        // sufficient decrease fails, or no progress over a: alpha becomes b
        if (f > f0 + alpha * rho * g0 || f >= fa) {
            b = alpha, fb = f;
            bSlopeKnown = false;
            continue;
        }

        g = slopeHere();
        // curvature condition (a NaN slope stops here too)
        if (!(std::fabs(g) > -sigma * g0)) {
            lastSearchStop = SearchStop::Accepted;
            goto stop;
        }

        if ((b - a) * g >= 0) {
            b = a, fb = fa, gb = ga;
            bSlopeKnown = true;
        }
        a = alpha, fa = f, ga = g;
    }

stop:
    previousValue = f0;
    slope = g;
}
