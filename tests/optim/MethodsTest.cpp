// The six methods on small problems whose behaviour is known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "optim/UnconstrainedOptim.h"

namespace {
enum Method { Dfp, Bfgs, Pr, Prr, Fr, Frr };
const Method kMethods[] = {Dfp, Bfgs, Pr, Prr, Fr, Frr};
const char* kMethodNames[] = {"dfp", "bfgs", "pr", "prr", "fr", "frr"};

int runMethod(UnconstrainedOptim& p, Method m, int lineSearch) {
    switch (m) {
        case Dfp: return p.dfp(lineSearch);
        case Bfgs: return p.bfgs(lineSearch);
        case Pr: return p.polakRibiere(lineSearch, 0);
        case Prr: return p.polakRibiere(lineSearch, 1);
        case Fr: return p.fletcherReeves(lineSearch, 0);
        default: return p.fletcherReeves(lineSearch, 1);
    }
}

// c + sum of (i + 1) x_i^2; records the direction at every objective evaluation.
class Bowl : public UnconstrainedOptim {
public:
    Bowl(std::vector<double> start, double c = 0.0)
        : UnconstrainedOptim(static_cast<int>(start.size()), -1e9, 0.0, 0), c_(c) {
        x = std::move(start);
    }
    void evaluateF() override {
        fx = c_;
        for (int i = dim - 1; i >= 0; --i) fx += (i + 1) * x[i] * x[i];
        directions.push_back(direction);
    }
    void evaluateG() override {
        for (int i = dim - 1; i >= 0; --i) gx[i] = 2 * (i + 1) * x[i];
    }
    std::vector<std::vector<double>> directions;

private:
    double c_;
};

// An objective whose value is linear, f = w . x, and whose gradients are
// handed out from a script, one per evaluation (zero once it runs out): the
// methods' direction rules can be driven exactly. Records the direction and
// the gradient at xBase at the first objective evaluation of every search.
class ScriptedGradients : public UnconstrainedOptim {
public:
    ScriptedGradients(std::vector<double> w, std::vector<std::vector<double>> script)
        : UnconstrainedOptim(static_cast<int>(w.size()), -1e9, 0.0, 0),
          w_(std::move(w)),
          script_(std::move(script)) {
        for (double& v : x) v = 0.0;
    }
    void evaluateF() override {
        fx = 0;
        for (int i = dim - 1; i >= 0; --i) fx += w_[i] * x[i];
        if (iterationCount + 1 != static_cast<int>(directions.size()) && fEvalCount > 0) {
            directions.push_back(direction);
            baseGradients.push_back(gBase);
        }
    }
    void evaluateG() override {
        if (next_ < script_.size())
            gx = script_[next_++];
        else
            gx.assign(static_cast<std::size_t>(dim), 0.0);
    }
    std::vector<std::vector<double>> directions;
    std::vector<std::vector<double>> baseGradients;

private:
    std::vector<double> w_;
    std::vector<std::vector<double>> script_;
    std::size_t next_ = 0;
};

std::vector<double> negated(std::vector<double> v) {
    for (double& e : v) e = -e;
    return v;
}
}  // namespace

TEST(Methods, ZeroGradientStartEndsAfterOneIteration) {
    for (Method m : kMethods) {
        for (int lineSearch = 0; lineSearch < 4; ++lineSearch) {
            Bowl p({0.0, 0.0, 0.0});
            runMethod(p, m, lineSearch);
            EXPECT_EQ(p.iterationCount, 1) << kMethodNames[m] << " " << lineSearch;
            EXPECT_EQ(p.fx, 0.0);
            EXPECT_EQ(p.gradientCurrent, 1);
            EXPECT_EQ(p.lastStop, MethodStop::DecreaseTooSmall);
        }
    }
}

TEST(Methods, FirstDirectionIsSteepestDescent) {
    for (Method m : kMethods) {
        Bowl p({1.0, -2.0, 0.5});
        runMethod(p, m, 0);
        ASSERT_GE(p.directions.size(), 2u);
        // directions[0] is the start-up evaluation; the first search follows.
        EXPECT_EQ(p.directions[1], (std::vector<double>{-2.0, 8.0, -3.0})) << kMethodNames[m];
    }
}

TEST(Methods, GoldenSearchLeavesTheGradientToTheMethod) {
    for (Method m : kMethods) {
        Bowl p({1.0, -2.0, 0.5});
        runMethod(p, m, 0);
        EXPECT_GT(p.iterationCount, 1) << kMethodNames[m];
        EXPECT_EQ(p.gEvalCount, p.iterationCount + 1) << kMethodNames[m];
    }
}

