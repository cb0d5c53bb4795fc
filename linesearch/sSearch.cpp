// SSEARCH: bracketing and sectioning in one loop towards a step that meets the
// strong Wolfe conditions (sufficient decrease with rho, |slope| <= sigma
// |slope at 0|). Every trial comes from interpolateStep; the branch the last
// trial took chooses the model and the interval. The position of b against
// the step bound mu tells whether a bracket exists (b <= mu).
#include <algorithm>
#include <cmath>

#include "linesearch/interpolation.h"
#include "optim/UnconstrainedOptim.h"

Interval UnconstrainedOptim::expandInterval(double alpha, double mu) const {
    // Scales the trial step itself, not the last step length; capped at mu.
    return {std::min(expandMinFactor * alpha, mu), std::min(expandMaxFactor * alpha, mu)};
}

UnconstrainedOptim::AfterSlope UnconstrainedOptim::trialAfterSlope(double& step, double a, double fa,
                                                                   double ga, double alpha, double f,
                                                                   double g, double b, double mu) const {
    const Cubic m = cubicModel(a, fa, ga, alpha, f, g);
    // section back: the slope at alpha points back towards a
    if ((b - a) * g >= 0) {
        step = interpolateStep(m, sectionInterval(a, alpha));
        return AfterSlope::sectionBack;
    }
    // extrapolate: no bracket yet
    if (b > mu) {
        step = interpolateStep(m, expandInterval(alpha, mu));
        return AfterSlope::extrapolate;
    }
    // section towards b
    step = interpolateStep(m, limitInterval(alpha, b));
    return AfterSlope::sectionTowardsB;
}

void UnconstrainedOptim::sSearch(double& step, double& slope, double& previousValue) {
    const auto start = enterSearch(step, slope, previousValue);
    if (!start) return;
    const auto [f0, g0, mu] = *start;
    double a = 0.0, fa = f0, ga = g0;  // last accepted step
    double b = 2 * mu + 1;  // above mu: no bracket yet
    double g = slope;       // stays the entry slope when no gradient is evaluated

    for (;;) {
        const double alpha = step;
        const double f = valueAt(alpha);

        // lower bound (a NaN value stops here too)
        if (!(f > fLowerBound)) {
            lastSearchStop = SearchStop::LowerBound;
            break;
        }

        // sufficient decrease, and strictly better than a
        if (f > f0 + rho * alpha * g0 || f >= fa) {
            // give up: no decrease above epsilon is left between a and alpha
            if (std::fabs((alpha - a) * ga) <= epsilon) {
                lastSearchStop = SearchStop::NoDecreaseLeft;
                break;
            }
            // section after failure
            b = alpha;
            step = interpolateStep(quadraticModel(a, fa, ga, alpha, f),
                                   sectionInterval(a, alpha));
            continue;
        }

        g = slopeHere();
        // accept: curvature condition (a NaN slope stops here too)
        if (!(std::fabs(g) > -sigma * g0)) {
            lastSearchStop = SearchStop::Accepted;
            break;
        }

        if (trialAfterSlope(step, a, fa, ga, alpha, f, g, b, mu) == AfterSlope::sectionBack) b = a;
        a = alpha;
        fa = f;
        ga = g;
    }
    previousValue = f0;
    slope = g;
}
