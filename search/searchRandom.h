#pragma once

#include <cstdint>
#include <random>
#include <string>

namespace vorlanix {

// The generator of one basin-hopping walker, owned by it and seeded
// explicitly. The 64-bit Mersenne Twister and std::seed_seq are specified to
// the bit by the standard, and every number drawn here is derived from its raw
// outputs by integer arithmetic and exactly rounded operations (no standard
// distribution, whose algorithm each library chooses), so a seed gives the
// same search on every platform.
class SearchRandom {
public:
    // Walker `stream` of the search seeded with `seed`: different streams of
    // one seed, and one stream of different seeds, are unrelated.
    SearchRandom(std::uint64_t seed, std::uint64_t stream);

    // Uniform on [0, 1), the top 53 bits of one output.
    double uniform();
    // Uniform on [-1, 1).
    double uniformSigned() { return 2 * uniform() - 1; }
    // Uniform on {0, ..., count - 1}, count > 0, without bias.
    std::uint64_t below(std::uint64_t count);
    // Uniform on the unit sphere (Marsaglia's method: square roots only, no
    // trigonometric function whose rounding a library may choose).
    void pointOnSphere(double& x, double& y, double& z);

    // The generator's whole state as the standard's text form, and back.
    std::string state() const;
    // False when the text is not such a state (the generator is unchanged).
    bool setState(const std::string& text);

    bool operator==(const SearchRandom&) const = default;

private:
    std::mt19937_64 engine_;
};

}  // namespace vorlanix