TEST(Methods, CountersAndGradientDescribeTheFinalPoint) {
    for (Method m : kMethods) {
        for (int lineSearch = 0; lineSearch < 4; ++lineSearch) {
            Bowl p({1.0, -2.0, 0.5});
            runMethod(p, m, lineSearch);
            const std::vector<double> x = p.x, g = p.gx;
            const double f = p.fx;
            p.evaluateF();
            p.evaluateG();
            EXPECT_EQ(p.fx, f) << kMethodNames[m] << " " << lineSearch;
            EXPECT_EQ(p.gx, g);
            EXPECT_EQ(p.fEvalCount, static_cast<int>(p.directions.size()) - 1);
            EXPECT_LT(p.fx, 1e-7);
        }
    }
}

TEST(Methods, ResultIsTheHalvedDecimalOrderAboveEpsilon) {
    struct Row {
        double value;
        int result;
    };
    const Row rows[] = {{5e-9, 0}, {-5e-9, 0}, {3e-6, 1}, {0.5, 4}, {5.0, 4}, {-5.0, 4},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Row& row : rows) {
        for (Method m : {Bfgs, Pr}) {
            Bowl p({0.0}, row.value);  // zero gradient: one iteration, fx = value
            EXPECT_EQ(runMethod(p, m, 1), row.result) << row.value;
        }
    }
}

TEST(ConjugateGradients, PlainFormsReplaceAnUphillDirection) {
    // g0 = (1, 0), so d0 = (-1, 0) and gSquared = 1. With g1 = (a, 0.5) the
    // Fletcher-Reeves direction beta d0 - g1 has slope -(a^2 + 0.25)(a + 1).
    struct Row {
        double a;
        std::vector<double> secondDirection;
    };
    const Row rows[] = {
        {-2.0, {2.0, -0.5}},     // uphill (slope 4.25): replaced by -g1
        {-1.0, {-0.25, -0.5}},   // slope exactly 0: kept
        {0.5, {-1.0, -0.5}},     // downhill: kept
    };
    for (const Row& row : rows) {
        ScriptedGradients p({1.0, 1.0}, {{1.0, 0.0}, {row.a, 0.5}});
        p.fletcherReeves(0, 0);
        ASSERT_GE(p.directions.size(), 2u);
        EXPECT_EQ(p.directions[0], (std::vector<double>{-1.0, 0.0}));
        EXPECT_EQ(p.directions[1], row.secondDirection) << row.a;
    }
}

TEST(ConjugateGradients, RestartEveryDimIterations) {
    // f = sum of x and positive gradients: every direction goes downhill, so
    // the run goes on while the script lasts. With dim = 4 the iterations
    // 0, 4 and 8 are steepest descent, the others conjugate.
    std::vector<std::vector<double>> script;
    for (int k = 0; k < 11; ++k) script.push_back({1.0 + k, 2.0, 0.5 + 0.1 * k, 1.0});
    for (Method m : {Prr, Frr}) {
        ScriptedGradients p({1.0, 1.0, 1.0, 1.0}, script);
        runMethod(p, m, 0);
        ASSERT_GE(p.directions.size(), 10u) << kMethodNames[m];
        for (std::size_t k = 0; k < 10; ++k) {
            const bool steepest = p.directions[k] == negated(p.baseGradients[k]);
            EXPECT_EQ(steepest, k % 4 == 0) << kMethodNames[m] << " iteration " << k;
        }
    }
}

TEST(ConjugateGradients, ASmallGradientAtTheBaseEndsTheRun) {
    // f = -x falls along every direction; the gradients say |g|^2 = 1e-10 at
    // the start, below epsilon, so the coefficient cannot be formed.
    for (Method m : {Pr, Prr, Fr, Frr}) {
        ScriptedGradients p({-1.0}, {{-1e-5}, {-1e-5}});
        runMethod(p, m, 0);
        EXPECT_EQ(p.iterationCount, 1) << kMethodNames[m];
        EXPECT_EQ(p.lastStop, MethodStop::GradientTooSmall) << kMethodNames[m];
    }
}

