#include "linesearch/interpolation.h"

#include <algorithm>
#include <cmath>

namespace {
// Below this a coefficient counts as zero, in the units of the step variable.
constexpr double kNegligibleCoefficient = 1e-8;
// Points closer than this cannot carry a separate value in the three-point model.
constexpr double kCoincidentSteps = 1e-8;

double modelValue(const Cubic& m, double t) { return ((m.c3 * t + m.c2) * t + m.c1) * t; }
}  // namespace

Cubic cubicModel(double a, double fa, double ga, double b, double fb, double gb) {
    const double h = b - a;
    const double sum = a + b;
    const double s = (fb - fa) / h;
    const double h2 = h * h;
    return {
        (a * (b + sum) * gb + b * (a + sum) * ga - 6 * a * b * s) / h2,
        -((a + sum) * gb + (b + sum) * ga - 3 * sum * s) / h2,
        ((gb + ga) - 2 * s) / h2,
    };
}

Cubic quadraticModel(double a, double fa, double ga, double b, double fb) {
    const double h = b - a;
    const double s = (fb - fa) / h;
    return {((a + b) * ga - 2 * a * s) / h, (s - ga) / h, 0.0};
}

Cubic threePointModel(double x1, double f1, double g1, double x2, double f2, double x3,
                      double f3) {
    if (std::fabs(x1 - x2) < kCoincidentSteps || std::fabs(x2 - x3) < kCoincidentSteps)
        return quadraticModel(x1, f1, g1, x3, f3);
    // The values themselves, not their differences, are divided by the distances.
    const double k1 = (f1 / (x3 - x1)) / (x2 - x1);
    const double k2 = (f2 / (x3 - x2)) / (x2 - x1);
    const double k3 = (f3 / (x3 - x2)) / (x3 - x1);
    const double c3 =
        ((((x3 - x1) + (x2 - x1)) * k1 + g1 - (x3 - x1) * k2 + (x2 - x1) * k3) / (x3 - x1)) /
        (x2 - x1);
    const double c2 = (k1 - k2 + k3) - (x1 + x2 + x3) * c3;
    const double c1 = (x1 * x2 + x2 * x3 + x3 * x1) * c3 -
                      ((x1 + x2) * k3 - (x1 + x3) * k2 + (x2 + x3) * k1);
    return {c1, c2, c3};
}

double interpolateStep(double c1, double c2, double c3, double p, double q) {
    const double lower = std::min(p, q);
    const double upper = std::max(p, q);
    const Cubic m{c1, c2, c3};

    if (std::fabs(c3) >= kNegligibleCoefficient) {
        const double d = c2 * c2 - 3 * c1 * c3;
        // No turning point: the cubic is monotone and its leading term decides.
        if (d <= 0) return c3 > 0 ? lower : upper;
        const double z = (std::sqrt(d) - c2) * (1.0 / 3) / c3;  // local minimiser
        double best = upper;
        if (lower < z && z < upper && modelValue(m, z) < modelValue(m, best)) best = z;
        if (modelValue(m, lower) < modelValue(m, best)) best = lower;
        return best;
    }
    if (std::fabs(c2) >= kNegligibleCoefficient) {
        const double z = -0.5 * c1 / c2;
        if (c2 > 0) {
            if (z < lower) return lower;
            if (z > upper) return upper;
            return z;
        }
        // z is a maximum: the end farther from it, the lower one on a tie.
        return lower + upper <= 2 * z ? lower : upper;
    }
    return c1 >= 0 ? lower : upper;
}

double initialStep(double previousValue, double f0, double slope, double tenEpsilon) {
    const double step = -2 * std::max(previousValue - f0, tenEpsilon) / slope;
    return step >= 1 ? 1.0 : step;
}

double stepBound(double fLowerBound, double f0, double rho, double slope) {
    return (fLowerBound - f0) / (rho * slope);
}

Interval innerInterval(double u, double v, double low, double high) {
    return {u + low * (v - u), v - high * (v - u)};
}
