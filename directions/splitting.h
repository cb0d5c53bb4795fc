#pragma once

#include <cstddef>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "directions/directionSets.h"

// A scheme of N directions acquired in K parts: each part near-uniform by
// itself, and all of them together near-uniform too (a scan stopped after a
// part, or a part lost to motion, still leaves a balanced set). The
// directions move to minimise
//     sum_k w_k E(part k) + w_union E(all N),
// E the antipodal energy. The parts are consecutive: part k is directions
// [n_0 + ... + n_{k-1}, ... + n_k).

namespace vorlanix {

struct SplitSettings {
    std::vector<std::size_t> sizes;  // n_k, each at least 1
    // K + 1 weights: the parts', then the union's; empty: all 1. Each >= 0,
    // and every direction in a term of positive weight.
    std::vector<double> weights;
    int starts = 16;           // uniform random starts; the lowest objective is kept
    int referenceStarts = 4;   // relaxations behind each reference energy
    DirectionSettings directions;
};

// Throws RunError, in the command line's words, for sizes or weights that
// define no split.
void checkSplitSettings(const SplitSettings& settings);
// The weights with the default filled in.
std::vector<double> splitWeights(const SplitSettings& settings);

// The weighted objective and its gradient, for relax().
class SplitObjective final : public Objective {
public:
    SplitObjective(PairEngine& engine, std::vector<std::size_t> sizes, std::vector<double> weights);
    double energyAndGradient(const UnitVectors& directions, UnitVectors& gradient) override;

private:
    PairEngine& engine_;
    std::vector<std::size_t> sizes_;
    std::vector<double> weights_;
    UnitVectors part_, partGradient_;
};

struct SplitResult {
    UnitVectors directions;   // the parts one after another, each in the upper hemisphere
    double objective = 0;
    std::vector<SetEnergy> parts;
    SetEnergy whole;
    bool interrupted = false;  // ended early: the best so far
};

// Each part's and the union's antipodal energy; references not filled in.
std::vector<double> partEnergies(const UnitVectors& directions,
                                 const std::vector<std::size_t>& sizes, PairEngine& engine);

SplitResult splitDirections(const SplitSettings& settings);

}  // namespace vorlanix
