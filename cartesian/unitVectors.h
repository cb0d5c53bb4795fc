#pragma once

#include <cstddef>
#include <new>
#include <span>
#include <vector>

namespace vorlanix {

// Storage aligned to a cache line, so that vector loads of a coordinate array
// never straddle two lines.
template <class T>
struct CacheLineAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}

    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), alignment));
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p, alignment); }

    template <class U>
    bool operator==(const CacheLineAllocator<U>&) const { return true; }
};

using AlignedDoubles = std::vector<double, CacheLineAllocator<double>>;

// N points as three coordinate arrays (structure of arrays). For a point set
// they are unit vectors; the same type holds gradients and search directions.
struct UnitVectors {
    AlignedDoubles x, y, z;

    UnitVectors() = default;
    explicit UnitVectors(std::size_t count) : x(count), y(count), z(count) {}
    std::size_t size() const { return x.size(); }
};

// From and to the angle layout of configuration files and of the exact
// engine: point k is angles[2k] (longitude) and angles[2k+1] (latitude, -pi/2
// at the south pole), radians.
UnitVectors fromAngles(std::span<const double> angles);
std::vector<double> toAngles(const UnitVectors& points);

// Scales every vector to unit length. A zero vector stays zero.
void normalise(UnitVectors& points);

}  // namespace vorlanix
