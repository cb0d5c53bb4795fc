// One far-field evaluation shared out over the ranks of an MPI job, against
// the same evaluation in one process.
//
//   mpiexec -n P mpiFarFieldBench N EVALUATIONS THREADS [single|whole-up]
//
// Every rank uses THREADS threads. With "single" (and P = 1) the engine's
// own evaluation is timed, the single-process figure; with "whole-up" every
// rank makes all the proxy charges itself instead of gathering the others'
// subtrees' (FarFieldSharing::gather left out). The spherical
// Fibonacci points of N, C's kernel, the default accuracy; the first
// evaluation (which makes the tree) is not timed, and the others keep it, as
// a relaxation's evaluations do. Rank 0 prints one line per evaluation:
//   points N ranks P threads T mode M seconds S treeup U part W fastest F
//   exchange X twice R heaviest H
// (treeup: rank 0's tree check and pass up, its own subtrees' charges, their
// gather and the boxes above; part: the slowest rank's meetings and pass
// down, its own part; fastest: the fastest rank's; exchange: rank 0's gather
// of the sums, its wait for the slowest rank included; twice: the kernel
// evaluations of all ranks over those of one process, less 1, the meetings
// that two ranks both make; heaviest: the most kernel evaluations of a rank
// over an even share of one process's).
// bench/mpiFarField.sh runs the combinations and tabulates.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <mpi.h>

#include "cartesian/farField.h"
#include "cartesian/fibonacciPoints.h"
#include "mpi/distributedFarField.h"
#include "mpi/ranks.h"
#include "threads/threadRule.h"

int main(int argc, char** argv) {
    vorlanix::MpiSession session(argc, argv);
    const vorlanix::Ranks ranks;
    if (argc < 4) {
        if (ranks.isRoot()) std::fprintf(stderr, "usage: mpiFarFieldBench N EVALUATIONS THREADS [single]\n");
        return 2;
    }
    const auto n = static_cast<std::size_t>(std::atoll(argv[1]));
    const int evaluations = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]);
    const std::string mode = argc > 4 ? argv[4] : "distributed";
    const bool single = mode == "single";

    // Exactly THREADS threads, whatever the load: the engine's thread rule
    // would otherwise give each process only the cores idle at that moment,
    // and P processes would count the idle cores P times over.
    const vorlanix::threads::FixedThreads fixed(threads);
    const vorlanix::UnitVectors points = vorlanix::sphericalFibonacciPoints(n);
    vorlanix::FarFieldEngine engine(*vorlanix::PairMetric::parse("C"), {}, threads);
    vorlanix::DistributedFarField distributed(ranks);
    if (!single) distributed.shareOut(engine);
    if (mode == "whole-up") {
        auto whole = std::make_shared<vorlanix::FarFieldSharing>(*engine.sharing());
        whole->gather = nullptr;
        engine.shareWork(std::move(whole));
    }
    vorlanix::UnitVectors gradient;
    volatile double sink = 0;
    for (int k = -1; k < evaluations; ++k) {
        MPI_Barrier(MPI_COMM_WORLD);
        const auto start = std::chrono::steady_clock::now();
        sink = engine.energyAndGradient(points, gradient);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const vorlanix::FarFieldProfile& profile = engine.lastProfile();
        const double part = profile.meet + profile.down;
        double slowestPart = 0, fastestPart = 0;
        MPI_Reduce(&part, &slowestPart, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        MPI_Reduce(&part, &fastestPart, 1, MPI_DOUBLE, MPI_MIN, 0, MPI_COMM_WORLD);
        const double met = static_cast<double>(profile.metHere);
        double metByAll = 0;
        MPI_Reduce(&met, &metByAll, 1, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
        double metMost = 0;
        MPI_Reduce(&met, &metMost, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
        const double all = static_cast<double>(profile.nodesToNodes + profile.nodesToPoints + profile.pointsToPoints);
        if (k >= 0 && ranks.isRoot())
            std::printf("points %zu ranks %d threads %d mode %s seconds %.6f treeup %.6f part %.6f "
                        "fastest %.6f exchange %.6f twice %.4f heaviest %.4f\n",
                        n, ranks.size(), threads, mode.c_str(), seconds,
                        profile.tree + profile.up, slowestPart, fastestPart,
                        single ? 0.0 : distributed.lastExchangeSeconds(), metByAll / all - 1,
                        metMost * ranks.size() / all);
    }
    (void)sink;
    return 0;
}
