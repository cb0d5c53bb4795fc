#pragma once

// One relaxation evaluated by the far field, as the commands and Python make
// it: the tolerance raised to the far field's gradient floor where that is
// above it; where the floor or the far field's error stops it above the
// tolerance asked for, the degree raised by kDegreeStep and the relaxation
// going on from there, up to kMostFarFieldDegree; the stop named for the far
// field where its floor or its error ended the relaxation at last, and
// optionally a finish by the direct sum from where it stopped (whose energy
// and gradient are then those reported).
//
// Near a minimum of a large set the energy changes little for a large
// change of the gradient (at 2·10^4 points, 57 in 2·10^8 between the
// gradients 0.47 and 0.28), so the far field's error counts there: where
// its gradient floor lies above the tolerance, or the line search's last
// decreases cannot be told from its error, the relaxation stops early
// (docs/design/far-field.md). Two degrees more cut that error about
// thirteenfold for about twice an evaluation's time, spent only where the
// default accuracy is not enough.

#include <string>

#include "cartesian/farField.h"
#include "cartesian/relaxation.h"

namespace vorlanix {

inline constexpr int kDegreeStep = 2;
inline constexpr int kMostFarFieldDegree = 18;

struct FarFieldRelaxResult {
    RelaxResult result;       // counts of all parts; energy and gradient of the last
    std::string stop;         // the report's stop words
    double floor = 0;         // the far field's gradient floor at the start of its last part
    int startDegree = 0;      // the engine's degree at the start
    int directEvaluations = 0;  // of the finish
};

// direct: the objective of the finish, or null for none. engine: replaced by
// one of the raised degree where the relaxation raised it.
FarFieldRelaxResult relaxOnFarField(UnitVectors& points, FarFieldEngine& engine, Objective* direct,
                                    const RelaxOptions& options, RelaxMonitor* monitor = nullptr);

// What a relaxation holds beside its configurations, for the check made
// before a run: the far field's tree and sums where it evaluates, and the
// preconditioner's graph and solves where it is taken.
inline std::size_t relaxationExtraBytes(std::size_t points, bool onFarField, Preconditioner choice) {
    return (onFarField ? FarFieldEngine::bytesFor(points) : 0) +
           (preconditionerTaken(choice, onFarField, points) ? points * kPreconditionerBytesPerPoint : 0);
}

// The report's line on it: "far field: degree 14, theta 0.4, gradient floor
// 0.014[ (degree raised from 12)][, neighbour preconditioner (9 graphs)][,
// then 3 direct evaluations]".
std::string farFieldReportLine(const FarFieldEngine& engine, const FarFieldRelaxResult& relaxed);

}  // namespace vorlanix
