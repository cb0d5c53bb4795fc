#pragma once

#include <cstddef>
#include <string>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

// What a relaxation needs of its start, checked before the work by every
// caller (the commands, the search's walkers, Python): no two points equal,
// and an energy and gradient within the doubles. Each throws RunError with
// one line naming the fault.
void checkNoCoincidentPoints(const UnitVectors& points);
void checkFiniteEnergy(PairEngine& engine, const UnitVectors& points);
// The same with the objective the relaxation will use (the far field's).
void checkFiniteEnergy(Objective& objective, const PairMetric& metric, const UnitVectors& points);
// Both, the cheap one first.
void checkUsableStart(PairEngine& engine, const UnitVectors& points);

// What a relaxation of N points holds at once, in configurations of N points
// (3 N doubles): the points, their gradient and libLBFGS's corrections and
// work vectors.
constexpr std::size_t kConfigurationsPerRelaxation = 40;
long double configurationBytes(std::size_t points);
// Throws MemoryShortage (a RunError) when `configurations` configurations of
// N points are more than the machine or the process may have; `what` ends in
// its verb ("1000 points need").
void requireConfigurationMemory(long double configurations, std::size_t points,
                                const std::string& what);
// One relaxation, and one whose evaluations hold `evaluationBytes` more.
void requireRelaxationMemory(std::size_t points, std::size_t evaluationBytes = 0);

}  // namespace vorlanix
