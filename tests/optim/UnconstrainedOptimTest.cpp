/*
 * Checks the counters, line moves and directional derivative of UnconstrainedOptim through a sum
 * of squares, whose gradient is 2x. The line test evaluates the gradient before saveBase, because
 * the final check compares the saved gradient with gx.
 */
#include <gtest/gtest.h>

#include "optim/UnconstrainedOptim.h"

namespace {
class Quadratic : public UnconstrainedOptim {
public:
    explicit Quadratic(int n) : UnconstrainedOptim(n, 0.0, 0.0, 3) {}
    void evaluateF() override {
        fx = 0;
        for (int i = dim - 1; i >= 0; --i) fx += x[i] * x[i];
    }
    void evaluateG() override {
        for (int i = dim - 1; i >= 0; --i) gx[i] = 2 * x[i];
    }
};
}  // namespace

TEST(UnconstrainedOptim, CountersStartAtZero) {
    Quadratic q(2);
    EXPECT_EQ(q.iterationCount, 0);
    EXPECT_EQ(q.fEvalCount, 0);
    EXPECT_EQ(q.gEvalCount, 0);
}

TEST(UnconstrainedOptim, MoveAlongLineAndBack) {
    Quadratic q(3);
    q.x = {0.1, -2.5, 3.0};
    q.evaluateG();
    q.saveBase();
    q.direction = {1.0 / 3, 7.0, -0.2};
    q.gradientCurrent = 1;
    q.moveAlongLine(0.7);
    EXPECT_EQ(q.gradientCurrent, 0);
    // The comparison is exact, so the expected value repeats the rounding of step * direction +
    // base.
    EXPECT_EQ(q.x[0], 0.7 * (1.0 / 3) + 0.1);
    q.gradientCurrent = 1;
    // A zero step must give the base point back bit for bit, whatever the earlier step rounded.
    q.moveAlongLine(0.0);
    EXPECT_EQ(q.gradientCurrent, 0);
    EXPECT_EQ(q.x, q.xBase);
    EXPECT_EQ(q.gBase, q.gx);
}

TEST(UnconstrainedOptim, DirectionalDerivativeSumsFromTheLastIndex) {
    Quadratic empty(0);
    EXPECT_EQ(empty.directionalDerivative(), 0.0);
    Quadratic q(3);
    q.gx = {1.0, 1e16, -1e16};
    q.direction = {1.0, 1.0, 1.0};
    // From the last index down: (-1e16 + 1e16) + 1 = 1. Forward the 1 is lost
    // in 1 + 1e16, and the sum is 0.
    EXPECT_EQ(q.directionalDerivative(), 1.0);
}
