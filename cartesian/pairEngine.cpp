#include "cartesian/pairEngine.h"

#include <cmath>

namespace vorlanix {

namespace {

// The pair energy phi(d2) and the factor phi'(d2) of its gradient.
struct PairTerm {
    double value, slope;
};

PairTerm pairTerm(const PairMetric& metric, double d2) {
    switch (metric.kind) {
        case PairMetric::Kind::L: return {-std::log(d2 / 2), -1 / d2};
        case PairMetric::Kind::H: return {1 / d2, -1 / (d2 * d2)};
        case PairMetric::Kind::G: {
            const double inverse2 = 1 / (d2 * d2);
            return {inverse2, -2 * inverse2 / d2};
        }
        case PairMetric::Kind::C: {
            const double inverse = 1 / std::sqrt(d2);
            return {inverse, -0.5 * inverse / d2};
        }
        case PairMetric::Kind::Riesz: {
            const double value = std::pow(d2, -metric.s / 2);
            return {value, -metric.s / 2 * value / d2};
        }
    }
    return {0, 0};
}

}  // namespace

double referenceEnergy(const UnitVectors& u, const PairMetric& metric) {
    double energy = 0;
    for (std::size_t i = 0; i < u.size(); ++i)
        for (std::size_t j = i + 1; j < u.size(); ++j) {
            const double dx = u.x[i] - u.x[j], dy = u.y[i] - u.y[j], dz = u.z[i] - u.z[j];
            energy += pairTerm(metric, dx * dx + dy * dy + dz * dz).value;
        }
    return energy;
}

double referenceEnergyAndGradient(const UnitVectors& u, const PairMetric& metric,
                                  UnitVectors& g) {
    const std::size_t n = u.size();
    g = UnitVectors(n);
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double dx = u.x[i] - u.x[j], dy = u.y[i] - u.y[j], dz = u.z[i] - u.z[j];
            const PairTerm term = pairTerm(metric, dx * dx + dy * dy + dz * dz);
            energy += term.value;
            // d(d2)/du_i = 2 (u_i - u_j), and the opposite for u_j.
            const double f = 2 * term.slope;
            g.x[i] += f * dx, g.y[i] += f * dy, g.z[i] += f * dz;
            g.x[j] -= f * dx, g.y[j] -= f * dy, g.z[j] -= f * dz;
        }
    // Only the tangential part moves a point on the sphere.
    for (std::size_t i = 0; i < n; ++i) {
        const double radial = g.x[i] * u.x[i] + g.y[i] * u.y[i] + g.z[i] * u.z[i];
        g.x[i] -= radial * u.x[i], g.y[i] -= radial * u.y[i], g.z[i] -= radial * u.z[i];
    }
    return energy;
}

PairEngine::PairEngine(PairMetric metric, int maxThreads)
    : metric_(metric), maxThreads_(maxThreads) {}

double PairEngine::energy(const UnitVectors& points) { return referenceEnergy(points, metric_); }

double PairEngine::energyAndGradient(const UnitVectors& points, UnitVectors& gradient) {
    return referenceEnergyAndGradient(points, metric_, gradient);
}

}  // namespace vorlanix
