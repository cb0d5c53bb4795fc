#pragma once

// The formulas of one pair, written once: the sequential reference
// (sphere/energy.cpp) and the parallel evaluations (sphere/parallelEnergy.cpp)
// both call these, so they cannot drift apart by a single operation, on which
// their bit-identity depends. The metric is a template argument so that the
// pair loops carry no test of it.

#include <cmath>

#include "sphere/energy.h"

namespace pairKernel {

// The value that the energy's running sum takes in for a pair at squared
// chord distance d2: log(d2/2) for L (0), 1/d2 for H (1), 1/d2^2 for G (2).
template <int metric>
inline double energyTerm(double d2) {
    if constexpr (metric == 0) {
        return std::log(d2 * 0.5);
    } else if constexpr (metric == 1) {
        return 1 / d2;
    } else {
        const double d4 = d2 * d2;
        return 1 / d4;
    }
}

// The running sum f taking in a term: L subtracts it, H and G add it.
template <int metric>
inline double addEnergyTerm(double f, double term) {
    if constexpr (metric == 0) {
        return f - term;
    } else {
        return term + f;
    }
}

// D of the gradient: 1/D is -dE/d(d2) of the pair's term.
template <int metric>
inline double gradientDenominator(double d2) {
    if constexpr (metric == 0) {
        return d2;
    } else if constexpr (metric == 1) {
        return d2 * d2;
    } else {
        return d2 * d2 * d2 * 0.5;
    }
}

// A pair's terms of the gradient. With P = sin(dLongitude) (a + b) / D,
// Q = sin(dLatitude) (1 + c), R = sin(sLatitude) (1 - c): the pair's first
// point takes -P and (R - Q)/D, its second point P and (R + Q)/D.
struct GradientTerms {
    double longitude;       // P
    double firstLatitude;   // (R - Q)/D
    double secondLatitude;  // (R + Q)/D
};

template <int metric>
inline GradientTerms gradientTerms(const PairAngles& p) {
    const double d = gradientDenominator<metric>(p.d2);
    const double q = std::sin(p.dLatitude) * (1 + p.c);
    const double r = std::sin(p.sLatitude) * (1 - p.c);
    return {std::sin(p.dLongitude) * (p.a + p.b) / d, (r - q) / d, (r + q) / d};
}

// The running sums of the pair's first point taking in its terms.
inline void addToFirstPoint(double& longitudeSum, double& latitudeSum, double longitudeTerm,
                            double latitudeTerm) {
    longitudeSum = longitudeSum - longitudeTerm;
    latitudeSum = latitudeTerm + latitudeSum;
}

// The running sums of the pair's second point taking in its terms.
inline void addToSecondPoint(double& longitudeSum, double& latitudeSum, double longitudeTerm,
                             double latitudeTerm) {
    longitudeSum = longitudeTerm + longitudeSum;
    latitudeSum = latitudeTerm + latitudeSum;
}

}  // namespace pairKernel
