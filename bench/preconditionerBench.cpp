// One relaxation of the spherical Fibonacci points with and without the
// neighbour graph's preconditioner, side by side in one run: evaluations,
// time, energy and gradient against the tolerance, and the stop.
//
//     preconditionerBench N METRIC far|direct [THREADS [both|preconditioned|plain [MAX_ITERATIONS [CORRECTIONS]]]]
//
// far: relaxOnFarField at the default accuracy, no direct finish; direct:
// the pair engine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cartesian/farField.h"
#include "cartesian/farFieldRelaxation.h"
#include "cartesian/fibonacciPoints.h"
#include "cartesian/pairEngine.h"

using namespace vorlanix;

namespace {

// Runs the same relaxation with the neighbour-graph preconditioner and then without it, and prints
// one line for each. main reads the arguments once and passes them to relaxOnce for each variant,
// which starts from the same Fibonacci points with an engine of its own. The stop comes back
// already worded, because the far-field and direct paths describe it differently. Results go to
// standard output and progress to standard error, so the two can be separated.
struct Outcome {
    RelaxResult result;
    std::string stop;
};

// Every hundredth iteration on standard error.
class Progress final : public RelaxMonitor {
public:
    void iterationDone(int iteration, double energy, double gradientNorm, int evaluations) override {
        if (iteration % 100 == 0)
            std::fprintf(stderr, "  iteration %d, %d evaluations: energy %.17g, gradient %.4g\n", iteration,
                         evaluations, energy, gradientNorm);
    }
};

// Points and engine are built in here, so their construction counts in the seconds main measures
// around the call.
Outcome relaxOnce(std::size_t n, const PairMetric& metric, bool far, int threads, Preconditioner preconditioner,
                  int maxIterations, int corrections) {
    Progress progress;
    UnitVectors points = sphericalFibonacciPoints(n);
    RelaxOptions options;
    options.preconditioner = preconditioner;
    options.maxIterations = maxIterations;
    options.corrections = corrections;
    if (far) {
        FarFieldEngine engine(metric, FarFieldSettings{}, threads);
        const FarFieldRelaxResult relaxed = relaxOnFarField(points, engine, nullptr, options, &progress);
        return {relaxed.result, relaxed.stop + "; " + farFieldReportLine(engine, relaxed)};
    }
    PairEngine engine(metric, threads);
    EngineObjective objective(engine);
    const RelaxResult result = relax(points, objective, options, &progress);
    // The newline is added here because main's format ends with the stop text and has none of its
    // own.
    return {result, std::string(stopReason(result.stop)) + "\n"};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[3], "far") != 0 && std::strcmp(argv[3], "direct") != 0)) {
        std::fprintf(stderr, "usage: preconditionerBench N METRIC far|direct [THREADS [both|preconditioned|plain [MAX_ITERATIONS [CORRECTIONS]]]]\n");
        return 2;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    const PairMetric metric = *PairMetric::parse(argv[2]);
    const bool far = std::strcmp(argv[3], "far") == 0;
    const int threads = argc > 4 ? std::atoi(argv[4]) : 4;
    const std::string which = argc > 5 ? argv[5] : "both";
    const int maxIterations = argc > 6 ? std::atoi(argv[6]) : RelaxOptions{}.maxIterations;
    const int corrections = argc > 7 ? std::atoi(argv[7]) : RelaxOptions{}.corrections;
    for (const Preconditioner preconditioner : {Preconditioner::NeighbourGraph, Preconditioner::None}) {
        // Skips the variant that was not asked for. With "plain", the neighbour-graph pass
        // compares true with false and is skipped, while the None pass compares true with true and
        // runs. A word other than "both" or "plain" selects the preconditioned run alone.
        if (which != "both" && (which == "plain") != (preconditioner == Preconditioner::None)) continue;
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = relaxOnce(n, metric, far, threads, preconditioner, maxIterations, corrections);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const RelaxResult& r = outcome.result;
        // The tolerance is worked out from default options at this run's final energy, so it can
        // differ slightly between the two lines.
        std::printf("N %zu %s %s %s: %d iterations, %d evaluations, %.1f s, energy %.17g, gradient %.4g, "
                    "tolerance %.4g, stop %s",
                    n, argv[2], argv[3], preconditioner == Preconditioner::None ? "plain" : "preconditioned",
                    r.iterations, r.evaluations, seconds, r.energy, r.gradientNorm,
                    gradientToleranceAt(RelaxOptions{}, r.energy, n), outcome.stop.c_str());
        // Shows the first result before the second, possibly long, run starts, even when output is
        // piped.
        std::fflush(stdout);
    }
    return 0;
}
