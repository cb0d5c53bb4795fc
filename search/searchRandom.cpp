/*
 * Draws every variate from one 64-bit Mersenne Twister, so the engine's text form alone is enough
 * to resume the sequence.
 */
#include "search/searchRandom.h"

#include <cmath>
#include <sstream>

namespace vorlanix {

SearchRandom::SearchRandom(std::uint64_t seed, std::uint64_t stream) {
    // Split into halves because seed_seq keeps only 32 bits of each value.
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(stream),
                           static_cast<std::uint32_t>(stream >> 32)};
    engine_.seed(sequence);
}

// The top 53 bits scaled by 2^-53 fill a double exactly: 0 can occur, 1 cannot.
double SearchRandom::uniform() { return static_cast<double>(engine_() >> 11) * 0x1p-53; }

// Requires count > 0. For 10 the limit is UINT64_MAX - 5, a multiple of 10, so each remainder is
// equally likely.
std::uint64_t SearchRandom::below(std::uint64_t count) {
    // Outputs in the last, incomplete run of `count` values are drawn again.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % count;
    std::uint64_t value;
    do value = engine_();
    while (value >= limit);
    return value % count;
}

void SearchRandom::pointOnSphere(double& x, double& y, double& z) {
    double a, b, s;
    do {
        a = uniformSigned();
        b = uniformSigned();
        s = a * a + b * b;
    } while (s >= 1);
    // Gives unit length without normalising: a = 0.6, b = 0 yields s = 0.36 and the point (0.96,
    // 0, 0.28).
    const double scale = 2 * std::sqrt(1 - s);
    x = a * scale;
    y = b * scale;
    z = 1 - 2 * s;
}

std::string SearchRandom::state() const {
    std::ostringstream out;
    out << engine_;
    return out.str();
}

bool SearchRandom::setState(const std::string& text) {
    std::istringstream in(text);
    // Parsed into a separate engine so that a rejected text leaves the current one untouched.
    std::mt19937_64 engine;
    in >> engine;
    if (in.fail()) return false;
    in >> std::ws;
    if (!in.eof()) return false;
    engine_ = engine;
    return true;
}

}  // namespace vorlanix
