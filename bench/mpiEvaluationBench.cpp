// One energy-and-gradient evaluation of the pair engine, spread over the
// ranks of an MPI job, against the same evaluation in one process.
//
//   mpiexec -n P mpiEvaluationBench N EVALUATIONS THREADS [single]
//   mpiEvaluationBench N ITERATIONS 1 repeated
//
// Every rank uses THREADS threads. With "single" (and P = 1) the plain
// PairEngine::energyAndGradient is timed instead, the single-process figure.
// "repeated" times the work that every rank repeats for each evaluation of
// a relaxation (L-BFGS's vectors, the points made unit length, the best
// kept), with an objective that costs next to nothing, and prints
//   points N repeated-ns-per-point S
// Rank 0 prints one line per evaluation:
//   points N ranks P threads T mode M seconds S compute C exchange X gather G
//   received R
// (compute: the slowest rank's tiles; exchange: rank 0's time from the end
// of its tiles to the combined result, the sums passed between ranks, the
// gather and the waits for the slowest rank included; gather: an allgather
// of the same sizes alone, all ranks starting together; received: the most
// doubles any rank receives in an evaluation, running sums and gather).
// bench/mpi.sh runs the combinations and tabulates.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <mpi.h>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "mpi/distributedEvaluation.h"
#include "mpi/ranks.h"
#include "threads/threadRule.h"

namespace {

// Pseudo-random points spread over the sphere, the same on every rank.
vorlanix::UnitVectors spreadPoints(std::size_t n) {
    vorlanix::UnitVectors u(n);
    std::uint64_t state = 12345;
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::size_t k = 0; k < n; ++k) {
        const double z = 2 * uniform() - 1, longitude = (2 * uniform() - 1) * M_PI;
        const double r = std::sqrt(1 - z * z);
        u.x[k] = r * std::cos(longitude), u.y[k] = r * std::sin(longitude), u.z[k] = z;
    }
    return u;
}

// An objective of O(N) cost (the height of the points, whose gradient never
// vanishes before the iteration limit), so that a relaxation's time is its
// own work.
class HeightObjective final : public vorlanix::Objective {
public:
    double energyAndGradient(const vorlanix::UnitVectors& u, vorlanix::UnitVectors& g) override {
        const auto start = std::chrono::steady_clock::now();
        if (g.size() != u.size()) g = vorlanix::UnitVectors(u.size());
        double energy = 0;
        for (std::size_t i = 0; i < u.size(); ++i) {
            energy += u.z[i] * (1 + 1e-3 * u.x[i]);
            const double gx = 1e-3 * u.z[i], gz = 1 + 1e-3 * u.x[i];
            const double radial = gx * u.x[i] + gz * u.z[i];
            g.x[i] = gx - radial * u.x[i], g.y[i] = -radial * u.y[i], g.z[i] = gz - radial * u.z[i];
        }
        ++evaluations;
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return energy;
    }
    int evaluations = 0;
    double seconds = 0;
};

// The gather of an evaluation on its own: as many doubles in all, an even
// share from each rank, after a barrier, so no rank waits for another's
// blocks.
double gatherAlone(const vorlanix::Ranks& ranks, std::size_t total) {
    const auto size = static_cast<std::size_t>(ranks.size());
    std::vector<int> sizes(size);
    for (std::size_t r = 0; r < size; ++r)
        sizes[r] = static_cast<int>(total * (r + 1) / size - total * r / size);
    std::vector<double> mine(static_cast<std::size_t>(sizes[static_cast<std::size_t>(ranks.rank())]), 1.0);
    std::vector<double> all(total);
    MPI_Barrier(MPI_COMM_WORLD);
    const auto start = std::chrono::steady_clock::now();
    ranks.allGather(mine, sizes, all);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int repeatedWork(std::size_t n, int iterations) {
    vorlanix::UnitVectors points = spreadPoints(n);
    HeightObjective objective;
    vorlanix::RelaxOptions options;
    options.maxIterations = iterations;
    const auto start = std::chrono::steady_clock::now();
    vorlanix::relax(points, objective, options);
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("points %zu repeated-ns-per-point %.3f evaluations %d\n", n,
                1e9 * (total - objective.seconds) / objective.evaluations / static_cast<double>(n),
                objective.evaluations);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    vorlanix::MpiSession session(argc, argv);
    const vorlanix::Ranks ranks;
    if (argc < 4) {
        if (ranks.isRoot())
            std::fprintf(stderr, "usage: mpiEvaluationBench N EVALUATIONS THREADS [single]\n");
        return 2;
    }
    const auto n = static_cast<std::size_t>(std::atoll(argv[1]));
    const int evaluations = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]);
    const bool single = argc > 4 && std::string(argv[4]) == "single";
    if (argc > 4 && std::string(argv[4]) == "repeated") return repeatedWork(n, evaluations);

    // Exactly THREADS threads, whatever the load: the engine's thread rule
    // would otherwise give each process only the cores idle at that moment,
    // and P processes would count the idle cores P times over.
    const vorlanix::threads::FixedThreads fixed(threads);
    const vorlanix::UnitVectors points = spreadPoints(n);
    vorlanix::PairEngine engine(*vorlanix::PairMetric::parse("C"), threads);
    vorlanix::DistributedEvaluation distributed(engine, ranks, n);
    vorlanix::UnitVectors gradient;
    volatile double sink = 0;
    // One evaluation first, untimed: page faults, the threads' start.
    for (int k = -1; k < evaluations; ++k) {
        MPI_Barrier(MPI_COMM_WORLD);
        const auto start = std::chrono::steady_clock::now();
        double compute = 0, exchange = 0;
        if (single) {
            sink = engine.energyAndGradient(points, gradient);
        } else {
            sink = distributed.energyAndGradient(points, gradient);
            compute = distributed.lastTiming().computeSeconds;
            exchange = distributed.lastTiming().exchangeSeconds;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double slowestCompute = 0;
        MPI_Reduce(&compute, &slowestCompute, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        const double gather = single ? 0 : gatherAlone(ranks, distributed.gatheredDoubles());
        const double received = single ? 0 : static_cast<double>(distributed.receivedDoubles());
        double mostReceived = 0;
        MPI_Reduce(&received, &mostReceived, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        if (k >= 0 && ranks.isRoot())
            std::printf("points %zu ranks %d threads %d mode %s seconds %.6f compute %.6f "
                        "exchange %.6f gather %.6f received %.0f\n",
                        n, ranks.size(), threads, single ? "single" : "distributed", seconds,
                        slowestCompute, exchange, gather, mostReceived);
    }
    (void)sink;
    return 0;
}
