#pragma once

// Polynomial models of the objective along a line and the safeguarded choice
// of a trial step inside an interval. A model is P(t) = c1 t + c2 t^2 + c3 t^3
// in the step variable itself (no rescaling to the interval), without a
// constant term: only differences of values matter.

struct Cubic {
    double c1;
    double c2;
    double c3;
};

// Two ends of an interval, in either order.
struct Interval {
    double p;
    double q;
};

// The cubic with P'(a) = ga, P'(b) = gb and P(b) - P(a) = fb - fa.
Cubic cubicModel(double a, double fa, double ga, double b, double fb, double gb);

// The parabola with P'(a) = ga and P(b) - P(a) = fb - fa; c3 = 0.
Cubic quadraticModel(double a, double fa, double ga, double b, double fb);

// The cubic with P'(x1) = g1 through the value differences at x2 and x3: the
// Lagrange quadratic through the three values plus c3 (t-x1)(t-x2)(t-x3).
// Falls back to quadraticModel(x1, f1, g1, x3, f3) when x2 is within 1e-8 of
// x1 or of x3.
Cubic threePointModel(double x1, double f1, double g1, double x2, double f2, double x3,
                      double f3);

// Minimiser of the model over the closed interval between p and q. Ties keep
// the upper end over an interior minimiser and over the lower end.
double interpolateStep(double c1, double c2, double c3, double p, double q);
inline double interpolateStep(const Cubic& m, const Interval& i) {
    return interpolateStep(m.c1, m.c2, m.c3, i.p, i.q);
}

// First trial step: twice the last decrease over the slope, at least twice
// tenEpsilon over it, and never above 1 (bounded from above only).
double initialStep(double previousValue, double f0, double slope, double tenEpsilon);

// The step at which the sufficient-decrease line reaches fLowerBound.
double stepBound(double fLowerBound, double f0, double rho, double slope);

// [u + low (v - u), v - high (v - u)]: the part of [u, v] that keeps the
// fractions low and high away from its ends.
Interval innerInterval(double u, double v, double low, double high);
