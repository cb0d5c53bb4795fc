// The relaxation against what it promises: closed-form minima from random
// starts, the exact path's minima kept or lowered, the counts and the best
// point honest whatever ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <vector>

#include "cartesian/delaunay.h"
#include "cartesian/fibonacciPoints.h"
#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"
#include "cartesian/relaxation.h"
#include "sphere/configurations.h"
#include "sphere/uniS2.h"
#include "threads/threadRule.h"

namespace vorlanix {
namespace {

PairMetric metric(const char* word) { return *PairMetric::parse(word); }

// Counts the evaluations that reach the engine, and fails or ends the
// relaxation on request.
class CountingObjective final : public Objective {
public:
    explicit CountingObjective(PairEngine& engine) : engine_(engine) {}
    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient) override {
        if (++calls == failAtCall) throw std::runtime_error("evaluation failed");
        return engine_.energyAndGradient(points, gradient);
    }
    bool stopNow() const override { return stopAtCall > 0 && calls >= stopAtCall; }
    int calls = 0;
    int failAtCall = 0;
    int stopAtCall = 0;

private:
    PairEngine& engine_;
};

// The result describes the points returned: their energy and gradient's
// norm (tangentialNorm, which stays exact where the squares underflow, as
// they do at the end of s=993), bit for bit, and unit vectors (v / |v| is
// within two units in the last place of length 1).
// Two relaxations that must agree to the last bit: energy, count and points.
void expectSameRelaxation(const RelaxResult& a, const UnitVectors& first, const RelaxResult& b,
                          const UnitVectors& second) {
    EXPECT_EQ(a.energy, b.energy);
    EXPECT_EQ(a.evaluations, b.evaluations);
    EXPECT_EQ(first.x, second.x);
    EXPECT_EQ(first.y, second.y);
    EXPECT_EQ(first.z, second.z);
}

void expectResultOfPoints(const UnitVectors& points, const RelaxResult& result, PairEngine& engine) {
    UnitVectors gradient;
    EXPECT_EQ(engine.energyAndGradient(points, gradient), result.energy);
    EXPECT_EQ(tangentialNorm(gradient), result.gradientNorm);
    for (std::size_t i = 0; i < points.size(); ++i)
        EXPECT_NEAR(std::hypot(points.x[i], points.y[i], points.z[i]), 1.0, 4.5e-16);
}

struct ClosedForm {
    int points;
    const char* metric;
    double energy;
    double tolerance;  // relative
};

// Squared chords: tetrahedron 8/3 (6 pairs); octahedron 2 (12) and 4 (3);
// icosahedron 2 -+ 2/sqrt(5) (30 each) and 4 (6). The Coulomb energies are
// known to ten digits (N = 5: the triangular bipyramid).
const ClosedForm kClosedForms[] = {
    {4, "L", -6 * std::log(4.0 / 3), 1e-12},
    {6, "L", -3 * std::log(2.0), 1e-12},
    {12, "L", -30 * std::log(0.8) - 6 * std::log(2.0), 1e-12},
    {4, "H", 2.25, 1e-12},
    {6, "H", 6.75, 1e-12},
    {12, "H", 39, 1e-12},
    {4, "G", 0.84375, 1e-12},
    {6, "G", 3.1875, 1e-12},
    {12, "G", 28.5, 1e-12},
    {4, "C", 3.674234614, 1e-9},
    {6, "C", 9.985281374, 1e-9},
    {12, "C", 49.165253058, 1e-9},
    {5, "C", 6.474691495, 1e-9},
};

TEST(Relaxation, ReachesClosedFormMinimaFromRandomStarts) {
    for (const ClosedForm& c : kClosedForms) {
        for (const std::uint64_t seed : {1, 2, 3}) {
            PairEngine engine(metric(c.metric));
            EngineObjective objective(engine);
            UnitVectors points = UniformSpherePoints(seed).draw(c.points);
            const RelaxResult result = relax(points, objective, RelaxOptions{});
            const std::string label = std::string(c.metric) + " N=" + std::to_string(c.points) +
                                      " seed " + std::to_string(seed);
            EXPECT_NEAR(result.energy, c.energy, c.tolerance * std::abs(c.energy)) << label;
            EXPECT_TRUE(result.stop == RelaxStop::GradientSmall ||
                        result.stop == RelaxStop::NoProgress)
                << label << ": " << stopReason(result.stop);
            expectResultOfPoints(points, result, engine);
        }
    }
}

TEST(Relaxation, KeepsOrLowersAnExactPathMinimumWithASmallerGradient) {
    constexpr int kPoints = 60;
    uniS2 exact(kPoints, 0, 3, 3);  // L, prr, RSSEARCH
    resetRandom();
    exact.randomConfiguration();
    exact.optimize();
    UnitVectors points = fromAngles(std::span<const double>(exact.x.data(), 2 * kPoints));

    PairEngine engine(metric("L"));
    UnitVectors gradient;
    const double before = engine.energyAndGradient(points, gradient);
    const double normBefore = tangentialNorm(gradient);
    EngineObjective objective(engine);
    const RelaxResult result = relax(points, objective, RelaxOptions{});

    EXPECT_LE(result.energy, before + 1e-9 * std::abs(before));
    EXPECT_LT(result.gradientNorm, normBefore);
    expectResultOfPoints(points, result, engine);
}

// Stops after a given iteration and remembers every energy it was told.
class StoppingMonitor final : public RelaxMonitor {
public:
    explicit StoppingMonitor(int stopAfter) : stopAfter_(stopAfter) {}
    void iterationDone(int iteration, double energy, double, int evaluations) override {
        last = iteration;
        lowest = std::min(lowest, energy);
        EXPECT_EQ(iteration, ++seen);
        EXPECT_GE(evaluations, iteration);
    }
    bool stopRequested() const override { return last >= stopAfter_; }
    int last = 0, seen = 0;
    double lowest = std::numeric_limits<double>::infinity();

private:
    int stopAfter_;
};

TEST(Relaxation, AnInterruptedRelaxationReturnsItsBestPoint) {
    PairEngine engine(metric("H"));
    CountingObjective objective(engine);
    UnitVectors points = UniformSpherePoints(7).draw(100);
    const double start = engine.energy(points);
    StoppingMonitor monitor(4);
    const RelaxResult result = relax(points, objective, RelaxOptions{}, &monitor);

    EXPECT_EQ(result.stop, RelaxStop::Interrupted);
    EXPECT_EQ(result.iterations, 4);
    EXPECT_EQ(result.evaluations, objective.calls);
    EXPECT_LT(result.energy, start);
    EXPECT_LE(result.energy, monitor.lowest);
    expectResultOfPoints(points, result, engine);
}

// The objective's stop ends the relaxation within its iteration: no
// evaluation follows, and the best point so far comes back.
TEST(Relaxation, AStopOfTheObjectiveEndsItAtThatEvaluation) {
    PairEngine engine(metric("C"));
    CountingObjective objective(engine);
    objective.stopAtCall = 9;
    UnitVectors points = UniformSpherePoints(5).draw(100);
    const double start = engine.energy(points);
    const RelaxResult result = relax(points, objective, RelaxOptions{}, nullptr);

    EXPECT_EQ(result.stop, RelaxStop::Interrupted);
    EXPECT_EQ(objective.calls, 9);
    EXPECT_EQ(result.evaluations, 9);
    EXPECT_LT(result.energy, start);
    expectResultOfPoints(points, result, engine);
}

TEST(Relaxation, StopsAtTheIterationLimitWithHonestCounts) {
    PairEngine engine(metric("C"));
    CountingObjective objective(engine);
    for (const int limit : {0, 1, 6}) {
        UnitVectors points = UniformSpherePoints(3).draw(50);
        objective.calls = 0;
        RelaxOptions options;
        options.maxIterations = limit;
        const RelaxResult result = relax(points, objective, options);
        EXPECT_EQ(result.stop, RelaxStop::IterationLimit) << limit;
        EXPECT_EQ(result.iterations, limit);
        EXPECT_EQ(result.evaluations, objective.calls);
        expectResultOfPoints(points, result, engine);
    }
}

TEST(Relaxation, AStartWithinTheToleranceIsNotMoved) {
    PairEngine engine(metric("H"));
    EngineObjective objective(engine);
    UnitVectors points = UniformSpherePoints(5).draw(12);
    relax(points, objective, RelaxOptions{});
    const UnitVectors relaxed = points;
    RelaxOptions options;
    options.gradientTolerance = 1;  // far above what is left
    const RelaxResult result = relax(points, objective, options);
    EXPECT_EQ(result.stop, RelaxStop::GradientSmall);
    EXPECT_EQ(result.iterations, 0);
    EXPECT_EQ(result.evaluations, 1);
    // Taken as v / |v| once more: the same points to rounding.
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_NEAR(points.x[i], relaxed.x[i], 2e-16);
        EXPECT_NEAR(points.y[i], relaxed.y[i], 2e-16);
        EXPECT_NEAR(points.z[i], relaxed.z[i], 2e-16);
    }
    expectResultOfPoints(points, result, engine);
}

