/*
 * Sums each row's energy and gradient over all other points in long double, then projects the
 * gradient on the tangent plane. Rows are independent, so they run in parallel and write only
 * their own entries; the energies are added up afterwards. The two error functions measure a
 * double result against these sums.
 */
#include "cartesian/preciseReference.h"

#include <cmath>

#include "cartesian/energyKinds.h"

namespace vorlanix {

PreciseEvaluation preciseReference(const UnitVectors& u, const PairMetric& metric) {
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(u.size());
    PreciseEvaluation r;
    r.gx.assign(u.size(), 0), r.gy.assign(u.size(), 0), r.gz.assign(u.size(), 0);
    std::vector<long double> rowEnergy(u.size());
#pragma omp parallel for schedule(dynamic, 16)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        long double energy = 0, gx = 0, gy = 0, gz = 0;
        for (std::ptrdiff_t j = 0; j < n; ++j) {
            if (j == i) continue;
            // Widening before the subtraction keeps the difference of two close coordinates from
            // being rounded to double.
            const long double dx = static_cast<long double>(u.x[i]) - u.x[j],
                              dy = static_cast<long double>(u.y[i]) - u.y[j],
                              dz = static_cast<long double>(u.z[i]) - u.z[j];
            const long double d2 = dx * dx + dy * dy + dz * dz;
            const auto [value, slope] = pairTermOf(metric, d2);
            energy += value;
            // d(d2)/du_i = 2 (u_i - u_j)
            gx += 2 * slope * dx, gy += 2 * slope * dy, gz += 2 * slope * dz;
        }
        // The component along u_i, taken off below; this counts on u_i having unit length.
        const long double radial = gx * u.x[i] + gy * u.y[i] + gz * u.z[i];
        rowEnergy[i] = energy;
        r.gx[i] = gx - radial * u.x[i];
        r.gy[i] = gy - radial * u.y[i];
        r.gz[i] = gz - radial * u.z[i];
    }
    // A serial sum in row order, as a parallel reduction could change the rounding with the thread
    // count.
    for (const long double e : rowEnergy) r.energy += e;
    // Each pair was met from both ends: three points give six terms for three pairs.
    r.energy /= 2;
    return r;
}

double PreciseEvaluation::gradientError(const UnitVectors& g) const {
    long double difference = 0, norm = 0;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const long double ex = g.x[i] - gx[i], ey = g.y[i] - gy[i], ez = g.z[i] - gz[i];
        difference += ex * ex + ey * ey + ez * ez;
        norm += gx[i] * gx[i] + gy[i] * gy[i] + gz[i] * gz[i];
    }
    return static_cast<double>(sqrtl(difference / norm));
}

double PreciseEvaluation::energyError(double e) const {
    // Relative to the reference energy, which must not be zero.
    return static_cast<double>(fabsl((e - energy) / energy));
}

}  // namespace vorlanix
