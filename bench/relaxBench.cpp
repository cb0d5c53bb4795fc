// One relaxation of the unit-vector engine from a seeded start, for
// bench/peer.sh beside the full-row peer (bench/fullRowPeer.cpp) from the
// same start.
//   relaxBench N METRIC THREADS SEED      THREADS 0: the thread rule's teams
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"
#include "cartesian/relaxation.h"
#include "threads/threadRule.h"

int main(int argc, char** argv) {
    CLI::App app("One relaxation of the unit-vector engine (benchmarks only)");
    std::size_t n = 0;
    std::string word;
    int threads = 0;
    unsigned long long seed = 1;
    app.add_option("N", n, "points")->required()->check(CLI::PositiveNumber);
    app.add_option("metric", word, "L, H, G, C or s=<value>")->required();
    app.add_option("threads", threads, "threads, 0 for the thread rule")->required()->check(CLI::NonNegativeNumber);
    app.add_option("seed", seed, "seed of the start")->required();
    CLI11_PARSE(app, argc, argv);
    const auto metric = vorlanix::PairMetric::parse(word);
    if (!metric) {
        std::fprintf(stderr, "relaxBench: unknown metric '%s'\n", word.c_str());
        return 2;
    }
    std::optional<vorlanix::threads::FixedThreads> fixed;
    if (threads > 0) fixed.emplace(threads);
    vorlanix::PairEngine engine(*metric, threads);
    vorlanix::EngineObjective objective(engine);
    vorlanix::UnitVectors points = vorlanix::UniformSpherePoints(seed).draw(n);
    const auto begin = std::chrono::steady_clock::now();
    const vorlanix::RelaxResult r = vorlanix::relax(points, objective, vorlanix::RelaxOptions{});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("seconds %.4f iterations %d evaluations %d energy %.17g gradient %.3g stop %s\n",
                seconds, r.iterations, r.evaluations, r.energy, r.gradientNorm,
                std::string(vorlanix::stopReason(r.stop)).c_str());
    return 0;
}
