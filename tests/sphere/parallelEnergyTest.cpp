#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sphere/energy.h"
#include "sphere/parallelEnergy.h"
#include "threads/threadRule.h"

namespace {
// Angle sets of their own kind, independent of the program's generator.
struct Angles {
    std::string name;
    std::vector<double> x;
    int count() const { return static_cast<int>(x.size() / 2); }
};

double uniform(std::uint64_t& state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
}

const double kPi = std::acos(-1.0);

// Longitudes in [-pi, pi), latitudes in [-pi/2, pi/2).
Angles onSphere(int n, std::uint64_t seed) {
    Angles a{"sphere " + std::to_string(n), {}};
    for (int k = 0; k < n; ++k) {
        a.x.push_back((2 * uniform(seed) - 1) * kPi);
        a.x.push_back((uniform(seed) - 0.5) * kPi);
    }
    return a;
}

// Angles far outside [-pi, pi], as an unbounded minimisation may leave them.
Angles wide(int n, std::uint64_t seed) {
    Angles a{"wide " + std::to_string(n), {}};
    for (int k = 0; k < n; ++k) {
        a.x.push_back((2 * uniform(seed) - 1) * 40.0);
        a.x.push_back((2 * uniform(seed) - 1) * 25.0);
    }
    return a;
}

// Latitudes within 1e-3 of either pole, where close pairs cancel.
Angles nearPoles(int n, std::uint64_t seed) {
    Angles a{"poles " + std::to_string(n), {}};
    for (int k = 0; k < n; ++k) {
        a.x.push_back((2 * uniform(seed) - 1) * kPi);
        const double pole = k % 2 ? kPi / 2 : -kPi / 2;
        a.x.push_back(pole - (k % 2 ? 1 : -1) * 1e-3 * uniform(seed));
    }
    return a;
}

std::vector<Angles> angleSets() {
    std::vector<Angles> sets;
    for (int n : {0, 1, 2, 3, 17, 101, 500}) sets.push_back(onSphere(n, 7 + n));
    for (int n : {3, 64, 333}) sets.push_back(wide(n, 11 + n));
    for (int n : {2, 90, 257}) sets.push_back(nearPoles(n, 13 + n));
    return sets;
}

std::vector<int> threadCounts() {
    std::vector<int> counts{1, 2, 3};
    const int all = omp_get_num_procs();
    if (all > 3) counts.push_back(all);
    return counts;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using vorlanix::threads::FixedThreads;
}  // namespace

// Every block layout and thread count takes the same additions in the same
// order as the plain loops, so the results agree to the last bit.
TEST(ParallelEnergy, EnergyIsBitIdenticalToTheSequentialSumForEveryThreadCount) {
    for (const Angles& a : angleSets()) {
        for (int metric = 0; metric < 3; ++metric) {
            const double expected = sequentialEnergy(a.x.data(), a.count(), metric);
            for (int threads : threadCounts()) {
                const FixedThreads fixed(threads);
                PairWorkspace workspace;
                const double f = parallelEnergy(a.x.data(), a.count(), metric, workspace);
                EXPECT_TRUE(sameBits(f, expected))
                    << a.name << " metric " << metric << " threads " << threads << ": " << f
                    << " vs " << expected;
            }
        }
    }
}

TEST(ParallelEnergy, GradientIsBitIdenticalToTheSequentialSumsForEveryThreadCount) {
    for (const Angles& a : angleSets()) {
        for (int metric = 0; metric < 3; ++metric) {
            std::vector<double> expected(a.x.size() + 1, -7.0);
            sequentialGradient(a.x.data(), a.count(), metric, expected.data());
            for (int threads : threadCounts()) {
                const FixedThreads fixed(threads);
                PairWorkspace workspace;
                // One entry past the end shows that nothing beyond 2 Np is written.
                std::vector<double> g(a.x.size() + 1, -7.0);
                parallelGradient(a.x.data(), a.count(), metric, g.data(), workspace);
                EXPECT_EQ(std::memcmp(g.data(), expected.data(), g.size() * sizeof(double)), 0)
                    << a.name << " metric " << metric << " threads " << threads;
            }
        }
    }
}

// A workspace reused across point counts, metrics and thread counts (as the
// driver's point set reuses its own) gives the same bits as a fresh one.
TEST(ParallelEnergy, ReusedWorkspaceGivesTheSameResults) {
    PairWorkspace workspace;
    int round = 0;
    for (int threads : {4, 2, 4}) {
        const FixedThreads fixed(threads);
        for (int n : {500, 40, 101}) {
            const Angles a = onSphere(n, 99 + n);
            const int metric = round++ % 3;
            EXPECT_TRUE(sameBits(parallelEnergy(a.x.data(), n, metric, workspace),
                                 sequentialEnergy(a.x.data(), n, metric)));
            std::vector<double> g(a.x.size()), expected(a.x.size());
            parallelGradient(a.x.data(), n, metric, g.data(), workspace);
            sequentialGradient(a.x.data(), n, metric, expected.data());
            EXPECT_EQ(std::memcmp(g.data(), expected.data(), g.size() * sizeof(double)), 0)
                << n << " points, " << threads << " threads";
        }
    }
}

// A thread that loses its core for a while (here: stops before some of its
// pieces) is overtaken: the others compute its pieces again and go on (the
// workspace counts those rescues), and its late copy, written into the ring
// after its block is done, must change nothing.
TEST(ParallelEnergy, ADelayedThreadChangesNoBit) {
    const Angles a = onSphere(400, 5);
    for (int threads : {2, 4}) {
        const FixedThreads fixed(threads);
        for (int metric = 0; metric < 3; ++metric) {
            // A rescuer that loses its own core on a busy machine may see no
            // stall to rescue within the wait; every attempt must keep the
            // bits, and one of them must show the rescues.
            long long rescues = 0;
            for (int attempt = 0; attempt < 20 && rescues < 2; ++attempt) {
                PairWorkspace workspace;
                // Thread 0 stops before every fifth piece until another
                // thread has computed a piece again (at most a second: with
                // one spare buffer a thread rescues one piece of a block, so
                // a second stall in the same block waits for thread 0).
                workspace.beforePiece = [&workspace](int thread, long long piece) {
                    if (thread != 0 || piece % 5 != 1) return;
                    const long long before = workspace.rescues();
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                    while (workspace.rescues() == before && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                };
                EXPECT_TRUE(sameBits(parallelEnergy(a.x.data(), a.count(), metric, workspace),
                                     sequentialEnergy(a.x.data(), a.count(), metric)))
                    << "metric " << metric << " threads " << threads;
                std::vector<double> g(a.x.size()), expected(a.x.size());
                parallelGradient(a.x.data(), a.count(), metric, g.data(), workspace);
                sequentialGradient(a.x.data(), a.count(), metric, expected.data());
                EXPECT_EQ(std::memcmp(g.data(), expected.data(), g.size() * sizeof(double)), 0)
                    << "metric " << metric << " threads " << threads;
                rescues = workspace.rescues();
            }
            EXPECT_GE(rescues, 2) << "metric " << metric << " threads " << threads;
        }
    }
}
