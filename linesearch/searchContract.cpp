// What every line search shares: its trial evaluations, and the entry of the
// three searches that use slopes.
#include <cmath>

#include "linesearch/interpolation.h"
#include "optim/UnconstrainedOptim.h"

namespace {
// Below this the direction is not worth searching along.
constexpr double kNegligibleSlope = 1e-10;
}  // namespace

std::optional<UnconstrainedOptim::SearchStart> UnconstrainedOptim::enterSearch(
    double& step, double slope, double& previousValue) {
    const double f0 = fx;
    if (std::fabs(slope) < kNegligibleSlope) {
        previousValue = f0;
        lastSearchStop = SearchStop::SlopeNegligible;
        return std::nullopt;
    }
    const double mu = stepBound(fLowerBound, f0, rho, slope);
    step = initialStep(previousValue, f0, slope, 10 * epsilon);
    return SearchStart{f0, slope, mu};
}

double UnconstrainedOptim::valueAt(double alpha) {
    moveAlongLine(alpha);
    countedEvaluateF();
    return fx;
}

double UnconstrainedOptim::slopeHere() {
    countedEvaluateG();
    return directionalDerivative();
}
