// The harmonic sums of a quadrature rule (inspect/quadrature.h), timed:
//
//     quadratureBench N DEGREE THREADS [REPEATS]
//
// N uniform random points (seed 1) with equal weights, all real harmonics
// up to DEGREE, on at most THREADS threads (0: every core). Prints the
// design strength and the worst error at the top degree, then the seconds
// of each repeat and the nanoseconds per point and harmonic of the fastest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cartesian/randomPoints.h"
#include "inspect/quadrature.h"
#include "threads/threadRule.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: quadratureBench N DEGREE THREADS [REPEATS]\n", stderr);
        return 2;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    const int degree = std::atoi(argv[2]);
    const int threads = std::atoi(argv[3]);
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 3;
    const vorlanix::UnitVectors points = vorlanix::UniformSpherePoints(1).draw(n);
    const std::vector<double> weights(n, 1.0);
    using Clock = std::chrono::steady_clock;
    double fastest = 1e300;
    for (int r = 0; r < repeats; ++r) {
        const Clock::time_point start = Clock::now();
        const vorlanix::QuadratureErrors errors =
            vorlanix::quadratureErrors(points, weights, degree, "equal", vorlanix::kQuadratureTolerance, threads);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (r == 0)
            std::printf("strength %d, worst error at degree %d: %.3g\n", errors.strength, degree,
                        errors.worstError.back());
        std::printf("%.3f s\n", seconds);
        fastest = std::min(fastest, seconds);
    }
    const double terms = static_cast<double>(n) * (degree + 1) * (degree + 2) / 2;
    std::printf("%.3f ns per point and (l, m)\n", fastest / terms * 1e9);
    return 0;
}
