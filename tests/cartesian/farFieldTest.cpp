// The far-field evaluation against the engine's reference sums, and its bits
// over thread counts and vector paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "cartesian/farField.h"
#include "cartesian/farFieldRelaxation.h"
#include "cartesian/fibonacciPoints.h"
#include "cartesian/pairEngine.h"
#include "cartesian/preciseReference.h"
#include "cartesian/randomPoints.h"
#include "threads/threadRule.h"

namespace vorlanix {
namespace {

double norm(const UnitVectors& g) {
    double sum = 0;
    for (std::size_t i = 0; i < g.size(); ++i) sum += g.x[i] * g.x[i] + g.y[i] * g.y[i] + g.z[i] * g.z[i];
    return std::sqrt(sum);
}

double distance(const UnitVectors& a, const UnitVectors& b) {
    UnitVectors d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        d.x[i] = a.x[i] - b.x[i], d.y[i] = a.y[i] - b.y[i], d.z[i] = a.z[i] - b.z[i];
    return norm(d);
}

bool sameBits(const UnitVectors& a, const UnitVectors& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.x[i] != b.x[i] || a.y[i] != b.y[i] || a.z[i] != b.z[i]) return false;
    return a.size() == b.size();
}

// The default settings, under which boxes of a few hundred points have nodes,
// so that at this size every way a source meets a target (nodes to nodes,
// points to nodes, nodes to points, points to points) and passing up and
// down over several levels are used. The bounds are the default accuracy's:
// 1e-10 of the energy and 1e-8 of the full gradient's norm.
TEST(FarField, MeetsItsBoundsAgainstTheReferenceSums) {
    const char* metrics[] = {"C", "s=1.5", "H", "L", "G"};
    const UnitVectors points = UniformSpherePoints(5).draw(3000);
    for (const char* name : metrics) {
        const PairMetric metric = *PairMetric::parse(name);
        UnitVectors direct, far;
        const double exact = referenceEnergyAndFullGradient(points, metric, direct);
        const double energy = FarFieldEngine(metric).energyAndFullGradient(points, far);
        EXPECT_LT(std::abs(energy - exact) / std::abs(exact), 1e-10) << name;
        EXPECT_LT(distance(far, direct) / norm(direct), 1e-8) << name;
    }
}

// Where a level splits only some of its boxes (those of 129 points, not
// those of 128), leaves stand among the first levels' boxes (515 points) or
// above the subtrees the threads share (2060): their points take every
// pair's term all the same, and a leaf's own pairs are not met from one end.
TEST(FarField, MeetsItsBoundsWhereALevelSplitsOnlySomeBoxes) {
    const PairMetric metric = *PairMetric::parse("C");
    for (std::size_t count : {515, 2060}) {
        const UnitVectors points = UniformSpherePoints(5).draw(count);
        UnitVectors direct, far, other;
        const double exact = referenceEnergyAndFullGradient(points, metric, direct);
        const double energy = FarFieldEngine(metric, {}, 1).energyAndFullGradient(points, far);
        EXPECT_LT(std::abs(energy - exact) / std::abs(exact), 1e-10) << count;
        EXPECT_LT(distance(far, direct) / norm(direct), 1e-8) << count;
        EXPECT_EQ(FarFieldEngine(metric, {}, 4).energyAndFullGradient(points, other), energy) << count;
        EXPECT_TRUE(sameBits(far, other)) << count;
    }
}

TEST(FarField, TheSameBitsForEveryThreadCountAndVectorPath) {
    const UnitVectors points = sphericalFibonacciPoints(4000);
    FarFieldSettings settings;
    settings.leafSize = 32;
    for (const char* name : {"C", "L"}) {
        const PairMetric metric = *PairMetric::parse(name);
        UnitVectors first, other;
        const double energy =
            FarFieldEngine(metric, settings, 1, VectorPath::Baseline).energyAndGradient(points, first);
        for (VectorPath path : {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
            if (!vectorPathAvailable(path)) continue;
            for (int threads : {2, 5}) {
                // Held, so that a busy machine cannot quietly run it on one thread.
                const threads::FixedThreads fixed(threads);
                FarFieldEngine engine(metric, settings, threads, path);
                EXPECT_EQ(engine.energyAndGradient(points, other), energy) << name << threads;
                EXPECT_TRUE(sameBits(first, other)) << name << threads;
                EXPECT_EQ(engine.energy(points), energy) << name << threads;
            }
        }
    }
}

// Along a relaxation the points move a little between evaluations, and an
// engine keeps its tree, moving only its boxes' bounds, charts and nodes
// with the points: the energy's change still follows the direct sum's (in
// long double, for the change's sake), a sequence of evaluations gives the
// same bits on any thread count, and points far from the tree's get a new
// one, as a new engine makes.
TEST(FarField, KeepsItsTreeForPointsThatMovedLittle) {
    const PairMetric metric = *PairMetric::parse("C");
    const UnitVectors before = sphericalFibonacciPoints(6000);
    UnitVectors after = before;
    for (std::size_t i = 0; i < after.size(); ++i) {
        const double shift = 1e-4 * std::sin(7.0 * static_cast<double>(i));
        after.x[i] += shift * after.y[i], after.y[i] -= shift * after.x[i];
        const double length = std::sqrt(after.x[i] * after.x[i] + after.y[i] * after.y[i] + after.z[i] * after.z[i]);
        after.x[i] /= length, after.y[i] /= length, after.z[i] /= length;
    }
    const double change = static_cast<double>(preciseReference(after, metric).energy -
                                              preciseReference(before, metric).energy);
    FarFieldEngine kept(metric, {}, 1), other(metric, {}, 5);
    const double first = kept.energy(before);
    const double moved = kept.energy(after);
    // 5e-8 off, for a change of 0.34 in an energy of 1.8e7.
    EXPECT_LT(std::abs(moved - first - change), 1e-6 * std::abs(change));
    EXPECT_EQ(other.energy(before), first);
    EXPECT_EQ(other.energy(after), moved);
    const UnitVectors far = UniformSpherePoints(3).draw(6000);
    EXPECT_EQ(kept.energy(far), FarFieldEngine(metric).energy(far));
}

// A relaxation on the far field finished by the direct sum: it ends at the
// tolerance asked for, with the direct engine's energy of its points.
TEST(FarField, RelaxationFinishedByTheDirectSum) {
    const PairMetric metric = *PairMetric::parse("C");
    UnitVectors points = sphericalFibonacciPoints(600);
    FarFieldEngine far(metric);
    PairEngine direct(metric);
    EngineObjective objective(direct);
    const FarFieldRelaxResult relaxed = relaxOnFarField(points, far, &objective, RelaxOptions{});
    EXPECT_EQ(relaxed.result.stop, RelaxStop::GradientSmall) << relaxed.stop;
    EXPECT_EQ(relaxed.stop, "gradient below tolerance");
    EXPECT_GT(relaxed.directEvaluations, 0);
    EXPECT_GT(relaxed.floor, 0.0);
    EXPECT_EQ(relaxed.result.energy, direct.energy(points));
    EXPECT_NE(farFieldReportLine(far, relaxed).find(", then "), std::string::npos);
}

// A far field too coarse for the tolerance (degree 4) stops a relaxation on
// it far above the tolerance (0.04 against 0.0014 at 600 points); the
// relaxation raises the degree and goes on to the tolerance, which the
// direct sum's gradient at its points then meets too. The report says from
// which degree. A tolerance that no degree meets ends the raising at the
// highest degree, stopped by the far field there, rather than relaxing at
// that degree again and again.
TEST(FarField, RelaxationRaisesTheDegreeWhereItsErrorStopsIt) {
    const PairMetric metric = *PairMetric::parse("C");
    UnitVectors points = sphericalFibonacciPoints(600);
    FarFieldEngine far(metric, FarFieldSettings{.degree = 4}, 2);
    const FarFieldRelaxResult relaxed = relaxOnFarField(points, far, nullptr, RelaxOptions{});
    EXPECT_EQ(relaxed.stop, "gradient below tolerance");
    EXPECT_EQ(relaxed.startDegree, 4);
    EXPECT_GE(far.settings().degree, 4 + kDegreeStep);
    EXPECT_LT(relaxed.floor, gradientToleranceAt(RelaxOptions{}, relaxed.result.energy, points.size()));
    EXPECT_NE(farFieldReportLine(far, relaxed).find("(degree raised from 4)"), std::string::npos);
    UnitVectors gradient;
    const double energy = PairEngine(metric).energyAndGradient(points, gradient);
    EXPECT_LT(norm(gradient), gradientToleranceAt(RelaxOptions{}, energy, points.size()));

    const RelaxOptions unreachable{.relativeGradientTolerance = 1e-16};
    FarFieldEngine highest(metric, FarFieldSettings{.degree = kMostFarFieldDegree - kDegreeStep}, 2);
    const FarFieldRelaxResult capped = relaxOnFarField(points, highest, nullptr, unreachable);
    EXPECT_EQ(highest.settings().degree, kMostFarFieldDegree);
    EXPECT_TRUE(capped.stop == "gradient below the far field's floor" ||
                capped.stop == "no lower energy within the far field's error" ||
                capped.result.stop == RelaxStop::LineSearchFailed)
        << capped.stop;
}

// The report names the preconditioner, with its graphs, only where it took
// steps: not where no iteration was allowed.
TEST(FarField, ReportNamesThePreconditionerWhereItTookSteps) {
    const PairMetric metric = *PairMetric::parse("C");
    for (const int limit : {12, 0}) {
        UnitVectors points = sphericalFibonacciPoints(600);
        FarFieldEngine far(metric);
        const FarFieldRelaxResult cut = relaxOnFarField(points, far, nullptr, RelaxOptions{.maxIterations = limit});
        EXPECT_EQ(cut.result.stop, RelaxStop::IterationLimit);
        EXPECT_EQ(cut.result.neighbourGraphs > 0, limit > 0) << limit;
        const std::string line = farFieldReportLine(far, cut);
        EXPECT_EQ(line.find(", neighbour preconditioner (" + std::to_string(cut.result.neighbourGraphs) + " graph") !=
                      std::string::npos,
                  limit > 0)
            << line;
    }
}

TEST(FarField, FewPointsAndCoincidentOnes) {
    const PairMetric metric = *PairMetric::parse("C");
    UnitVectors gradient;
    EXPECT_EQ(FarFieldEngine(metric).energyAndGradient(UnitVectors(0), gradient), 0.0);
    EXPECT_EQ(FarFieldEngine(metric).energyAndGradient(sphericalFibonacciPoints(1), gradient), 0.0);
    // Every point in one place: no box can be split, and the energy is
    // infinite as the direct sum's.
    UnitVectors same(50);
    for (std::size_t i = 0; i < same.size(); ++i) same.x[i] = 0, same.y[i] = 0, same.z[i] = 1;
    EXPECT_TRUE(std::isinf(FarFieldEngine(metric).energy(same)));
}

}  // namespace
}  // namespace vorlanix
