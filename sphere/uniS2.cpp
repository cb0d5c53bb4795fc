#include "sphere/uniS2.h"

#include "sphere/energy.h"

uniS2::uniS2(int pointCount, int metric, int method, int lineSearchMethod)
    : UnconstrainedOptim(2 * pointCount, 0.0, 0.0, lineSearchMethod),
      pointCount(pointCount),
      metric(metric),
      method(method) {}

void uniS2::evaluateF() { fx = parallelEnergy(x.data(), pointCount, metric, pairWorkspace); }

void uniS2::evaluateG() {
    parallelGradient(x.data(), pointCount, metric, gx.data(), pairWorkspace);
}

void uniS2::setPointCount(int count) {
    resize(2 * count);
    pointCount = count;
}

std::string uniS2::defaultOutputName() const {
    // The names are written without a directory prefix: they land in the
    // current directory.
    static constexpr char metricLetters[3] = {'L', 'H', 'G'};
    return std::string("S2") + metricLetters[metric] + "-" + std::to_string(pointCount) +
           ".opt." + methodNames[method];
}

void uniS2::writeDefaultConfiguration() const { writeConfiguration(defaultOutputName().c_str()); }

int uniS2::optimize() {
    switch (method) {
        case 0: return dfp(lineSearchMethod);
        case 1: return bfgs(lineSearchMethod);
        case 2: return polakRibiere(lineSearchMethod, 0);
        case 3: return polakRibiere(lineSearchMethod, 1);
        case 4: return fletcherReeves(lineSearchMethod, 0);
        case 5: return fletcherReeves(lineSearchMethod, 1);
        default: evaluateF(); return 0;
    }
}

std::optional<std::pair<int, int>> uniS2::coincidentPair() const {
    const double* xs = x.data();
    for (int i = 0; i < pointCount; ++i)
        for (int j = i + 1; j < pointCount; ++j)
            if (squaredChord(xs, i, j) == 0.0) return std::pair{i, j};
    return std::nullopt;
}
