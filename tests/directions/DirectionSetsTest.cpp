// Antipodal direction sets: the energy of {+d, -d}, its gradient, the
// closed-form minima, and splitting, ordering and polarity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "cartesian/antipodal.h"
#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"
#include "common/runError.h"
#include "directions/directionSets.h"
#include "directions/ordering.h"
#include "directions/polarity.h"
#include "directions/splitting.h"
#include "threads/threadRule.h"

using namespace vorlanix;

namespace {

PairMetric metric(const char* word) { return *PairMetric::parse(word); }

const char* const kMetrics[] = {"L", "H", "G", "C", "s=3"};

UnitVectors vectors(std::initializer_list<std::array<double, 3>> rows) {
    UnitVectors u(rows.size());
    std::size_t i = 0;
    for (const auto& r : rows) {
        u.x[i] = r[0];
        u.y[i] = r[1];
        u.z[i] = r[2];
        ++i;
    }
    normalise(u);
    return u;
}

// The energy of pairs at the given squared chords, with their counts.
double energyOfChords(const PairMetric& m, std::initializer_list<std::pair<double, int>> chords) {
    double e = 0;
    for (const auto& [d2, count] : chords) e += count * m.pairEnergy(d2);
    return e;
}

}  // namespace

TEST(Antipodal, ClosedFormMinimaForEveryMetric) {
    // 3 directions: the octahedron's axes, 6 points with 12 pairs at d2 = 2
    // and 3 at 4. 6 directions: half the icosahedron, 12 points with 30
    // pairs at 2 - 2/sqrt5, 30 at 2 + 2/sqrt5 and 6 at 4. Each is the minimum
    // of its 2N points without the constraint, which is antipodal.
    const double r5 = 2 / std::sqrt(5.0);
    for (const char* word : kMetrics) {
        const PairMetric m = metric(word);
        DirectionSettings settings;
        settings.metric = m;
        const RelaxedDirections three = relaxedDirections(3, 4, settings);
        EXPECT_NEAR(three.energy, energyOfChords(m, {{2, 12}, {4, 3}}), 1e-9) << word;
        EXPECT_NEAR(nearestAxisAngle(three.directions), std::numbers::pi / 2, 1e-6) << word;
        const RelaxedDirections six = relaxedDirections(6, 4, settings);
        EXPECT_NEAR(six.energy, energyOfChords(m, {{2 - r5, 30}, {2 + r5, 30}, {4, 6}}), 1e-9)
            << word;
        EXPECT_NEAR(nearestAxisAngle(six.directions), std::atan(2.0), 1e-6) << word;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_GT(six.directions.z[i], 0) << word;
    }
}

TEST(Antipodal, TheTwoEnergyConventions) {
    // Half the icosahedron for C: the 12 points' energy, and the pair sum
    // over i < j of both terms, which leaves out the six pairs at distance 2.
    DirectionSettings settings;
    const RelaxedDirections six = relaxedDirections(6, 4, settings);
    EXPECT_NEAR(six.energy, 49.165253058, 1e-9);
    EXPECT_NEAR(pairSumForm(six.energy, 6, settings.metric), 23.082626529, 1e-9);
}

TEST(Antipodal, GradientIsTheDerivativeOfTheEnergyAndTheSameForEveryThreadCount) {
    for (const char* word : kMetrics) {
        const PairMetric m = metric(word);
        const UnitVectors d = UniformSpherePoints(7).draw(40);
        PairEngine engine(m, 1);
        AntipodalObjective objective(engine);
        UnitVectors gradient;
        const double energy = objective.energyAndGradient(d, gradient);
        EXPECT_EQ(energy, antipodalEnergy(d, engine));
        // Direction 5 moved along its tangential gradient: a central
        // difference of the slope, which is minus the gradient's length.
        const double length = std::hypot(gradient.x[5], gradient.y[5], gradient.z[5]);
        const double h = 1e-6;
        auto moved = [&](double step) {
            UnitVectors e = d;
            e.x[5] -= step * gradient.x[5] / length;
            e.y[5] -= step * gradient.y[5] / length;
            e.z[5] -= step * gradient.z[5] / length;
            normalise(e);
            return antipodalEnergy(e, engine);
        };
        EXPECT_NEAR((moved(h) - moved(-h)) / (2 * h), -length, 1e-6 * length) << word;

        PairEngine wide(m, 4);
        AntipodalObjective wideObjective(wide);
        UnitVectors wideGradient;
        EXPECT_EQ(wideObjective.energyAndGradient(d, wideGradient), energy) << word;
        EXPECT_EQ(wideGradient.x, gradient.x) << word;
        EXPECT_EQ(wideGradient.z, gradient.z) << word;
    }
}

