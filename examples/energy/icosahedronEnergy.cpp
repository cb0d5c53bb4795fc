// The energies of the icosahedron (the lattice L 1 0 of 12 points) from both
// engines: the exact angle-pair energy of Vorlanix, and the unit-vector
// engine's Coulomb energy of the Thomson problem.
#include <cstdio>
#include <vector>

#include "cartesian/pairEngine.h"
#include "sphere/uniS2.h"
#include "vorlanixVersion.h"

int main() {
    const int pointCount = 12;
    uniS2 points(pointCount, /*metric H*/ 1, kInitMethod, /*RSSEARCH*/ 3);
    points.latticeConfiguration(1, 0);
    points.evaluateF();

    vorlanix::PairEngine coulomb(*vorlanix::PairMetric::parse("C"));
    const double thomson = coulomb.energy(vorlanix::fromAngles(points.x));

    std::printf("Vorlanix %s\n", vorlanixVersion);
    std::printf("H energy (sum of 1/d^2): %.17g\n", points.fx);
    std::printf("C energy (sum of 1/d):   %.17g\n", thomson);
    return 0;
}
