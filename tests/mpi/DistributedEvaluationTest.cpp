// The evaluation spread over ranks against the single-process engine: the
// same energy and gradient bits for every rank count, with every rank on a
// thread count of its own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>

#include "cartesian/pairEngine.h"
#include "mpi/distributedEvaluation.h"
#include "mpi/ranks.h"

namespace vorlanix {
namespace {

// The same points on every rank: a generator of the standard library, whose
// sequence the standard fixes, and the same arithmetic.
UnitVectors randomPoints(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::uniform_real_distribution<double> uniform(-1, 1);
    UnitVectors points(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double z = uniform(generator);
        const double longitude = std::numbers::pi * uniform(generator);
        const double r = std::sqrt(1 - z * z);
        points.x[i] = r * std::cos(longitude);
        points.y[i] = r * std::sin(longitude);
        points.z[i] = z;
    }
    return points;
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
    // Point counts: one point (no pairs), fewer blocks than ranks, a block
    // cut short, and several blocks per rank.
    const std::size_t counts[] = {1, 2, 33, 97, 1000};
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

TEST(DistributedEvaluation, SharesAllBlocksOutOnce) {
    const Ranks ranks;
    for (std::size_t count : {1, 33, 1000, 4097}) {
        PairEngine engine(metricOf("H"), 1);
        DistributedEvaluation distributed(engine, ranks, count);
        // Gathered on every rank: the ranges of all ranks, in rank order.
        std::vector<double> mine = {double(distributed.firstBlock()),
                                    double(distributed.endBlock())};
        std::vector<int> sizes(static_cast<std::size_t>(ranks.size()), 2);
        std::vector<double> all(2 * sizes.size());
        ranks.allGather(mine, sizes, all);
        std::size_t next = 0;
        for (std::size_t r = 0; r < sizes.size(); ++r) {
            EXPECT_EQ(all[2 * r], double(next)) << "rank " << r << ", " << count << " points";
            next = static_cast<std::size_t>(all[2 * r + 1]);
        }
        EXPECT_EQ(next, PairEngine::blockCount(count)) << count << " points";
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
    distributed.setLocalStop(ranks.rank() == ranks.size() - 1);
    EXPECT_FALSE(distributed.stopAgreed());
    distributed.energyAndGradient(points, gradient);
    EXPECT_TRUE(distributed.stopAgreed());
    distributed.setLocalStop(false);
    distributed.energyAndGradient(points, gradient);
    EXPECT_TRUE(distributed.stopAgreed());
}

}  // namespace
}  // namespace vorlanix
