#pragma once

#include <cmath>

// The one conversion between the angles of configuration files (longitude,
// then latitude, -pi/2 at the south pole, radians) and unit vectors, for
// every layer that holds points in both forms.

namespace vorlanix {

struct Vector3 {
    double x, y, z;
};

struct LongitudeLatitude {
    double longitude, latitude;
};

inline Vector3 vectorOfAngles(double longitude, double latitude) {
    const double c = std::cos(latitude);
    return {c * std::cos(longitude), c * std::sin(longitude), std::sin(latitude)};
}

inline LongitudeLatitude anglesOfVector(double x, double y, double z) {
    // atan2 of both parts keeps the latitude accurate near the poles, where
    // asin(z) loses half the digits.
    return {std::atan2(y, x), std::atan2(z, std::hypot(x, y))};
}

}  // namespace vorlanix
