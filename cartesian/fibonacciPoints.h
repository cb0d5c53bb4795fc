#pragma once

#include <cstddef>

#include "cartesian/unitVectors.h"

namespace vorlanix {

// The spherical Fibonacci point set of count points: point i at height
//     z_i = 1 - (2 i + 1) / count
// on equal-area bands, turned by the golden angle from the one before
//     longitude_i = 2 pi frac(i / golden ratio).
// Every point owns a cell of nearly the same area and shape, so for large
// counts it starts a relaxation far closer to a minimum than uniform random
// points do (which leave near pairs and holes of every size).
//
// The fraction i / golden ratio is taken in 64-bit fixed point, exact for
// every i, so longitudes keep their full precision at any count; only the
// cosine and sine of the longitude come from the C library.
UnitVectors sphericalFibonacciPoints(std::size_t count);

}  // namespace vorlanix
