#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "cartesian/unitVectors.h"

// A point set with weights as a quadrature rule on the sphere,
//     integral of f over the sphere  ~  sum_k w_k f(u_k),
// judged by how well it integrates the real spherical harmonics: the
// orthonormal basis of the polynomials on the sphere, so that the error of
// any polynomial f = sum c_lm Y_lm is sum c_lm e_lm. A rule integrates every
// polynomial of degree t exactly (a spherical t-design, for equal weights)
// when e_lm = 0 for all l <= t.
//
// The harmonics: Y_l0 = P_l0(z), Y_lm = sqrt2 P_lm(z) cos(m phi) and
// Y_l,-m = sqrt2 P_lm(z) sin(m phi) for m > 0, with P_lm the associated
// Legendre functions normalised so that each Y has integral of Y^2 equal to
// 1, without the Condon-Shortley phase (-1)^m. They come from the standard
// three-term recurrence of the normalised functions, which is stable in l:
//     P_mm = sqrt((2m+1)/(2m)) sin(theta) P_m-1,m-1,   P_00 = 1/sqrt(4 pi),
//     P_m+1,m = sqrt(2m+3) cos(theta) P_mm,
//     P_lm = a_lm (cos(theta) P_l-1,m - b_lm P_l-2,m),
//     a_lm = sqrt((4l^2-1)/(l^2-m^2)), b_lm = sqrt(((l-1)^2-m^2)/(4(l-1)^2-1)),
// and the azimuth's cos(m phi), sin(m phi) from rotations by phi. Where
// sin(theta)^m would leave the range of doubles (near the poles at high m)
// P_mm is carried with a separate power of two, so no term is lost to
// underflow however high the degree.

namespace vorlanix {

// The harmonics of degrees 0 .. degree at one point (a unit vector), in the
// order l = 0, 1, ..., and within a degree m = -l .. l (sin terms for m < 0):
// index l^2 + l + m, (degree + 1)^2 values.
std::vector<double> realHarmonics(double x, double y, double z, int degree);

// sum_k w_k Y_lm(u_k) for every harmonic, in the order of realHarmonics.
// Deterministic: the points are summed in blocks fixed by N and the degree,
// and the blocks in order, so the bits are the same for every thread count.
// threads: at most this many (0: OpenMP's limit).
std::vector<double> weightedHarmonicSums(const UnitVectors& points, std::span<const double> weights,
                                         int degree, int threads = 0);

struct QuadratureErrors {
    std::string weights;  // which: "equal", "area", "file"
    double weightSum = 0;  // of the weights as given, before scaling to 4 pi
    // Per degree l = 0 .. L: max over m of |sum_k w_k Y_lm(u_k) - integral Y_lm|
    // (the integral is sqrt(4 pi) for l = 0, else 0), the weights scaled to
    // add up to 4 pi.
    std::vector<double> worstError;
    // The largest t <= L with worstError[l] <= tolerance for every l <= t;
    // -1 when degree 0 fails already.
    int strength = -1;
};

// The tolerance of the design strength: far above the rounding of the sums
// (3e-13 at degree 200 for a product rule exact there, growing about as the
// degree: bench/quadratureRounding.py, docs/quadrature.md) and far below the
// error of a rule that is not exact at a degree.
inline constexpr double kQuadratureTolerance = 1e-10;

// Throws RunError for a weight count that is not the point count, a weight
// that is not finite, or weights whose sum is not above 0.
QuadratureErrors quadratureErrors(const UnitVectors& points, std::span<const double> weights,
                                  int degree, std::string name,
                                  double tolerance = kQuadratureTolerance, int threads = 0);

}  // namespace vorlanix
