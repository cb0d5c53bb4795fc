// The spherical Fibonacci start: its points, and how evenly they spread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cartesian/fibonacciPoints.h"
#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"

namespace vorlanix {
namespace {

double smallestChord(const UnitVectors& u) {
    double smallest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < u.size(); ++i)
        for (std::size_t j = i + 1; j < u.size(); ++j)
            smallest = std::min(smallest, std::hypot(u.x[i] - u.x[j], u.y[i] - u.y[j], u.z[i] - u.z[j]));
    return smallest;
}

TEST(FibonacciPoints, UnitVectorsOnEqualAreaBands) {
    for (std::size_t n : {1u, 2u, 7u, 1000u}) {
        const UnitVectors u = sphericalFibonacciPoints(n);
        ASSERT_EQ(u.size(), n);
        double sum[3] = {0, 0, 0};
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(std::hypot(u.x[i], u.y[i], u.z[i]), 1.0, 4e-16) << n << " " << i;
            EXPECT_DOUBLE_EQ(u.z[i], 1.0 - (2.0 * i + 1.0) / n);
            sum[0] += u.x[i], sum[1] += u.y[i], sum[2] += u.z[i];
        }
        // Heights are symmetric about the equator; the longitudes' golden
        // turns nearly cancel.
        EXPECT_NEAR(sum[2], 0.0, 1e-12) << n;
        if (n > 2) {
            EXPECT_LT(std::hypot(sum[0], sum[1]), 1.5) << n;
        }
    }
}

// What makes it a start for large N: no near pairs (uniform points have a
// nearest pair of order N^-1, these of order N^-1/2), and an energy close
// to a minimum's. For C, E = N^2/2 - a N^(3/2) + ..., a near 0.55 at
// minima; uniform points are far off it.
TEST(FibonacciPoints, SpreadEvenlyWithEnergyNearAMinimums) {
    const std::size_t n = 2000;
    const UnitVectors fibonacci = sphericalFibonacciPoints(n);
    const UnitVectors uniform = UniformSpherePoints(3).draw(n);
    const double scale = std::sqrt(static_cast<double>(n));
    EXPECT_GT(smallestChord(fibonacci) * scale, 2.5);
    EXPECT_LT(smallestChord(uniform) * scale, 0.5);

    PairEngine engine(*PairMetric::parse("C"), 1);
    const auto secondTerm = [&](const UnitVectors& u) {
        return (n * n / 2.0 - engine.energy(u)) / (n * scale);
    };
    EXPECT_GT(secondTerm(fibonacci), 0.54);
    EXPECT_LT(secondTerm(uniform), 0.3);
}

}  // namespace
}  // namespace vorlanix
