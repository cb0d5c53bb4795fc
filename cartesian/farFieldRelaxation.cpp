#include "cartesian/farFieldRelaxation.h"

#include <algorithm>
#include <cstdio>

namespace vorlanix {

FarFieldRelaxResult relaxOnFarField(UnitVectors& points, FarFieldEngine& engine, Objective* direct,
                                    const RelaxOptions& options, RelaxMonitor* monitor) {
    FarFieldRelaxResult relaxed;
    UnitVectors gradient;
    engine.energyAndGradient(points, gradient);
    relaxed.floor = engine.gradientFloor();
    RelaxOptions raised = options;
    raised.gradientTolerance = std::max(options.gradientTolerance, relaxed.floor);

    EngineObjective objective(engine);
    RelaxResult& result = relaxed.result;
    result = relax(points, objective, raised, monitor);
    relaxed.stop = std::string(stopReason(result.stop));
    // The floor, not the tolerance asked for, ended it; or the far field's
    // error hid any lower energy along the line.
    if (result.stop == RelaxStop::GradientSmall &&
        relaxed.floor > gradientToleranceAt(options, result.energy, points.size()))
        relaxed.stop = "gradient below the far field's floor";
    if (result.stop == RelaxStop::NoProgress) relaxed.stop = "no lower energy within the far field's error";

    const bool finish = direct && result.stop != RelaxStop::Interrupted &&
                        result.stop != RelaxStop::IterationLimit;
    if (!finish) return relaxed;
    RelaxOptions rest = options;
    rest.maxIterations = std::max(0, options.maxIterations - result.iterations);
    const RelaxResult last = relax(points, *direct, rest, monitor);
    relaxed.directEvaluations = last.evaluations;
    result.energy = last.energy, result.gradientNorm = last.gradientNorm;
    result.iterations += last.iterations, result.evaluations += last.evaluations;
    result.stop = last.stop;
    relaxed.stop = std::string(stopReason(last.stop));
    return relaxed;
}

std::string farFieldReportLine(const FarFieldEngine& engine, const FarFieldRelaxResult& relaxed) {
    char line[200];
    std::snprintf(line, sizeof line, "far field: degree %d, theta %g, gradient floor %.3g",
                  engine.settings().degree, engine.settings().theta, relaxed.floor);
    std::string text = line;
    if (relaxed.directEvaluations > 0)
        text += ", then " + std::to_string(relaxed.directEvaluations) + " direct evaluations";
    return text + "\n";
}

}  // namespace vorlanix
