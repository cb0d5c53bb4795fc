#pragma once

#include <cstddef>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "cartesian/unitVectors.h"

// Direction sets. A direction d and its opposite -d are one axis (a gradient
// direction of a diffusion scan measures the same along both), so a set of N
// directions is judged by the energy of its 2N points {+d_i, -d_i}: the
// antipodal energy. Every pair energy of the engine has an antipodal form.
//
// The energy reported everywhere is that of the 2N points, over all their
// pairs: for 6 directions (half an icosahedron), the icosahedron's energy. The other common convention, the sum over i < j of both
// pair terms phi(|d_i - d_j|) + phi(|d_i + d_j|), leaves out the N pairs
// {d_i, -d_i} at distance 2 and counts each pair once instead of twice:
// pairSumForm() converts.

namespace vorlanix {

// The 2N points: d_0 .. d_{N-1}, then -d_0 .. -d_{N-1}.
UnitVectors antipodalPoints(const UnitVectors& directions);

// The fixed hemisphere of written directions: z > 0; on the equator (z = 0)
// y > 0; and of the two equatorial points with y = 0, x > 0. A direction
// outside it is replaced by its opposite, which is the same axis.
bool inUpperHemisphere(double x, double y, double z);
void toUpperHemisphere(UnitVectors& directions);

// The energy of the 2N points of the directions.
double antipodalEnergy(const UnitVectors& directions, PairEngine& engine);

// The energy of the 2N points as the sum over i < j of
// phi(|d_i - d_j|) + phi(|d_i + d_j|): (E - N phi(2)) / 2.
double pairSumForm(double energyOfPoints, std::size_t directions, const PairMetric& metric);

// The antipodal energy as a function of the N directions, and its
// tangential gradient: with G the engine's gradient of the 2N points,
// direction i moves point i and, oppositely, point N + i, so its gradient is
// G_i - G_{N+i} (both lie in the one tangent plane of the axis). So the
// objective has every property of the engine: the same bits for every
// thread count and vector path.
class AntipodalObjective final : public Objective {
public:
    explicit AntipodalObjective(PairEngine& engine) : engine_(engine) {}
    double energyAndGradient(const UnitVectors& directions, UnitVectors& gradient) override;

private:
    PairEngine& engine_;
    UnitVectors points_, pointGradient_;
};

}  // namespace vorlanix
