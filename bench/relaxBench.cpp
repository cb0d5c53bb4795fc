// The unit-vector engine as bench/peer.sh times it beside the full-row peer
// (bench/fullRowPeer.cpp), with the peer's command line:
//   relaxBench evaluate N METRIC THREADS REPETITIONS   seconds per evaluation (median)
//   relaxBench relax N METRIC THREADS SEED             one relaxation from the seeded start
// THREADS 0: the thread rule's teams (what a user gets on the machine as it
// is); otherwise exactly that many.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"
#include "cartesian/relaxation.h"
#include "threads/threadRule.h"

namespace {
double secondsSince(std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}
}  // namespace

int main(int argc, char** argv) {
    CLI::App app("The unit-vector engine beside the full-row peer (benchmarks only)");
    std::string mode, word;
    std::size_t n = 0;
    int threads = 0;
    long long last = 0;
    app.add_option("mode", mode, "evaluate or relax")->required()->check(CLI::IsMember({"evaluate", "relax"}));
    app.add_option("N", n, "points")->required()->check(CLI::PositiveNumber);
    app.add_option("metric", word, "L, H, G, C or s=<value>")->required();
    app.add_option("threads", threads, "threads, 0 for the thread rule")->required()->check(CLI::NonNegativeNumber);
    app.add_option("count", last, "repetitions (evaluate) or seed (relax)")->required();
    CLI11_PARSE(app, argc, argv);
    const auto metric = vorlanix::PairMetric::parse(word);
    if (!metric) {
        std::fprintf(stderr, "relaxBench: unknown metric '%s'\n", word.c_str());
        return 2;
    }
    std::optional<vorlanix::threads::FixedThreads> fixed;
    if (threads > 0) fixed.emplace(threads);
    vorlanix::PairEngine engine(*metric, threads);

    if (mode == "evaluate") {
        const vorlanix::UnitVectors points = vorlanix::UniformSpherePoints(1).draw(n);
        vorlanix::UnitVectors gradient;
        std::vector<double> times;
        double energy = 0;
        for (long long r = 0; r < std::max(1LL, last); ++r) {
            const auto begin = std::chrono::steady_clock::now();
            energy = engine.energyAndGradient(points, gradient);
            times.push_back(secondsSince(begin));
        }
        std::sort(times.begin(), times.end());
        std::printf("%.9g %.17g\n", times[times.size() / 2], energy);
        return 0;
    }

    vorlanix::EngineObjective objective(engine);
    vorlanix::UnitVectors points =
        vorlanix::UniformSpherePoints(static_cast<std::uint64_t>(last)).draw(n);
    const auto begin = std::chrono::steady_clock::now();
    const vorlanix::RelaxResult r = vorlanix::relax(points, objective, vorlanix::RelaxOptions{});
    std::printf("seconds %.4f iterations %d evaluations %d energy %.17g gradient %.3g stop %s\n",
                secondsSince(begin), r.iterations, r.evaluations, r.energy, r.gradientNorm,
                std::string(vorlanix::stopReason(r.stop)).c_str());
    return 0;
}
