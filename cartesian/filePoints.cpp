/*
 * Converts between a point set's interleaved list and the engine's separate x, y and z arrays:
 * point k holds values 3k to 3k + 2, so point 2 is values 6, 7 and 8; angle pairs go through
 * fromAngles instead.
 */
#include "cartesian/filePoints.h"

namespace vorlanix {

UnitVectors unitVectorsOf(const PointSet& points) {
    if (points.coordinates == Coordinates::Angles) return fromAngles(points.values);
    UnitVectors vectors(points.size());
    for (std::size_t k = 0; k < vectors.size(); ++k) {
        vectors.x[k] = points.values[3 * k];
        vectors.y[k] = points.values[3 * k + 1];
        vectors.z[k] = points.values[3 * k + 2];
    }
    return vectors;
}

PointSet pointSetOf(const UnitVectors& points) {
    PointSet set;
    set.coordinates = Coordinates::Vectors;
    set.values.resize(3 * points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        set.values[3 * k] = points.x[k];
        set.values[3 * k + 1] = points.y[k];
        set.values[3 * k + 2] = points.z[k];
    }
    return set;
}

}  // namespace vorlanix