TEST(Antipodal, UpperHemisphereConvention) {
    struct Case {
        std::array<double, 3> in, out;
    };
    const Case cases[] = {
        {{0.6, 0, -0.8}, {-0.6, 0, 0.8}}, {{0.6, 0, 0.8}, {0.6, 0, 0.8}},
        {{0.6, -0.8, 0}, {-0.6, 0.8, 0}}, {{-1, 0, 0}, {1, 0, 0}},
        {{0, 0, -1}, {0, 0, 1}},          {{0, 1, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        UnitVectors d = vectors({c.in});
        toUpperHemisphere(d);
        EXPECT_EQ(d.x[0], c.out[0]);
        EXPECT_EQ(d.y[0], c.out[1]);
        EXPECT_EQ(d.z[0], c.out[2]);
    }
}

TEST(Split, PartsAndUnionNearUniformAndTheSameForEveryThreadCount) {
    SplitSettings split;
    split.sizes = {6, 6};
    split.starts = 4;
    const SplitResult one = splitDirections(split);
    EXPECT_EQ(one.directions.size(), 12u);
    for (const SetEnergy& part : one.parts) EXPECT_LT(part.ratio(), 1.02);
    EXPECT_LT(one.whole.ratio(), 1.01);
    EXPECT_GE(one.whole.ratio(), 1 - 1e-9);
    // The objective is the weighted sum that the parts' energies give.
    EXPECT_NEAR(one.objective, one.parts[0].energy + one.parts[1].energy + one.whole.energy,
                1e-9 * one.objective);

    // Three threads whatever the machine's load.
    const threads::FixedThreads fixed(3);
    const SplitResult three = splitDirections(split);
    EXPECT_EQ(three.directions.x, one.directions.x);
    EXPECT_EQ(three.objective, one.objective);
}

TEST(Split, WeightsMoveTheBalance) {
    // Only the parts count: each of 3 directions is the octahedron's axes.
    SplitSettings split;
    split.sizes = {3, 3};
    split.weights = {1, 1, 0};
    split.starts = 2;
    const SplitResult result = splitDirections(split);
    for (const SetEnergy& part : result.parts) EXPECT_NEAR(part.ratio(), 1, 1e-9);
}

TEST(Split, SettingsThatDefineNoSplitAreRefused) {
    struct Case {
        std::vector<std::size_t> sizes;
        std::vector<double> weights;
        const char* message;
    };
    const Case cases[] = {
        {{5}, {}, "a split needs at least two parts"},
        {{5, 0}, {}, "every part needs at least one direction"},
        {{5, 5}, {1, 1}, "a split into 2 parts needs 3 weights, one per part and then the union's, not 2"},
        {{5, 5}, {1, -1, 1}, "a weight must be a finite number >= 0"},
        {{5, 5}, {1, NAN, 1}, "a weight must be a finite number >= 0"},
        {{5, 5}, {1, 0, 0}, "with the union's weight 0 every part needs a weight above 0, or its directions are free"},
    };
    for (const Case& c : cases) {
        SplitSettings split;
        split.sizes = c.sizes;
        split.weights = c.weights;
        try {
            checkSplitSettings(split);
            ADD_FAILURE() << c.message;
        } catch (const RunError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(Order, DistinctAxesComeFirst) {
    // Three axes, each with a near copy: any good order takes the three
    // axes first, and its third prefix is the octahedron's.
    const UnitVectors d = vectors({{1, 0, 0}, {1, 0.05, 0}, {0, 1, 0}, {0, 1, 0.05},
                                   {0, 0, 1}, {0.05, 0, 1}});
    OrderSettings settings;
    const OrderResult result = orderForPrefixes(d, settings);
    std::vector<std::size_t> sorted = result.order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    std::vector<std::size_t> axes(result.order.begin(), result.order.begin() + 3);
    for (std::size_t i : axes) EXPECT_EQ(i % 2, 0u);
    EXPECT_NEAR(result.prefixes[2].ratio(), 1, 1e-9);
    EXPECT_EQ(result.prefixes[0].ratio(), 1);
    // The greedy sums agree with the engine's energies of the prefixes.
    const GreedyOrder greedy = greedyOrder(d, settings.directions.metric, result.order[0]);
    for (std::size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(2 * greedy.prefixPairSums[k] + (k + 1) * 0.5, result.prefixes[k].energy,
                    1e-12 * result.prefixes[k].energy);
}

TEST(Polarity, FlipChangesAreEnergyDifferencesAndTheDescentEndsInALocalMinimum) {
    const PairMetric m = metric("C");
    UnitVectors d = UniformSpherePoints(3).draw(30);
    PairEngine engine(m, 1);
    const std::vector<double> changes = flipChanges(d, m);
    const double energy = engine.energy(d);
    for (std::size_t i : {0u, 7u, 29u}) {
        UnitVectors flipped = d;
        flipped.x[i] = -flipped.x[i];
        flipped.y[i] = -flipped.y[i];
        flipped.z[i] = -flipped.z[i];
        EXPECT_NEAR(engine.energy(flipped) - energy, changes[i], 1e-10 * energy);
    }
    EXPECT_GT(descendByFlips(d, m), 0);
    for (double change : flipChanges(d, m)) EXPECT_GE(change, 0);
    EXPECT_LT(engine.energy(d), energy);

    PolaritySettings settings;
    settings.trials = 200;
    const PolarityResult result = choosePolarity(UniformSpherePoints(3).draw(30), settings);
    EXPECT_LE(result.energy, result.bestRandom);
    EXPECT_LE(result.bestRandom, result.medianRandom);
}
