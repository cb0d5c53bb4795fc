/*
 * Supplies the sphere's pair energies as the objective of the inherited minimisers. The
 * evaluations read the angles in x and write fx or gx, sharing pairWorkspace, so two evaluations
 * of one object must not overlap. optimize picks the minimiser from the method code.
 */
#include "sphere/uniS2.h"

#include "sphere/energy.h"

#include <stdexcept>
#include <string>

// Each point takes two variables, hence the doubled dimension. The metric and method codes are
// stored unchecked; a bad method code throws only once methodOfCode sees it.
uniS2::uniS2(int pointCount, int metric, int method, int lineSearchMethod)
    : UnconstrainedOptim(2 * pointCount, 0.0, 0.0, lineSearchMethod),
      pointCount(pointCount),
      metric(metric),
      method(method) {}

void uniS2::evaluateF() { fx = parallelEnergy(x.data(), pointCount, metric, pairWorkspace); }

void uniS2::evaluateG() {
    parallelGradient(x.data(), pointCount, metric, gx.data(), pairWorkspace);
}

// The count changes only after resize returns, so an exception there leaves the old count.
void uniS2::setPointCount(int count) {
    resize(2 * count);
    pointCount = count;
}

// With metric letter L, 12 points and method 3 the name is S2L-12.opt.prr.
std::string uniS2::defaultOutputName() const {
    // The names are written without a directory prefix: they land in the
    // current directory.
    return std::string("S2") + metricLetters[static_cast<int>(exactMetricOfCode(metric))] + "-" +
           std::to_string(pointCount) + ".opt." + methodNames[static_cast<int>(methodOfCode(method))];
}

void uniS2::writeDefaultConfiguration() const { writeConfiguration(defaultOutputName().c_str()); }

Method methodOfCode(int code) {
    // optimize relies on this range test: its switch has no default, and passing its end is
    // undefined behaviour.
    if (code < 0 || code > kInitMethod)
        throw std::invalid_argument("method code " + std::to_string(code) + " is none of " +
                                    "dfp, bfgs, pr, prr, fr, frr, init");
    return static_cast<Method>(code);
}

int uniS2::optimize() {
    switch (methodOfCode(method)) {
        case Method::Dfp: return dfp(lineSearchMethod);
        case Method::Bfgs: return bfgs(lineSearchMethod);
        case Method::Pr: return polakRibiere(lineSearchMethod, 0);
        case Method::Prr: return polakRibiere(lineSearchMethod, 1);
        case Method::Fr: return fletcherReeves(lineSearchMethod, 0);
        case Method::Frr: return fletcherReeves(lineSearchMethod, 1);
        case Method::Init: evaluateF(); return 0;
    }
    __builtin_unreachable();  // methodOfCode admits no other
}

// Tests up to n(n-1)/2 pairs, 6 for 4 points, and returns the first hit with i < j; fewer than two
// points give none.
std::optional<std::pair<int, int>> uniS2::coincidentPair() const {
    const double* xs = x.data();
    for (int i = 0; i < pointCount; ++i)
        for (int j = i + 1; j < pointCount; ++j)
            if (squaredChord(xs, i, j) == 0.0) return std::pair{i, j};
    return std::nullopt;
}
