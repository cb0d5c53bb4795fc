#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "threads/taskGraph.h"
#include "threads/team.h"

namespace vorlanix::threads {
namespace {

// A binary tree of pieces, each after its two children (as the far field's
// pass up), and a chain hung from the root (as groups of meetings that
// share a piece, after a box): every piece runs once, after all it waits
// for, on any thread count, and from inside the team (where the team's calls
// run one after another on the calling thread). The heaviest chain is a
// leaf's path to the root (seven boxes) and the whole chain after it.
TEST(TaskGraph, EveryPieceOnceAfterThoseItWaitsFor) {
    constexpr std::size_t kLeaves = 64, kBoxes = 2 * kLeaves - 1, kChain = 20;
    TaskGraph graph;
    for (std::size_t t = 0; t < kBoxes + kChain; ++t) graph.add();
    for (std::size_t b = 0; b + 1 < kLeaves; ++b) graph.precede(2 * b + 1, b), graph.precede(2 * b + 2, b);
    graph.precede(0, kBoxes);
    for (std::size_t t = kBoxes; t + 1 < kBoxes + kChain; ++t) graph.precede(t, t + 1);
    std::vector<std::size_t> weight(kBoxes, 1);
    weight.resize(kBoxes + kChain, 2);
    EXPECT_EQ(graph.longestChain(weight), 7 + 2 * kChain);

    const auto check = [&](int threads) {
        std::vector<std::atomic<int>> runs(graph.size());
        std::atomic<bool> inOrder = true;
        graph.run(threads, [&](std::size_t t) {
            const auto done = [&](std::size_t other) { return runs[other].load() == 1; };
            if (t < kLeaves - 1 && !(done(2 * t + 1) && done(2 * t + 2))) inOrder = false;
            if (t == kBoxes && !done(0)) inOrder = false;
            if (t > kBoxes && !done(t - 1)) inOrder = false;
            runs[t].fetch_add(1);
        });
        for (std::size_t t = 0; t < graph.size(); ++t) EXPECT_EQ(runs[t].load(), 1) << threads << " " << t;
        EXPECT_TRUE(inOrder.load()) << threads;
    };
    for (int threads : {1, 2, 7}) check(threads);
    runOnThreads(3, [&](int thread) {
        if (thread == 0) check(4);
    });
}

}  // namespace
}  // namespace vorlanix::threads
