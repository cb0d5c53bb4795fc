#pragma once

#include "cartesian/relaxation.h"

namespace vorlanix {

// L-BFGS on the sphere with the neighbour graph's preconditioner as its
// initial inverse Hessian (H0 = gamma P^-1 in the two-loop recursion), a
// line search for the strong Wolfe conditions along the retraction
// u_i(t) = (u_i + t d_i) / |u_i + t d_i|, and the stop tests of relax(),
// with the same meanings. Where the points have no tessellation (fewer than
// four, or all on one plane), or no iteration is allowed, it is relax()
// itself.
RelaxResult relaxPreconditioned(UnitVectors& points, Objective& objective, const RelaxOptions& options,
                                RelaxMonitor* monitor = nullptr);

}  // namespace vorlanix
