#include "cartesian/fibonacciPoints.h"

#include <cmath>
#include <cstdint>
#include <numbers>

namespace vorlanix {

namespace {

// 2^64 / golden ratio, rounded to the nearest integer: i times it, modulo
// 2^64, is frac(i / golden ratio) in units of 2^-64.
constexpr std::uint64_t kInverseGoldenFixed = 0x9E3779B97F4A7C15ull;

// frac(i / golden ratio) in [0, 1), on the grid of 2^-53.
double goldenFraction(std::uint64_t i) {
    return static_cast<double>((i * kInverseGoldenFixed) >> 11) * 0x1p-53;
}

}  // namespace

UnitVectors sphericalFibonacciPoints(std::size_t count) {
    UnitVectors points(count);
    const double n = static_cast<double>(count);
    for (std::size_t i = 0; i < count; ++i) {
        // 1 - z and 1 + z exactly as the band's centre, so that the radius
        // keeps its digits at the poles.
        const double below = (2.0 * static_cast<double>(i) + 1.0) / n;  // 1 - z
        const double z = 1.0 - below;
        const double radius = std::sqrt(below * (2.0 - below));
        const double longitude = 2.0 * std::numbers::pi * goldenFraction(i);
        points.x[i] = radius * std::cos(longitude);
        points.y[i] = radius * std::sin(longitude);
        points.z[i] = z;
    }
    return points;
}

}  // namespace vorlanix
