// The far field's evaluation shared out over ranks against the
// single-process engine: the same energy and gradient bits for every rank
// count, with every rank on a thread count of its own.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cartesian/farField.h"
#include "cartesian/randomPoints.h"
#include "cartesian/relaxation.h"
#include "mpi/distributedFarField.h"
#include "mpi/ranks.h"
#include "tests/mpi/sameOnEveryRank.h"

namespace vorlanix {
namespace {

::testing::AssertionResult sameBits(const UnitVectors& expected, const UnitVectors& actual) {
    if (expected.size() != actual.size())
        return ::testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    for (const auto& [e, a] : {std::pair{&expected.x, &actual.x}, std::pair{&expected.y, &actual.y},
                               std::pair{&expected.z, &actual.z}})
        for (std::size_t i = 0; i < e->size(); ++i)
            if (std::bit_cast<std::uint64_t>((*e)[i]) != std::bit_cast<std::uint64_t>((*a)[i]))
                return ::testing::AssertionFailure() << "entry " << i << ": " << (*e)[i] << " vs " << (*a)[i];
    return ::testing::AssertionSuccess();
}

// The points turned a little about the z axis: near enough for the engine
// to keep its tree.
UnitVectors turned(const UnitVectors& points, double angle) {
    UnitVectors moved = points;
    const double c = std::cos(angle), s = std::sin(angle);
    for (std::size_t i = 0; i < points.size(); ++i)
        moved.x[i] = c * points.x[i] - s * points.y[i], moved.y[i] = s * points.x[i] + c * points.y[i];
    return moved;
}

// 515 points: a level splits only some of its boxes, and leaves stand among
// the first levels; 6000: the subtrees below them, each of its own part.
// Two evaluations: a new tree, then the kept one.
TEST(DistributedFarField, GivesTheBitsOfOneProcess) {
    const Ranks ranks;
    const int threads = 1 + ranks.rank() % 3;
    for (const char* word : {"C", "L"})
        for (std::size_t count : {515, 6000}) {
            SCOPED_TRACE(std::string(word) + ", " + std::to_string(count) + " points");
            const PairMetric metric = *PairMetric::parse(word);
            FarFieldEngine single(metric, {}, 2), local(metric, {}, threads);
            DistributedFarField distributed(ranks);
            distributed.shareOut(local);
            const UnitVectors start = UniformSpherePoints(23).draw(count);
            for (const UnitVectors& points : {start, turned(start, 1e-4)}) {
                UnitVectors expected, gradient;
                const double energy = single.energyAndGradient(points, expected);
                EXPECT_EQ(std::bit_cast<std::uint64_t>(local.energyAndGradient(points, gradient)),
                          std::bit_cast<std::uint64_t>(energy));
                EXPECT_TRUE(sameBits(expected, gradient));
                EXPECT_EQ(std::bit_cast<std::uint64_t>(local.gradientFloor()),
                          std::bit_cast<std::uint64_t>(single.gradientFloor()));
            }
            EXPECT_FALSE(local.lastProfile().newTree);
            if (ranks.size() > 1) {
                EXPECT_GT(distributed.lastPointsReceived(), 0u);
            }
        }
}

// A stop asked by one rank ends a relaxation on the shared far field on
// every rank at the same evaluation, inside its iteration.
TEST(DistributedFarField, AStopOnOneRankEndsTheRelaxationOnAll) {
    const Ranks ranks;
    UnitVectors points = UniformSpherePoints(3).draw(800);
    FarFieldEngine engine(*PairMetric::parse("C"), {}, 1);
    DistributedFarField distributed(ranks);
    distributed.shareOut(engine);
    int evaluations = 0;
    const bool asks = ranks.rank() == ranks.size() - 1;
    distributed.setLocalStop([&] { return asks && ++evaluations >= 12; });
    EngineObjective objective(engine);
    const RelaxResult result = relax(points, objective, RelaxOptions{});
    EXPECT_EQ(result.stop, RelaxStop::Interrupted);
    EXPECT_EQ(result.evaluations, 12);
    EXPECT_TRUE(distributed.stopAgreed());

    // Every rank ends with the same points.
    expectSameBitsOnEveryRank(ranks, {points.x[7], points.y[7], result.energy});
}

}  // namespace
}  // namespace vorlanix
