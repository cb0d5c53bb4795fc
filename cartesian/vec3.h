#pragma once

#include <cmath>

#include "cartesian/unitVectors.h"

namespace vorlanix {

// A point or direction in space, for the geometry of one point at a time
// (the point sets themselves are UnitVectors, three arrays).
struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalised(const Vec3& a) { return (1 / norm(a)) * a; }

inline Vec3 pointOf(const UnitVectors& points, std::size_t k) {
    return {points.x[k], points.y[k], points.z[k]};
}

// The squared chord of two points from the differences of their unit
// vectors: accurate to rounding relative to the chord itself, however close
// the points are (the angle formula's error is absolute, about 4e-16 in d2).
inline double squaredChord(const UnitVectors& points, std::size_t i, std::size_t j) {
    const double dx = points.x[i] - points.x[j], dy = points.y[i] - points.y[j],
                 dz = points.z[i] - points.z[j];
    return dx * dx + dy * dy + dz * dz;
}

// The angle between two unit vectors, accurate for small and large angles
// alike (acos of the dot product loses half the digits near 0 and pi).
inline double angleBetween(const Vec3& a, const Vec3& b) {
    return std::atan2(norm(cross(a, b)), dot(a, b));
}

}  // namespace vorlanix
