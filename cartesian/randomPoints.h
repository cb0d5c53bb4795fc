#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "cartesian/unitVectors.h"

namespace vorlanix {

// Points drawn uniformly on the unit sphere from a std::mt19937_64, whose
// output sequence the C++ standard fixes. The doubles are made here from the
// raw 64-bit outputs (the distributions of <random> are implementation-
// defined), and a point takes only additions, multiplications, divisions and
// square roots, which IEEE arithmetic rounds correctly: the same seed gives
// the same bits on every platform.
//
// Marsaglia's method (1972): (a, b) uniform in the unit disc by rejection
// from the square, s = a^2 + b^2, then
//     (2 a sqrt(1 - s), 2 b sqrt(1 - s), 1 - 2 s)
// is uniform on the sphere.
class UniformSpherePoints {
public:
    explicit UniformSpherePoints(std::uint64_t seed) : generator_(seed) {}

    // One point, into x, y, z.
    void draw(double& x, double& y, double& z);
    // count points.
    UnitVectors draw(std::size_t count);

    std::mt19937_64& generator() { return generator_; }

private:
    // Uniform in [-1, 1), on the grid of 2^-52.
    double symmetricUnit();

    std::mt19937_64 generator_;
};

}  // namespace vorlanix
