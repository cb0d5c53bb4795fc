#include "cartesian/unitVectors.h"

#include <cmath>

#include "common/sphereCoordinates.h"

namespace vorlanix {

UnitVectors fromAngles(std::span<const double> angles) {
    UnitVectors points(angles.size() / 2);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Vector3 v = vectorOfAngles(angles[2 * k], angles[2 * k + 1]);
        points.x[k] = v.x;
        points.y[k] = v.y;
        points.z[k] = v.z;
    }
    return points;
}

std::vector<double> toAngles(const UnitVectors& points) {
    std::vector<double> angles(2 * points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const LongitudeLatitude a = anglesOfVector(points.x[k], points.y[k], points.z[k]);
        angles[2 * k] = a.longitude;
        angles[2 * k + 1] = a.latitude;
    }
    return angles;
}

void normalise(UnitVectors& points) {
    for (std::size_t k = 0; k < points.size(); ++k) {
        double length =
            std::sqrt(points.x[k] * points.x[k] + points.y[k] * points.y[k] + points.z[k] * points.z[k]);
        // The squares underflow for components below about 1e-154 and
        // overflow above 1e154; hypot scales instead. Only there, so that
        // every ordinary vector keeps the bits it always had.
        if (!(length > 1e-150 && length < 1e150)) length = std::hypot(points.x[k], points.y[k], points.z[k]);
        if (length == 0) continue;
        points.x[k] /= length;
        points.y[k] /= length;
        points.z[k] /= length;
    }
}

}  // namespace vorlanix