TEST(QuasiNewton, DfpStopsOnASmallYHyWhereBfgsGoesOn) {
    // f = -x + 5e-7 x^2: over a golden step of about 1 the gradient changes by
    // about 1e-6, so sy is about 1e-6 but yHy about 1e-12.
    struct Drift : UnconstrainedOptim {
        Drift() : UnconstrainedOptim(1, -1e30, 0.0, 0) { x[0] = 0.0; }
        void evaluateF() override { fx = -x[0] + 5e-7 * x[0] * x[0]; }
        void evaluateG() override { gx[0] = -1 + 1e-6 * x[0]; }
    };
    Drift dfpRun, bfgsRun;
    dfpRun.dfp(0);
    EXPECT_EQ(dfpRun.iterationCount, 1);
    EXPECT_EQ(dfpRun.lastStop, MethodStop::CurvatureGuard);
    bfgsRun.bfgs(0);
    EXPECT_GT(bfgsRun.iterationCount, 1);
}

TEST(QuasiNewton, FailedGuardEndsTheRun) {
    // A linear objective: the gradient never changes, sy = 0.
    for (Method m : {Dfp, Bfgs}) {
        ScriptedGradients p({-1.0}, {{-1.0}, {-1.0}, {-1.0}, {-1.0}});
        runMethod(p, m, 0);
        EXPECT_EQ(p.iterationCount, 1) << kMethodNames[m];
        EXPECT_EQ(p.directions.size(), 1u);
        EXPECT_EQ(p.lastStop, MethodStop::CurvatureGuard);
    }
}

namespace {
// f = x^2 + x, from x = 0, with a first gradient of -1 that lies: the first
// direction points uphill, every trial step a > 0 has f = a^2 + a > 0 = f0
// (never rounded to f0, as a^2 + 2 would be for a tiny step), so the first
// search returns a higher energy (or NaN, from nanFrom on) and the run stops
// there. Later gradients are true.
class LyingFirstGradient : public UnconstrainedOptim {
public:
    explicit LyingFirstGradient(double nanFrom = HUGE_VAL)
        : UnconstrainedOptim(1, -1e9, 0.0, 0), nanFrom_(nanFrom) {
        x[0] = 0.0;
    }
    void evaluateF() override {
        fx = x[0] > nanFrom_ ? std::nan("") : x[0] * x[0] + x[0];
        ++evaluations;
    }
    void evaluateG() override { gx[0] = gradients++ == 0 ? -1.0 : 2 * x[0] + 1; }
    int evaluations = 0;
    int gradients = 0;

private:
    double nanFrom_;
};
}  // namespace

TEST(Methods, ALastSearchThatRaisesTheEnergyEndsAtItsStart) {
    for (const double nanFrom : {HUGE_VAL, 0.0}) {
        for (Method m : kMethods) {
            for (int lineSearch = 0; lineSearch < 4; ++lineSearch) {
                LyingFirstGradient p(nanFrom);
                runMethod(p, m, lineSearch);
                SCOPED_TRACE(std::string(kMethodNames[m]) + " " + std::to_string(lineSearch) +
                             (nanFrom == 0.0 ? " NaN" : ""));
                EXPECT_EQ(p.iterationCount, 1);
                EXPECT_EQ(p.x, std::vector<double>{0.0});
                EXPECT_EQ(p.fx, 0.0);
                EXPECT_EQ(p.gx, std::vector<double>{-1.0});
                EXPECT_EQ(p.gradientCurrent, 1);
                // The search's evaluations are counted all the same.
                EXPECT_EQ(p.fEvalCount, p.evaluations);
                EXPECT_EQ(p.gEvalCount, p.gradients);
                EXPECT_GT(p.fEvalCount, 1);
            }
        }
    }
}

TEST(Methods, ALastSearchThatLowersTheEnergyEndsWhereItReturned) {
    // Stopped after its first search, which lowers the energy: the run ends
    // at the point that search returned, not at its start.
    class StopAfterOne : public MethodMonitor {
    public:
        void iterationDone(int, double fx, double previousValue, int, int) override {
            reached = fx;
            start = previousValue;
        }
        bool stopRequested() const override { return true; }
        double reached = 0, start = 0;
    };
    for (Method m : kMethods) {
        for (int lineSearch = 0; lineSearch < 4; ++lineSearch) {
            Bowl p({1.0, -2.0, 0.5});
            StopAfterOne monitor;
            p.monitor = &monitor;
            runMethod(p, m, lineSearch);
            SCOPED_TRACE(std::string(kMethodNames[m]) + " " + std::to_string(lineSearch));
            EXPECT_EQ(p.iterationCount, 1);
            EXPECT_EQ(p.lastStop, MethodStop::MonitorStopped);
            EXPECT_LT(monitor.reached, monitor.start);
            EXPECT_EQ(p.fx, monitor.reached);
            EXPECT_NE(p.x, p.xBase);
            const double f = p.fx;
            p.evaluateF();
            EXPECT_EQ(p.fx, f);
        }
    }
}
