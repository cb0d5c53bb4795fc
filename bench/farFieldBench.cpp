// One evaluation of energy and gradient by the far field beside the direct
// engine, on the same points in one run: the times (medians of the repeats),
// their ratio, and the far field's errors against the direct sum (the energy
// relative, the full gradient over its norm, and the tangential gradient
// over its norm).
//
//     farFieldBench N METRIC [DEGREE THETA THREADS REPEATS LEAF]
//
// DEGREE 0 is the kind's default; LEAF the most points of a leaf.
// FAR_FIELD_NO_DIRECT=1: the far field's time alone; FAR_FIELD_TIMES_ONLY=1:
// without the full gradient's yardstick (the slowest part up to 2e5);
// FAR_FIELD_PROFILE=1: the phases of the last evaluation (on the kept tree)
// and the tree's work; FAR_FIELD_BITS=1: the energy's bits and a checksum
// of the gradient's.
//
// Fibonacci points, so that the tree is the one a large relaxation meets.
#include <omp.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cartesian/energyKinds.h"
#include "cartesian/farField.h"
#include "cartesian/fibonacciPoints.h"
#include "cartesian/pairEngine.h"

using namespace vorlanix;

namespace {

// The full gradient of the direct sum, row by row (each pair twice).
UnitVectors directFullGradient(const PairMetric& metric, const UnitVectors& u, int threads) {
    UnitVectors g(u.size());
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads)
    for (std::size_t i = 0; i < u.size(); ++i) {
        double gx = 0, gy = 0, gz = 0;
        for (std::size_t j = 0; j < u.size(); ++j) {
            if (j == i) continue;
            const double dx = u.x[i] - u.x[j], dy = u.y[i] - u.y[j], dz = u.z[i] - u.z[j];
            const double f = 2 * pairTermOf(metric, dx * dx + dy * dy + dz * dz).slope;
            gx += f * dx, gy += f * dy, gz += f * dz;
        }
        g.x[i] = gx, g.y[i] = gy, g.z[i] = gz;
    }
    return g;
}

double norm(const UnitVectors& g) {
    double sum = 0;
    for (std::size_t i = 0; i < g.size(); ++i) sum += g.x[i] * g.x[i] + g.y[i] * g.y[i] + g.z[i] * g.z[i];
    return std::sqrt(sum);
}

double distance(const UnitVectors& a, const UnitVectors& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double dx = a.x[i] - b.x[i], dy = a.y[i] - b.y[i], dz = a.z[i] - b.z[i];
        sum += dx * dx + dy * dy + dz * dz;
    }
    return std::sqrt(sum);
}

template <class F>
double medianSeconds(int repeats, F&& f) {
    std::vector<double> times;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        f();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: farFieldBench N METRIC [DEGREE THETA THREADS REPEATS LEAF]\n");
        return 2;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    const PairMetric metric = *PairMetric::parse(argv[2]);
    FarFieldSettings settings;
    if (argc > 3) settings.degree = std::atoi(argv[3]);
    if (argc > 4) settings.theta = std::atof(argv[4]);
    const int threads = argc > 5 ? std::atoi(argv[5]) : omp_get_max_threads();
    const int repeats = argc > 6 ? std::atoi(argv[6]) : 3;
    if (argc > 7) settings.leafSize = std::strtoull(argv[7], nullptr, 10);
    const bool compare = !std::getenv("FAR_FIELD_NO_DIRECT");

    const UnitVectors points = sphericalFibonacciPoints(n);
    FarFieldEngine far(metric, settings, threads);
    settings = far.settings();
    PairEngine direct(metric, threads);
    UnitVectors farFull, farTangential, directTangential;
    double farEnergy = 0, directEnergy = 0;
    const double farSeconds = medianSeconds(repeats, [&] { farEnergy = far.energyAndFullGradient(points, farFull); });
    const FarFieldProfile profile = far.lastProfile();
    far.energyAndGradient(points, farTangential);
    if (std::getenv("FAR_FIELD_PROFILE")) {
        const auto millions = [](std::size_t count) { return static_cast<double>(count) / 1e6; };
        std::printf("phases s: tree %.4f up %.4f meet %.4f down %.4f%s\n", profile.tree, profile.up,
                    profile.meet, profile.down, profile.newTree ? " (new tree)" : "");
        std::printf("boxes %zu leaves %zu with nodes %zu nodes %zu; kernel evaluations (millions): "
                    "nodes with nodes %.1f, nodes with points %.1f, points with points %.1f\n",
                    profile.boxes, profile.leafCount, profile.boxesWithNodes, profile.nodes,
                    millions(profile.nodesToNodes), millions(profile.nodesToPoints),
                    millions(profile.pointsToPoints));
        const std::size_t all = profile.nodesToNodes + profile.nodesToPoints + profile.pointsToPoints;
        std::printf("above the subtrees %zu groups of meetings, %.1f million kernel evaluations; the meetings' "
                    "longest chain of pieces %.1f million (%.1f%% of %.1f million)\n",
                    profile.groups, millions(profile.inGroups), millions(profile.meetingChain),
                    100.0 * static_cast<double>(profile.meetingChain) / static_cast<double>(all), millions(all));
    }
    if (std::getenv("FAR_FIELD_BITS")) {
        // The energy and a sum of the gradient's bits, to tell whether two
        // builds or thread counts give the same evaluation.
        std::uint64_t sum = 0;
        for (const AlignedDoubles* v : {&farFull.x, &farFull.y, &farFull.z})
            for (double value : *v) sum = sum * 1000003 + std::bit_cast<std::uint64_t>(value);
        std::printf("bits: energy %a gradient %016llx\n", farEnergy, static_cast<unsigned long long>(sum));
    }
    std::printf("N %zu metric %s degree %d theta %g threads %d: far field %.4g s", n, argv[2],
                settings.degree, settings.theta, threads, farSeconds);
    if (!compare) {
        std::printf("\n");
        return 0;
    }
    const double directSeconds =
        medianSeconds(repeats, [&] { directEnergy = direct.energyAndGradient(points, directTangential); });
    std::printf(", direct %.4g s, ratio %.3g; energy error %.2e", directSeconds,
                directSeconds / farSeconds, std::abs(farEnergy - directEnergy) / std::abs(directEnergy));
    // The full gradient's yardstick visits every pair twice, one by one:
    // beyond 2e5 points it would take longer than the rest.
    if (n <= 200000 && !std::getenv("FAR_FIELD_TIMES_ONLY")) {
        const UnitVectors full = directFullGradient(metric, points, threads);
        std::printf(", full gradient error %.2e", distance(farFull, full) / norm(full));
    }
    std::printf(", tangential gradient error %.2e\n",
                distance(farTangential, directTangential) / norm(directTangential));
    return 0;
}