// The main program's polar start at N = 3: two points at the south pole,
// 1.2e-16 apart as unit vectors. The first line search gains a lot and then
// fails; the relaxation goes on from its best point to the minimum, the
// equilateral triangle on a great circle.
TEST(Relaxation, ALineSearchThatFailsFarFromAMinimumIsNotTheEnd) {
    const double pi = 3.141592653589793;
    const std::vector<double> angles = {0, -pi / 2, pi, pi / 2, 0, 3 * pi / 2};
    UnitVectors points = fromAngles(angles);
    PairEngine engine(metric("L"));
    EngineObjective objective(engine);
    const RelaxResult result = relax(points, objective, RelaxOptions{});
    EXPECT_NEAR(result.energy, -3 * std::log(1.5), 1e-12);
    EXPECT_EQ(result.stop, RelaxStop::GradientSmall);
    expectResultOfPoints(points, result, engine);
}

// At s = 100 from uniform starts one close pair holds most of the energy:
// some relaxations end where L-BFGS can make no step, the gradient still
// thousands of times the energy's scale. That is said, not passed off as a
// minimum; a relaxation that ends at the floor (--gtol 0) says it reached
// rounding level.
TEST(Relaxation, ALineSearchThatFailsFarFromAMinimumSaysSo) {
    const struct {
        const char* metric;
        std::size_t points;
        std::uint64_t seed;
        double gtol;
        RelaxStop stop;
    } rows[] = {
        {"s=100", 100, 1, -1, RelaxStop::LineSearchFailed},
        {"s=120", 20, 1, -1, RelaxStop::LineSearchFailed},
        {"s=100", 20, 1, -1, RelaxStop::NoProgress},
        {"C", 50, 1, 0, RelaxStop::NoProgress},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.metric) + " N=" + std::to_string(row.points));
        PairEngine engine(metric(row.metric));
        EngineObjective objective(engine);
        UnitVectors points = UniformSpherePoints(row.seed).draw(row.points);
        RelaxOptions options;
        if (row.gtol >= 0) options.gradientTolerance = row.gtol, options.relativeGradientTolerance = 0;
        const RelaxResult result = relax(points, objective, options);
        EXPECT_EQ(result.stop, row.stop) << stopReason(result.stop) << ", gradient " << result.gradientNorm;
        expectResultOfPoints(points, result, engine);
    }
}

