// Every method with every line search that is expected to get there, from the
// same pseudo-random start, against energies known in closed form: the
// regular tetrahedron, octahedron and icosahedron.
#include <gtest/gtest.h>

#include <cmath>

#include "sphere/configurations.h"
#include "sphere/uniS2.h"

namespace {
struct Polyhedron {
    int points;
    int metric;
    double energy;
};

// Squared chords: tetrahedron 8/3 (6 pairs); octahedron 2 (12) and 4 (3);
// icosahedron 2 -+ 2/sqrt(5) (30 each) and 4 (6).
const Polyhedron kPolyhedra[] = {
    {4, 1, 6 * 3.0 / 8},
    {4, 2, 6 * 9.0 / 64},
    {6, 1, 12 / 2.0 + 3 / 4.0},
    {6, 2, 12 / 4.0 + 3 / 16.0},
    {12, 1, 39.0},
    {12, 2, 28.5},
    {12, 0, -30 * std::log(0.8) - 6 * std::log(2.0)},
};

struct Combination {
    int method;
    int lineSearch;
};

std::vector<Combination> combinations() {
    std::vector<Combination> all;
    for (int method = 0; method < 6; ++method)
        for (int lineSearch = 1; lineSearch < 4; ++lineSearch) all.push_back({method, lineSearch});
    return all;
}
}  // namespace

TEST(ClosedFormMinima, EveryMethodAndDerivativeSearchReachesThem) {
    for (const Combination& c : combinations()) {
        for (const Polyhedron& polyhedron : kPolyhedra) {
            uniS2 points(polyhedron.points, polyhedron.metric, c.method, c.lineSearch);
            resetRandom();
            points.randomConfiguration();
            points.optimize();
            EXPECT_NEAR(points.fx, polyhedron.energy, 1e-6 * polyhedron.energy)
                << methodNames[c.method] << " " << lineSearchNames[c.lineSearch] << " N="
                << polyhedron.points << " metric " << polyhedron.metric;
        }
    }
}
