// The pair engine against the long-double reference at N = 1000 and 10000
// for every metric, on spread points and on spread points with a
// near-coincident and a near-antipodal pair: one Markdown table row per
// case. Exits 1 when an energy is more than 1e-13 or a gradient more than
// 1e-12 away (relative, 2-norm). The suite checks N = 1000; N = 10000 in long
// double is too slow for it under the sanitizers.
//   cartesianAccuracy [N ...]      (default 1000 10000)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/preciseReference.h"

namespace {

vorlanix::UnitVectors spreadPoints(std::size_t n, std::uint64_t seed, bool awkward) {
    vorlanix::UnitVectors u(n);
    const double pi = std::acos(-1.0);
    auto uniform = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) * 0x1.0p-53;
    };
    for (std::size_t k = 0; k < n; ++k) {
        const double z = 2 * uniform() - 1, longitude = 2 * pi * uniform();
        const double r = std::sqrt(1 - z * z);
        u.x[k] = r * std::cos(longitude), u.y[k] = r * std::sin(longitude), u.z[k] = z;
    }
    if (awkward && n >= 4) {
        // Points 0, 1 1e-6 apart; 2, 3 nearly opposite.
        u.x[1] = u.x[0], u.y[1] = u.y[0] + 1e-6, u.z[1] = u.z[0];
        u.x[3] = -u.x[2], u.y[3] = -u.y[2], u.z[3] = -u.z[2] + 1e-7;
        vorlanix::normalise(u);
    }
    return u;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> counts;
    for (int k = 1; k < argc; ++k) counts.push_back(std::strtoul(argv[k], nullptr, 10));
    if (counts.empty()) counts = {1000, 10000};
    bool within = true;
    std::printf("| N | points | metric | energy error | gradient error |\n|---:|---|---|---:|---:|\n");
    for (std::size_t n : counts)
        for (bool awkward : {false, true})
            for (const char* word : {"L", "H", "G", "C", "s=3", "s=0.5", "s=6.5"}) {
                const vorlanix::PairMetric metric = *vorlanix::PairMetric::parse(word);
                const vorlanix::UnitVectors u = spreadPoints(n, 20 + n, awkward);
                const vorlanix::PreciseEvaluation reference = vorlanix::preciseReference(u, metric);
                vorlanix::PairEngine engine(metric);
                vorlanix::UnitVectors gradient;
                const double energy = engine.energyAndGradient(u, gradient);
                const double energyError = reference.energyError(energy);
                const double gradientError = reference.gradientError(gradient);
                within = within && energyError <= 1e-13 && gradientError <= 1e-12;
                std::printf("| %zu | %s | %s | %.1e | %.1e |\n", n, awkward ? "with close pairs" : "spread",
                            word, energyError, gradientError);
                std::fflush(stdout);
            }
    return within ? 0 : 1;
}