// Energies near underflow: libLBFGS's line search ends with a status named
// for invalid parameters, which is one more way of making no progress.
TEST(Relaxation, EndsWithAStopWhereTheEnergyNearlyUnderflows) {
    PairEngine engine(metric("s=613"));
    EngineObjective objective(engine);
    UnitVectors points = UniformSpherePoints(1).draw(6);
    const double start = engine.energy(points);
    RelaxResult result;
    EXPECT_NO_THROW(result = relax(points, objective, RelaxOptions{}));
    EXPECT_LE(result.energy, start);
    expectResultOfPoints(points, result, engine);
}

// 6 points in s=993 from seed 1: the energy falls from 1e262 to 7.7e44 in
// the first iteration, and the gradient times the start's scale, as libLBFGS
// sees it, has squares that underflow. A gradient of 1e48 is not below the
// tolerance: the relaxation goes on to the minimum's neighbourhood.
TEST(Relaxation, AStopForASmallGradientHasASmallGradient) {
    for (const char* word : {"s=993", "s=613"}) {
        SCOPED_TRACE(word);
        PairEngine engine(metric(word));
        EngineObjective objective(engine);
        UnitVectors points = UniformSpherePoints(1).draw(6);
        const RelaxOptions options;
        const RelaxResult result = relax(points, objective, options);
        EXPECT_TRUE(std::isfinite(result.gradientNorm));
        if (result.stop == RelaxStop::GradientSmall) {
            EXPECT_LT(result.gradientNorm, gradientToleranceAt(options, result.energy, points.size()));
        }
        expectResultOfPoints(points, result, engine);
    }
}

