// Where a relaxation on the far field stops: its last line search's slope
// beside central differences of the far field's own energy and of the direct
// sum's along the same direction, and the far field's tangential gradient
// error there against the tolerance.
//
//     farFieldSlope N METRIC [THREADS DEGREE THETA]
//
// Relaxes the spherical Fibonacci points on the far field (relaxOnFarField,
// no direct finish), then looks along the last step taken.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cartesian/farField.h"
#include "cartesian/farFieldRelaxation.h"
#include "cartesian/fibonacciPoints.h"
#include "cartesian/pairEngine.h"

using namespace vorlanix;

namespace {

// Keeps the points of the last two evaluations that lowered the energy.
class Recording final : public Objective {
public:
    explicit Recording(FarFieldEngine& engine) : engine_(engine) {}
    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient) override {
        const double energy = engine_.energyAndGradient(points, gradient);
        if (energy < bestEnergy_) previous_ = best_, best_ = points, bestEnergy_ = energy;
        return energy;
    }
    UnitVectors previous_, best_;

private:
    FarFieldEngine& engine_;
    double bestEnergy_ = INFINITY;
};

UnitVectors moved(const UnitVectors& u, const UnitVectors& d, double h) {
    UnitVectors v(u.size());
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double x = u.x[i] + h * d.x[i], y = u.y[i] + h * d.y[i], z = u.z[i] + h * d.z[i];
        const double r = std::sqrt(x * x + y * y + z * z);
        v.x[i] = x / r, v.y[i] = y / r, v.z[i] = z / r;
    }
    return v;
}

double dot(const UnitVectors& a, const UnitVectors& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a.x[i] * b.x[i] + a.y[i] * b.y[i] + a.z[i] * b.z[i];
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: farFieldSlope N METRIC [THREADS DEGREE THETA]\n");
        return 2;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    const PairMetric metric = *PairMetric::parse(argv[2]);
    const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
    FarFieldSettings settings;
    if (argc > 4) settings.degree = std::atoi(argv[4]);
    if (argc > 5) settings.theta = std::atof(argv[5]);

    UnitVectors points = sphericalFibonacciPoints(n);
    FarFieldEngine far(metric, settings, threads);
    Recording recording(far);
    RelaxOptions options;
    const RelaxResult result = relax(points, recording, options);
    const double tolerance = gradientToleranceAt(options, result.energy, n);
    std::printf("relaxed: %d iterations, %d evaluations, energy %.17g, gradient %.4g, tolerance %.4g, "
                "stop %s, floor %.4g\n",
                result.iterations, result.evaluations, result.energy, result.gradientNorm, tolerance,
                std::string(stopReason(result.stop)).c_str(), far.gradientFloor());

    // The last step's direction, taken at the best point.
    const UnitVectors& x = recording.best_;
    UnitVectors d(n);
    for (std::size_t i = 0; i < n; ++i)
        d.x[i] = x.x[i] - recording.previous_.x[i], d.y[i] = x.y[i] - recording.previous_.y[i],
        d.z[i] = x.z[i] - recording.previous_.z[i];
    const double length = std::sqrt(dot(d, d));
    for (std::size_t i = 0; i < n; ++i) d.x[i] /= length, d.y[i] /= length, d.z[i] /= length;

    PairEngine direct(metric, threads);
    UnitVectors farGradient, directGradient;
    far.energyAndGradient(x, farGradient);
    direct.energyAndGradient(x, directGradient);
    UnitVectors error(n);
    for (std::size_t i = 0; i < n; ++i)
        error.x[i] = farGradient.x[i] - directGradient.x[i], error.y[i] = farGradient.y[i] - directGradient.y[i],
        error.z[i] = farGradient.z[i] - directGradient.z[i];
    std::printf("at the best point: tangential gradient far %.4g, direct %.4g, far minus direct %.4g; "
                "last step %.3g\n",
                std::sqrt(dot(farGradient, farGradient)), std::sqrt(dot(directGradient, directGradient)),
                std::sqrt(dot(error, error)), length);
    // Along -g too: the steepest direction, where a line search starts.
    UnitVectors steepest(n);
    const double g = std::sqrt(dot(farGradient, farGradient));
    for (std::size_t i = 0; i < n; ++i)
        steepest.x[i] = -farGradient.x[i] / g, steepest.y[i] = -farGradient.y[i] / g,
        steepest.z[i] = -farGradient.z[i] / g;
    for (const auto& [name, direction] : {std::pair{"last step", &d}, std::pair{"steepest", &steepest}}) {
        std::printf("along the %s: slope far %.6g, direct %.6g\n", name, dot(farGradient, *direction),
                    dot(directGradient, *direction));
        for (double h : {1e-3, 3e-4, 1e-4, 3e-5, 1e-5, 3e-6, 1e-6}) {
            const UnitVectors plus = moved(x, *direction, h), minus = moved(x, *direction, -h);
            const double farSlope = (far.energy(plus) - far.energy(minus)) / (2 * h);
            const double directSlope = (direct.energy(plus) - direct.energy(minus)) / (2 * h);
            std::printf("  h %.0e: difference far %.6g, direct %.6g\n", h, farSlope, directSlope);
        }
    }
    return 0;
}
