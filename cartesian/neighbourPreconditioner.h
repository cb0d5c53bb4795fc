#pragma once

// The preconditioner of a relaxation of many points: P = L + shift·I, with L
// the Laplacian of the points' Delaunay neighbour graph, each edge weighted
// by exp(-A (r / r_nn - 1)) for its chord r and the mean neighbour chord
// r_nn (Packwood et al., J. Chem. Phys. 144, 164109 (2016)). It models the
// Hessian of a nearly crystalline sheet of points, whose stiffness runs from
// the long elastic waves to the nearest-neighbour scale; L-BFGS with
// H0 = P^-1 no longer needs iterations in proportion to that spread.
//
// P is the same for the x, y and z coordinates; P z = g is solved by
// conjugate gradients from z = 0 to a fixed relative residual, each
// coordinate sequentially, so its bits are those of every thread count and
// run.

#include <cstddef>
#include <memory>

#include "cartesian/unitVectors.h"

namespace vorlanix {

struct NeighbourPreconditionerSettings {
    // A in the edge weight: neighbours beyond r_nn count for less.
    double weightDecay = 3;
    // The shift, relative to the mean weighted degree: it keeps P positive
    // definite (L's constant vector is its null space) and sets where the
    // preconditioner stops acting on the longest waves. Evaluations to the
    // tolerance at 2·10^4 points (C, far field): 1550 at 0.01, 1290 at 0.1,
    // 1628 at 0.3, 2025 at 1; 2856 without the preconditioner.
    double relativeShift = 0.1;
};

class NeighbourPreconditioner {
public:
    // Empty where the points have no hull (fewer than four, or all on one
    // plane): the caller then goes on without one. A point too close to
    // another for the hull to tell them apart has no edges, and its row of
    // P is the shift alone.
    static std::unique_ptr<NeighbourPreconditioner> build(const UnitVectors& points,
                                                          const NeighbourPreconditionerSettings& settings = {});
    ~NeighbourPreconditioner();

    // z = P^-1 g, coordinate by coordinate, to a relative residual of 1e-4.
    void solve(const UnitVectors& g, UnitVectors& z) const;
    // The mean chord between Delaunay neighbours.
    double neighbourDistance() const { return neighbourDistance_; }

private:
    struct Factor;
    NeighbourPreconditioner(std::unique_ptr<Factor> factor, double neighbourDistance);
    std::unique_ptr<Factor> factor_;
    double neighbourDistance_ = 0;
};

}  // namespace vorlanix
