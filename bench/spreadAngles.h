#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Pseudo-random points uniform on the sphere, as angle pairs (longitude,
// latitude), the same in every run of every benchmark: a 64-bit linear
// congruential generator, its top 53 bits as the double.
inline std::vector<double> spreadAngles(std::size_t n) {
    std::vector<double> x(2 * n);
    std::uint64_t state = 12345;
    const double pi = std::acos(-1.0);
    auto uniform = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (std::size_t k = 0; k < n; ++k) {
        x[2 * k] = (2 * uniform() - 1) * pi;
        x[2 * k + 1] = std::asin(2 * uniform() - 1);
    }
    return x;
}
