#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

// The pair energies of points held as angle pairs: point k is x[2k]
// (longitude) and x[2k+1] (latitude), radians. Metric 0 sums -log(d2/2),
// metric 1 sums 1/d2 and metric 2 sums 1/d2^2 over all pairs i < j, d2 being
// the squared chord distance.
//
// These are the plain sequential evaluations: one running sum over the pairs
// in order (i outer, j inner, both increasing) for the energy, and for the
// gradient one running sum per entry over the pairs that touch it, in the same
// order. Every other evaluation must reproduce them bit for bit.

// The energies by their codes, the integer that uniS2::metric holds, and the
// letter of each code, the one table of the words of the metric.
enum class ExactMetric { L = 0, H = 1, G = 2 };
inline constexpr char metricLetters[3] = {'L', 'H', 'G'};

// The energy of a code; throws std::invalid_argument for a code of none, so
// that no other integer is ever taken for one of them.
inline ExactMetric exactMetricOfCode(int code) {
    if (code < 0 || code > 2)
        throw std::invalid_argument("metric code " + std::to_string(code) + " is none of L, H, G");
    return static_cast<ExactMetric>(code);
}

// The differences and sum of a pair's angles, their three cosines and the
// squared chord distance |p_i - p_j|^2, computed from the angles without
// forming the positions, in this order. The gradient reuses the angles for
// its sines (a sin and a cos of one argument fuse into one sincos, which
// gives both values bit for bit here).
struct PairAngles {
    double dLongitude, dLatitude, sLatitude, a, b, c, d2;
};

inline PairAngles pairAngles(double longitudeI, double latitudeI, double longitudeJ,
                             double latitudeJ) {
    PairAngles p;
    p.dLongitude = longitudeI - longitudeJ;
    p.dLatitude = latitudeI - latitudeJ;
    p.sLatitude = latitudeI + latitudeJ;
    p.a = std::cos(p.sLatitude);
    p.b = std::cos(p.dLatitude);
    p.c = std::cos(p.dLongitude);
    p.d2 = ((1 - p.c) * p.a + 2) - (1 + p.c) * p.b;
    return p;
}

inline double squaredChord(const double* x, int i, int j) {
    return pairAngles(x[2 * i], x[2 * i + 1], x[2 * j], x[2 * j + 1]).d2;
}

double sequentialEnergy(const double* x, int pointCount, int metric);
void sequentialGradient(const double* x, int pointCount, int metric, double* gradient);
