#include "cartesian/randomPoints.h"

#include <cmath>

namespace vorlanix {

double UniformSpherePoints::symmetricUnit() {
    // The top 53 bits as an integer below 2^53, exactly representable.
    const double k = static_cast<double>(generator_() >> 11);
    return k * 0x1p-52 - 1;
}

void UniformSpherePoints::draw(double& x, double& y, double& z) {
    double a = 0, b = 0, s = 0;
    // s = 0 has no direction; 1 - pi/4 of the pairs fall outside the disc.
    do {
        a = symmetricUnit();
        b = symmetricUnit();
        s = a * a + b * b;
    } while (s >= 1 || s == 0);
    const double scale = 2 * std::sqrt(1 - s);
    x = a * scale;
    y = b * scale;
    z = 1 - 2 * s;
}

UnitVectors UniformSpherePoints::draw(std::size_t count) {
    UnitVectors points(count);
    for (std::size_t i = 0; i < count; ++i) draw(points.x[i], points.y[i], points.z[i]);
    return points;
}

}  // namespace vorlanix
