/*
 * Keeps the point, gradient and search vectors that the methods and line searches share. A search
 * starts with saveBase, then moveAlongLine places x at a step from that base and the counted
 * evaluations work there. A move clears gradientCurrent and a gradient evaluation sets it, which
 * lets refreshGradient skip a gradient already known at x.
 */
#include "optim/UnconstrainedOptim.h"

UnconstrainedOptim::UnconstrainedOptim(int dim, double fLowerBound, double fReference,
                                       int lineSearchMethod)
    : dim(dim),
      x(static_cast<std::size_t>(dim)),
      gx(static_cast<std::size_t>(dim)),
      iterationCount(0),
      fEvalCount(0),
      gEvalCount(0),
      lineSearchMethod(lineSearchMethod),
      fLowerBound(fLowerBound),
      fReference(fReference),
      xBase(static_cast<std::size_t>(dim)),
      direction(static_cast<std::size_t>(dim)),
      gBase(static_cast<std::size_t>(dim)) {}

void UnconstrainedOptim::resize(int newDim) {
    const auto n = static_cast<std::size_t>(newDim);
    for (std::vector<double>* v : {&x, &gx, &xBase, &direction, &gBase}) {
        v->resize(n);
        v->shrink_to_fit();
    }
    dim = newDim;
}

void UnconstrainedOptim::moveAlongLine(double step) {
    double* xs = x.data();
    const double* base = xBase.data();
    const double* d = direction.data();
    for (int i = dim - 1; i >= 0; --i) xs[i] = step * d[i] + base[i];
    gradientCurrent = 0;
}

// Uses gx as stored, so the result is the slope at x only while gradientCurrent is 1.
double UnconstrainedOptim::directionalDerivative() const {
    const double* g = gx.data();
    const double* d = direction.data();
    double sum = 0.0;
    for (int i = dim - 1; i >= 0; --i) sum += g[i] * d[i];
    return sum;
}

// gBase is the gradient at xBase only if gx is current on entry.
void UnconstrainedOptim::saveBase() {
    for (int i = dim - 1; i >= 0; --i) {
        xBase[i] = x[i];
        gBase[i] = gx[i];
    }
}

void UnconstrainedOptim::countedEvaluateF() {
    evaluateF();
    fEvalCount += 1;
}

void UnconstrainedOptim::countedEvaluateG() {
    evaluateG();
    gEvalCount += 1;
    gradientCurrent = 1;
}