// The same starts fall by hundreds of orders of magnitude; a fresh run of
// libLBFGS in the start's scale could make no step from 5e27 (s=613), whose
// slopes' products underflow there. In a scale of their own both runs go on
// to the minimum, the octahedron (2^-s/2 times 12 pairs at d2 = 2, 3 at 4).
TEST(Relaxation, GoesOnWhereTheEnergyFellFarBelowTheStart) {
    for (const double s : {613.0, 993.0}) {
        PairEngine engine(metric(("s=" + std::to_string(s)).c_str()));
        EngineObjective objective(engine);
        UnitVectors points = UniformSpherePoints(1).draw(6);
        const double octahedron = 12 * std::pow(2.0, -s / 2) + 3 * std::pow(4.0, -s / 2);
        EXPECT_NEAR(relax(points, objective, RelaxOptions{}).energy, octahedron, 1e-6 * octahedron) << s;
    }
}

TEST(Relaxation, TheSameRunGivesTheSameBits) {
    PairEngine engine(metric("s=1.5"));
    EngineObjective objective(engine);
    UnitVectors first = UniformSpherePoints(11).draw(40);
    UnitVectors second = first;
    const RelaxResult a = relax(first, objective, RelaxOptions{});
    const RelaxResult b = relax(second, objective, RelaxOptions{});
    expectSameRelaxation(a, first, b, second);
}

TEST(Relaxation, AFailingEvaluationReachesTheCaller) {
    PairEngine engine(metric("G"));
    for (const int failAt : {1, 5}) {
        CountingObjective objective(engine);
        objective.failAtCall = failAt;
        UnitVectors points = UniformSpherePoints(2).draw(20);
        EXPECT_THROW(relax(points, objective, RelaxOptions{}), std::runtime_error) << failAt;
    }
}

// --- The neighbour graph's preconditioner ---------------------------------

RelaxOptions preconditioned() {
    RelaxOptions options;
    options.preconditioner = Preconditioner::NeighbourGraph;
    return options;
}

TEST(PreconditionedRelaxation, ReachesClosedFormMinimaFromRandomStarts) {
    for (const ClosedForm& c : kClosedForms) {
        for (const std::uint64_t seed : {1, 2}) {
            SCOPED_TRACE(std::string(c.metric) + " N=" + std::to_string(c.points) + " seed " + std::to_string(seed));
            PairEngine engine(metric(c.metric));
            EngineObjective objective(engine);
            UnitVectors points = UniformSpherePoints(seed).draw(c.points);
            const RelaxResult result = relax(points, objective, preconditioned());
            EXPECT_NEAR(result.energy, c.energy, c.tolerance * std::abs(c.energy));
            EXPECT_TRUE(result.stop == RelaxStop::GradientSmall || result.stop == RelaxStop::NoProgress)
                << stopReason(result.stop);
            expectResultOfPoints(points, result, engine);
        }
    }
}

// Where a set is nearly crystalline its Hessian spreads from the long
// elastic waves to the neighbour scale, and the plain relaxation needs the
// more evaluations the more points there are; the preconditioned one far
// fewer. Counted, with a margin.
TEST(PreconditionedRelaxation, TakesFewerEvaluationsOnALargeSet) {
    constexpr std::size_t kPoints = 2500;
    PairEngine engine(metric("C"));
    EngineObjective objective(engine);
    RelaxOptions plainOptions;
    plainOptions.preconditioner = Preconditioner::None;
    UnitVectors plain = sphericalFibonacciPoints(kPoints), withGraph = plain;
    const RelaxResult a = relax(plain, objective, plainOptions);
    const RelaxResult b = relax(withGraph, objective, preconditioned());
    EXPECT_EQ(a.stop, RelaxStop::GradientSmall);
    EXPECT_EQ(b.stop, RelaxStop::GradientSmall);
    EXPECT_LT(5 * b.evaluations, 4 * a.evaluations) << b.evaluations << " against " << a.evaluations;
    expectResultOfPoints(withGraph, b, engine);
}

TEST(PreconditionedRelaxation, GivesTheSameBitsOnEveryThreadCount) {
    UnitVectors first = sphericalFibonacciPoints(1500);
    UnitVectors second = first;
    RelaxOptions options = preconditioned();
    options.maxIterations = 40;
    PairEngine one(metric("C"), 1), several(metric("C"), 4);
    EngineObjective onOne(one), onSeveral(several);
    const RelaxResult a = relax(first, onOne, options);
    // Held, so that a busy machine cannot quietly run it on one thread.
    const threads::FixedThreads fixed(4);
    const RelaxResult b = relax(second, onSeveral, options);
    expectSameRelaxation(a, first, b, second);
    EXPECT_EQ(a.neighbourGraphs, b.neighbourGraphs);
    // From the Fibonacci start the points move far enough to ask for a new
    // graph at nearly every iteration; one in five at most is made.
    EXPECT_GT(a.neighbourGraphs, 2);
    EXPECT_LE(a.neighbourGraphs, 1 + options.maxIterations / 5);
}

