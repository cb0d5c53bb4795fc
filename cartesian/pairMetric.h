#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlanix {

// The pair energies of the unit-vector engine, as functions of the squared
// chord d2 = |u_i - u_j|^2 of a pair:
//   L  -log(d2/2)        the exact engine's logarithmic energy
//   H  1/d2              Riesz s = 2
//   G  1/d2^2            Riesz s = 4
//   C  1/d               Riesz s = 1, the Coulomb energy of the Thomson problem
//   Riesz  d^-s          any real s > 0
// "s=1", "s=2" and "s=4" parse to C, H and G, so that they give the same bits.
struct PairMetric {
    enum class Kind { L, H, G, C, Riesz };

    Kind kind = Kind::L;
    double s = 0;  // the Riesz exponent; 2, 4, 1 for H, G, C, unused for L

    // "L", "H", "G", "C" or "s=<value>" with a finite value > 0.
    static std::optional<PairMetric> parse(std::string_view word);
    // The word that parse takes back: "L", "H", "G", "C" or "s=<value>".
    std::string name() const;
    // The energy of one pair at squared chord d2 (the plain formula; the
    // engine's loops have their own, faster forms).
    double pairEnergy(double d2) const;
};

}  // namespace vorlanix
