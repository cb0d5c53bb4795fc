#pragma once

#include <cstddef>
#include <vector>

#include "directions/directionSets.h"

// The order of a scheme for a scan that may stop early: the directions stay
// where they are, but are put in an order whose every prefix is as uniform
// as it can be. Built greedily: each next direction is the one that adds the
// least antipodal energy to the prefix before it. The first direction is
// free (every single direction has the same energy), so the greedy order is
// built from each of the first `firstChoices` directions, and the order kept
// is the one whose worst prefix ratio is lowest (then the lowest mean ratio,
// then the earlier first direction).

namespace vorlanix {

struct OrderSettings {
    std::size_t firstChoices = 32;  // at most N
    int referenceStarts = 1;        // relaxations behind each prefix's reference
    DirectionSettings directions;
};

struct OrderResult {
    std::vector<std::size_t> order;  // order[k]: the index of the k-th direction in the input
    std::vector<SetEnergy> prefixes;  // prefixes[k]: the first k + 1 directions
    double worstRatio() const;
};

// The greedy order from one first direction; for each prefix the pair sum
// form of its antipodal energy (cartesian/antipodal.h), accumulated as the
// order grows.
struct GreedyOrder {
    std::vector<std::size_t> order;
    std::vector<double> prefixPairSums;
};
GreedyOrder greedyOrder(const UnitVectors& directions, const PairMetric& metric, std::size_t first);

OrderResult orderForPrefixes(const UnitVectors& directions, const OrderSettings& settings);

}  // namespace vorlanix
