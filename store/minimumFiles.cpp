/*
 * Builds a minimum for the store from outside points, and writes a stored one to a point file.
 */
#include "store/minimumFiles.h"

#include <utility>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "cartesian/startChecks.h"
#include "common/errorLine.h"
#include "common/runError.h"

namespace vorlanix {

MinimumToStore minimumFromPoints(const PairMetric& metric, UnitVectors points, bool relax,
                                 const std::string& source) {
    PairEngine engine(metric);
    checkUsableStart(engine, points);
    MinimumToStore minimum;
    minimum.metric = metric;
    minimum.relaxed = relax;
    if (relax) {
        EngineObjective objective(engine);
        // Moves the points in place. The qualified name is needed because the bool parameter hides
        // the function.
        const RelaxResult relaxed = vorlanix::relax(points, objective, RelaxOptions{});
        if (relaxed.stop == RelaxStop::IterationLimit)
            throw RunError(quotedName(source) + " did not relax to a minimum within " +
                           std::to_string(RelaxOptions{}.maxIterations) + " iterations");
    }
    UnitVectors gradient;
    // Evaluated after any relaxation, so energy and gradient belong to the points that are stored.
    minimum.energy = engine.energyAndGradient(points, gradient);
    minimum.gradientNorm = tangentialNorm(gradient);
    minimum.points = std::move(points);
    // "a.xyz" becomes "a.xyz, relaxed" or "a.xyz, as given".
    minimum.found.source = source + (relax ? ", relaxed" : ", as given");
    return minimum;
}

// Needs a minimum from best() or byId(); rows from list() carry no points.
void writeMinimum(const std::string& name, const StoredMinimum& m) {
    PointSet set;
    set.coordinates = Coordinates::Vectors;
    set.values.reserve(3 * m.points.size());
    for (std::size_t i = 0; i < m.points.size(); ++i)
        set.values.insert(set.values.end(), {m.points.x[i], m.points.y[i], m.points.z[i]});
    PointFileNotes notes;
    notes.energy = m.energy;
    notes.energyKind = m.kind;
    writePointFile(name, outputFormatFor(name, PointFormat::Vectors), set, notes);
}

}  // namespace vorlanix
