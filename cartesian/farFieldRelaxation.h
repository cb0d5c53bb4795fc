#pragma once

// One relaxation evaluated by the far field, as the commands and Python make
// it: the tolerance raised to the far field's gradient floor where that is
// above it, the stop named for the far field where its floor or its error
// ended the relaxation, and optionally a finish by the direct sum from where
// it stopped (whose energy and gradient are then those reported).

#include <string>

#include "cartesian/farField.h"
#include "cartesian/relaxation.h"

namespace vorlanix {

struct FarFieldRelaxResult {
    RelaxResult result;       // counts of both parts; energy and gradient of the last
    std::string stop;         // the report's stop words
    double floor = 0;         // the far field's gradient floor at the start
    int directEvaluations = 0;  // of the finish
};

// direct: the objective of the finish, or null for none.
FarFieldRelaxResult relaxOnFarField(UnitVectors& points, FarFieldEngine& engine, Objective* direct,
                                    const RelaxOptions& options, RelaxMonitor* monitor = nullptr);

// The report's line on it: "far field: degree 12, theta 0.4, gradient floor
// 0.014[, then 3 direct evaluations]".
std::string farFieldReportLine(const FarFieldEngine& engine, const FarFieldRelaxResult& relaxed);

}  // namespace vorlanix
