/*
 * Turns a metric's word into a kind with its exponent and back, and gives one pair's energy
 * through pairTermOf. Parsing folds the exponents 1, 2 and 4 into their named kinds, so "s=2"
 * comes back from name() as "H".
 */
#include "cartesian/pairMetric.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "cartesian/energyKinds.h"

namespace vorlanix {

std::optional<PairMetric> PairMetric::parse(std::string_view word) {
    if (word == "L") return PairMetric{Kind::L, 0};
    if (word == "H") return PairMetric{Kind::H, 2};
    if (word == "G") return PairMetric{Kind::G, 4};
    if (word == "C") return PairMetric{Kind::C, 1};
    if (!word.starts_with("s=")) return std::nullopt;
    const std::string_view number = word.substr(2);
    double s = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), s);
    // from_chars stops quietly at the first character it can't use, so the end test is what
    // rejects "s=3x"; it also reads "inf" and "nan", which isfinite turns away.
    if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(s) ||
        !(s > 0))
        return std::nullopt;
    if (s == 1) return PairMetric{Kind::C, 1};
    if (s == 2) return PairMetric{Kind::H, 2};
    if (s == 4) return PairMetric{Kind::G, 4};
    return PairMetric{Kind::Riesz, s};
}

std::string PairMetric::name() const {
    switch (kind) {
        case Kind::L: return "L";
        case Kind::H: return "H";
        case Kind::G: return "G";
        case Kind::C: return "C";
        case Kind::Riesz: break;
    }
    char buffer[40];
    // Seventeen significant digits bring back the same double when parsed.
    std::snprintf(buffer, sizeof buffer, "s=%.17g", s);
    return buffer;
}

double PairMetric::pairEnergy(double d2) const { return pairTermOf(*this, d2).value; }

}  // namespace vorlanix
