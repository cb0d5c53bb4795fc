#include <gtest/gtest.h>

#include "linesearch/interpolation.h"
#include "optim/UnconstrainedOptim.h"

TEST(InterpolateStep, WorkedCases) {
    struct Row {
        double c1, c2, c3, p, q, expected;
    };
    const Row rows[] = {
        // linear: the end the slope points to
        {1, 0, 0, 2, 1, 1},
        {-1, 0, 0, 2, 1, 2},
        // convex parabola with minimiser 1.5: inside, or clamped to the near end
        {-3, 1, 0, 1, 2, 1.5},
        {-3, 1, 0, 2, 3, 2},
        {-3, 1, 0, 0, 1, 1},
        // concave parabola with maximum 1.5: the far end, the lower one on a tie
        {3, -1, 0, 0, 2, 0},
        {3, -1, 0, 1, 4, 4},
        {3, -1, 0, 1, 2, 1},
        // P = t^3 - 3t, local minimiser 1; P(-2) = P(1) = -2 and the tie keeps U
        {-3, 0, 1, 0, 2, 1},
        {-3, 0, 1, -3, 0.5, -3},
        {-3, 0, 1, -2, 1, 1},
        // a c3 below 1e-8 counts as zero
        {1, 1, 5e-9, -1, 1, -0.5},
        // no turning point: the leading term decides
        {0, 0, 1, -1, 1, -1},
        {0, 0, -1, -1, 1, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(interpolateStep(r.c1, r.c2, r.c3, r.p, r.q), r.expected)
            << r.c1 << " " << r.c2 << " " << r.c3 << " on " << r.p << ", " << r.q;
}

TEST(Models, RecoverPolynomialsExactly) {
    // P = t^3 - 3t through a = 0 and b = 2.
    const Cubic cubic = cubicModel(0, 0, -3, 2, 2, 9);
    EXPECT_EQ(cubic.c1, -3);
    EXPECT_EQ(cubic.c2, 0);
    EXPECT_EQ(cubic.c3, 1);
    // P = t^2 - 3t from value and slope at 1 and value at 3.
    const Cubic parabola = quadraticModel(1, -2, -1, 3, 0);
    EXPECT_EQ(parabola.c1, -3);
    EXPECT_EQ(parabola.c2, 1);
    EXPECT_EQ(parabola.c3, 0);
    // Constant terms do not matter: only value differences enter.
    const Cubic shifted = cubicModel(0, 10, -3, 2, 12, 9);
    EXPECT_EQ(shifted.c3, 1);
}

TEST(Models, ThreePointModel) {
    const Cubic m = threePointModel(0, 0, -3, 1, -2, 2, 2);
    EXPECT_EQ(m.c1, -3);
    EXPECT_EQ(m.c2, 0);
    EXPECT_EQ(m.c3, 1);
    EXPECT_EQ(interpolateStep(m, {0.1, 1.9}), 1);
    // The middle point is within 1e-8 of the first: the quadratic through the
    // first and third, and the middle value plays no part.
    const Cubic fallback = threePointModel(0, 0, -1, 5e-9, -0.1, 2, 0);
    EXPECT_EQ(fallback.c1, -1);
    EXPECT_EQ(fallback.c2, 0.5);
    EXPECT_EQ(fallback.c3, 0);
}

TEST(FirstStep, InitialStepAndStepBound) {
    const double tenEpsilon = 10 * 1e-8;
    EXPECT_EQ(initialStep(1e30, 5.0, -4, tenEpsilon), 1.0);
    // The floor of 10 epsilon on the last decrease.
    EXPECT_EQ(initialStep(5.0 + 1e-9, 5.0, -4, tenEpsilon), -2 * tenEpsilon / -4);
    EXPECT_DOUBLE_EQ(initialStep(5.0 + 1e-9, 5.0, -4, tenEpsilon), 5e-8);
    // A positive slope gives a negative step; the cap bounds it from above only.
    EXPECT_NEAR(initialStep(3.05, 3.0, 1, tenEpsilon), -0.1, 1e-15);
    EXPECT_DOUBLE_EQ(stepBound(0, 3, 0.01, -2), 150);
    EXPECT_LT(stepBound(0, 3, 0.01, 1), 0);
}

TEST(FirstStep, SearchIntervals) {
    struct Toy : UnconstrainedOptim {
        Toy() : UnconstrainedOptim(0, 0, 0, 3) {}
        void evaluateF() override {}
        void evaluateG() override {}
    } toy;
    const Interval section = toy.sectionInterval(2, 4);
    EXPECT_EQ(section.p, 2 + 0.05 * 2);
    EXPECT_EQ(section.q, 4 - 0.05 * 2);
    // Extrapolation scales the step itself and is capped at mu.
    const Interval expand = toy.expandInterval(2, 3);
    EXPECT_EQ(expand.p, 1.05 * 2);
    EXPECT_EQ(expand.q, 3);
    const Interval capped = toy.expandInterval(3, 3.1);
    EXPECT_EQ(capped.p, 3.1);
    EXPECT_EQ(capped.q, 3.1);
    // Towards b, within the half of [alpha, b] next to alpha.
    const Interval limit = toy.limitInterval(1, 5);
    EXPECT_EQ(limit.p, 1 + 0.0025 * 4);
    EXPECT_EQ(limit.q, 5 - 0.5 * 4);
}
