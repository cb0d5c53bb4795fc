// The evaluation spread over ranks against the single-process engine: the
// same energy and gradient bits for every rank count, with every rank on a
// thread count of its own.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>

#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"
#include "cartesian/relaxation.h"
#include "mpi/distributedEvaluation.h"
#include "mpi/ranks.h"
#include "tests/mpi/sameOnEveryRank.h"

namespace vorlanix {
namespace {

// The same points on every rank: the project's generator gives the same
// bits everywhere.
UnitVectors randomPoints(std::size_t count, std::uint64_t seed) {
    return UniformSpherePoints(seed).draw(count);
}

::testing::AssertionResult sameBits(const AlignedDoubles& expected, const AlignedDoubles& actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (std::bit_cast<std::uint64_t>(expected[i]) != std::bit_cast<std::uint64_t>(actual[i]))
            return ::testing::AssertionFailure() << "entry " << i << ": " << expected[i] << " vs "
                                                 << actual[i];
    return ::testing::AssertionSuccess();
}

PairMetric metricOf(const char* word) { return *PairMetric::parse(word); }

TEST(DistributedEvaluation, GivesTheBitsOfOneProcess) {
    const Ranks ranks;
    // Point counts: one point (no pairs), fewer tiles than ranks, a part
    // cut short, and several tiles per rank.
    const std::size_t counts[] = {1, 2, 33, 97, 1000, 1030};
    const char* metrics[] = {"L", "H", "G", "C", "s=1.5"};
    // A thread count of each rank's own: the result depends on neither.
    const int threads = 1 + ranks.rank() % 3;
    for (const char* word : metrics)
        for (std::size_t count : counts) {
            SCOPED_TRACE(std::string(word) + ", " + std::to_string(count) + " points");
            const UnitVectors points = randomPoints(count, 17 + count);
            PairEngine single(metricOf(word), 2);
            UnitVectors expected;
            const double expectedEnergy = single.energyAndGradient(points, expected);

            PairEngine local(metricOf(word), threads);
            DistributedEvaluation distributed(local, ranks, count);
            UnitVectors gradient;
            // Twice: the second evaluation reuses the buffers of the first.
            for (int round = 0; round < 2; ++round) {
                const double energy = distributed.energyAndGradient(points, gradient);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(expectedEnergy),
                          std::bit_cast<std::uint64_t>(energy))
                    << expectedEnergy << " vs " << energy;
                EXPECT_TRUE(sameBits(expected.x, gradient.x));
                EXPECT_TRUE(sameBits(expected.y, gradient.y));
                EXPECT_TRUE(sameBits(expected.z, gradient.z));
            }
        }
}

TEST(DistributedEvaluation, SharesAllTilesOutOnce) {
    const Ranks ranks;
    for (std::size_t count : {1, 33, 1000, 4097}) {
        PairEngine engine(metricOf("H"), 1);
        DistributedEvaluation distributed(engine, ranks, count);
        // Gathered on every rank: the ranges of all ranks, in rank order.
        std::vector<double> mine = {double(distributed.firstTile()),
                                    double(distributed.endTile())};
        std::vector<int> sizes(static_cast<std::size_t>(ranks.size()), 2);
        std::vector<double> all(2 * sizes.size());
        ranks.allGather(mine, sizes, all);
        std::size_t next = 0;
        for (std::size_t r = 0; r < sizes.size(); ++r) {
            EXPECT_EQ(all[2 * r], double(next)) << "rank " << r << ", " << count << " points";
            next = static_cast<std::size_t>(all[2 * r + 1]);
        }
        EXPECT_EQ(next, PairEngine::Tiling(count).tiles()) << count << " points";
    }
}

TEST(DistributedEvaluation, EveryRankLearnsOfAStopAtTheSameEvaluation) {
    const Ranks ranks;
    const UnitVectors points = randomPoints(100, 5);
    PairEngine engine(metricOf("C"), 1);
    DistributedEvaluation distributed(engine, ranks, points.size());
    UnitVectors gradient;
    distributed.energyAndGradient(points, gradient);
    EXPECT_FALSE(distributed.stopAgreed());
    // Only the last rank asks; all know after the next evaluation, and keep
    // knowing.
    const bool last = ranks.rank() == ranks.size() - 1;
    distributed.setLocalStop([last] { return last; });
    EXPECT_FALSE(distributed.stopAgreed());
    distributed.energyAndGradient(points, gradient);
    EXPECT_TRUE(distributed.stopAgreed());
    distributed.setLocalStop([] { return false; });
    distributed.energyAndGradient(points, gradient);
    EXPECT_TRUE(distributed.stopAgreed());
}

::testing::AssertionResult samePoints(const UnitVectors& expected, const UnitVectors& actual) {
    for (const auto& [e, a] : {std::pair{&expected.x, &actual.x}, std::pair{&expected.y, &actual.y},
                               std::pair{&expected.z, &actual.z}}) {
        ::testing::AssertionResult same = sameBits(*e, *a);
        if (!same) return same;
    }
    return ::testing::AssertionSuccess();
}

// The whole trajectory is the same: the same points, energy, counts and stop.
TEST(DistributedEvaluation, RelaxesToTheBitsOfOneProcess) {
    const Ranks ranks;
    for (const char* word : {"C", "L"}) {
        SCOPED_TRACE(word);
        const UnitVectors start = randomPoints(150, 11);
        RelaxOptions options;
        options.maxIterations = 300;

        UnitVectors expected = start;
        PairEngine single(metricOf(word), 2);
        EngineObjective alone(single);
        const RelaxResult one = relax(expected, alone, options);

        UnitVectors points = start;
        PairEngine local(metricOf(word), 1 + ranks.rank() % 2);
        DistributedEvaluation distributed(local, ranks, points.size());
        const RelaxResult spread = relax(points, distributed, options);

        EXPECT_TRUE(samePoints(expected, points));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(one.energy), std::bit_cast<std::uint64_t>(spread.energy));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(one.gradientNorm),
                  std::bit_cast<std::uint64_t>(spread.gradientNorm));
        EXPECT_EQ(one.iterations, spread.iterations);
        EXPECT_EQ(one.evaluations, spread.evaluations);
        EXPECT_EQ(one.stop, spread.stop);
        EXPECT_GT(one.iterations, 10);
    }
}

// A stop asked by one rank ends the relaxation on every rank at the same
// evaluation, inside its iteration, at the best point so far.
TEST(DistributedEvaluation, AStopOnOneRankEndsTheRelaxationOnAll) {
    const Ranks ranks;
    UnitVectors points = randomPoints(200, 3);
    PairEngine engine(metricOf("C"), 1);
    DistributedEvaluation distributed(engine, ranks, points.size());
    int evaluations = 0;
    const bool asks = ranks.rank() == ranks.size() - 1;
    distributed.setLocalStop([&] { return asks && ++evaluations >= 25; });
    RelaxOptions options;
    const RelaxResult result = relax(points, distributed, options);
    EXPECT_EQ(result.stop, RelaxStop::Interrupted);
    // The stop went out with the 25th evaluation (the start's included), and
    // none followed it.
    EXPECT_EQ(result.evaluations, 25);

    // Every rank ends with the same points.
    expectSameBitsOnEveryRank(ranks, {points.x[7], points.y[7], result.energy});
}

}  // namespace
}  // namespace vorlanix