// Above 20000 points the tessellation's edges are found region by region:
// the same edges as the whole hull's (uniformly random points, and the
// Fibonacci spiral with its nearly cocircular quadrilaterals), on every
// thread count; and with regions as small as 300 points, where each
// region's hull is made of the points of the few regions around it.
TEST(DelaunayEdges, RegionByRegionAreTheWholeHullsEdges) {
    for (const UnitVectors& points : {UniformSpherePoints(3).draw(30000), sphericalFibonacciPoints(30000)}) {
        const SphericalDelaunay whole = *sphericalDelaunay(points).tessellation;
        std::vector<std::pair<int, int>> expected;
        for (std::size_t i = 0; i < whole.neighbours.size(); ++i)
            for (int j : whole.neighbours[i])
                if (static_cast<int>(i) < j) expected.emplace_back(static_cast<int>(i), j);
        std::sort(expected.begin(), expected.end());
        for (const int threads : {1, 4}) {
            const threads::FixedThreads fixed(threads);
            const auto edges = delaunayEdges(points);
            ASSERT_TRUE(edges.has_value());
            EXPECT_EQ(*edges, expected) << threads << " threads";
        }
        const auto small = delaunayEdgesByRegions(points, 300);  // 96 regions
        ASSERT_TRUE(small.has_value());
        EXPECT_EQ(*small, expected) << "regions of 300 points";
    }
}

// Whatever ends it (the monitor, the objective, the iteration limit), the
// counts are those of the evaluations made and the best point comes back.
TEST(PreconditionedRelaxation, StopsWithItsReasonAndItsBestPoint) {
    const struct {
        const char* what;
        int monitorStopsAfter, objectiveStopsAt, iterationLimit;
        RelaxStop stop;
        int iterations;
    } rows[] = {
        {"monitor", 4, 0, 100000, RelaxStop::Interrupted, 4},
        {"objective", 0, 9, 100000, RelaxStop::Interrupted, -1},
        {"no iterations", 0, 0, 0, RelaxStop::IterationLimit, 0},
        {"limit 6", 0, 0, 6, RelaxStop::IterationLimit, 6},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PairEngine engine(metric("C"));
        CountingObjective objective(engine);
        objective.stopAtCall = row.objectiveStopsAt;
        UnitVectors points = UniformSpherePoints(5).draw(200);
        const double start = engine.energy(points);
        StoppingMonitor monitor(row.monitorStopsAfter > 0 ? row.monitorStopsAfter : 1 << 30);
        RelaxOptions options = preconditioned();
        options.maxIterations = row.iterationLimit;
        const RelaxResult result = relax(points, objective, options, &monitor);
        EXPECT_EQ(result.stop, row.stop);
        if (row.iterations >= 0) {
            EXPECT_EQ(result.iterations, row.iterations);
        }
        if (row.objectiveStopsAt > 0) {
            EXPECT_EQ(objective.calls, row.objectiveStopsAt);
        }
        EXPECT_EQ(result.evaluations, objective.calls);
        EXPECT_EQ(result.neighbourGraphs > 0, row.iterationLimit > 0);
        if (row.iterationLimit > 0) {
            EXPECT_LT(result.energy, start);
        }
        EXPECT_LE(result.energy, monitor.lowest);
        expectResultOfPoints(points, result, engine);
    }
}

TEST(UniformSpherePoints, AreUnitVectorsAndTheSameForTheSameSeed) {
    const UnitVectors a = UniformSpherePoints(42).draw(1000);
    const UnitVectors b = UniformSpherePoints(42).draw(1000);
    const UnitVectors c = UniformSpherePoints(43).draw(1000);
    EXPECT_EQ(a.x, b.x);
    EXPECT_NE(a.x, c.x);
    double mean[3] = {0, 0, 0};
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(std::hypot(a.x[i], a.y[i], a.z[i]), 1.0, 4e-16);
        mean[0] += a.x[i], mean[1] += a.y[i], mean[2] += a.z[i];
    }
    // Uniform: each mean within about four standard deviations (1/sqrt(3N)).
    for (const double m : mean) EXPECT_LT(std::abs(m / 1000), 0.075);
}

}  // namespace
}  // namespace vorlanix
