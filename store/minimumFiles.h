#pragma once

#include <string>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"
#include "pointfiles/pointFile.h"
#include "cartesian/filePoints.h"
#include "store/minimaStore.h"

namespace vorlanix {

// A minimum to store from points given from outside (a file, Python):
// relaxed unless kept as given, its energy and gradient computed from the
// points, never taken from where they came. Throws RunError for points the
// engine cannot use or that do not relax within the relaxation's limit;
// `source` names them in that message and in the provenance.
MinimumToStore minimumFromPoints(const PairMetric& metric, UnitVectors points, bool relax,
                                 const std::string& source);

// Writes a stored minimum's points in the format its name's extension says
// (pointfiles/pointFile.h), x y z lines for any other name, with the energy
// where the format has room.
void writeMinimum(const std::string& name, const StoredMinimum& m);

}  // namespace vorlanix
