// The time of single energy evaluations from C++, for bench/pythonEnergy.py
// to set beside the same calls from Python:
//
//     energyCallTiming N METRIC CALLS [xyz]
//
// N points of the command's random start; METRIC L, H or G evaluated as a
// run evaluates (uniS2, its workspace kept between calls), or with "xyz" any
// metric word on the unit-vector engine. Prints the energy of the first call
// (%.17g) and then the seconds of each call, one a line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cartesian/pairEngine.h"
#include "cartesian/unitVectors.h"
#include "sphere/configurations.h"
#include "sphere/uniS2.h"

namespace {

template <class Evaluation>
void timeCalls(int calls, Evaluation evaluate) {
    using Clock = std::chrono::steady_clock;
    std::printf("%.17g\n", evaluate());
    for (int c = 0; c < calls; ++c) {
        const Clock::time_point start = Clock::now();
        volatile double energy = evaluate();
        (void)energy;
        std::printf("%.9f\n", std::chrono::duration<double>(Clock::now() - start).count());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: energyCallTiming N METRIC CALLS [xyz]\n");
        return 2;
    }
    const int n = std::atoi(argv[1]);
    const std::string metric = argv[2];
    const int calls = std::atoi(argv[3]);
    const bool vectors = argc > 4 && std::string(argv[4]) == "xyz";

    resetRandom();
    uniS2 points(n, static_cast<int>(std::string("LHG").find(metric[0])), kInitMethod, 3);
    points.randomConfiguration();
    if (vectors) {
        const vorlanix::UnitVectors u = vorlanix::fromAngles(points.x);
        vorlanix::PairEngine engine(*vorlanix::PairMetric::parse(metric));
        timeCalls(calls, [&] { return engine.energy(u); });
    } else {
        timeCalls(calls, [&] {
            points.evaluateF();
            return points.fx;
        });
    }
    return 0;
}
