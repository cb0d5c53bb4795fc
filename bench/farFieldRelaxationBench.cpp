// One relaxation of the spherical Fibonacci points on the far field
// (relaxOnFarField, no direct finish): its evaluations, time, energy and
// gradient against the tolerance.
//
//     farFieldRelaxationBench N METRIC [THREADS MAX_ITERATIONS CORRECTIONS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cartesian/farField.h"
#include "cartesian/farFieldRelaxation.h"
#include "cartesian/fibonacciPoints.h"

using namespace vorlanix;

// Arguments are positional, so setting CORRECTIONS means giving THREADS and MAX_ITERATIONS too;
// with fewer than two arguments it prints the usage and returns 2.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: farFieldRelaxationBench N METRIC [THREADS MAX_ITERATIONS CORRECTIONS]\n");
        return 2;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    const PairMetric metric = *PairMetric::parse(argv[2]);
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    // Limits not given on the command line keep the defaults of RelaxOptions. The same object
    // later yields the printed tolerance, so it must stay as the run used it.
    RelaxOptions options;
    if (argc > 4) options.maxIterations = std::atoi(argv[4]);
    if (argc > 5) options.corrections = std::atoi(argv[5]);

    UnitVectors points = sphericalFibonacciPoints(n);
    FarFieldEngine far(metric, FarFieldSettings{}, threads);
    // The clock starts once the points and the engine exist, so the seconds leave out their
    // construction.
    const auto start = std::chrono::steady_clock::now();
    const FarFieldRelaxResult relaxed = relaxOnFarField(points, far, nullptr, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const RelaxResult& r = relaxed.result;
    // The tolerance is taken at the final energy, so it compares directly with the gradient beside
    // it. Seventeen significant digits let the printed energy be read back as the same double.
    std::printf("N %zu %s corrections %d: %d iterations, %d evaluations, %.1f s, energy %.17g, "
                "gradient %.4g, tolerance %.4g, stop %s; %s",
                n, argv[2], options.corrections, r.iterations, r.evaluations, seconds, r.energy,
                r.gradientNorm, gradientToleranceAt(options, r.energy, n), relaxed.stop.c_str(),
                farFieldReportLine(far, relaxed).c_str());
    return 0;
}
