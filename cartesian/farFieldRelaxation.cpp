#include "cartesian/farFieldRelaxation.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace vorlanix {

namespace {

// One relaxation told to the monitor as one, though it runs in parts (an
// accuracy each, then the direct finish): its iterations and evaluations
// count on from the parts before.
class ContinuedMonitor final : public RelaxMonitor {
public:
    explicit ContinuedMonitor(RelaxMonitor* monitor) : monitor_(monitor) {}
    void partDone(const RelaxResult& part) {
        iterations_ += part.iterations;
        evaluations_ += part.evaluations;
    }
    void iterationDone(int iteration, double energy, double gradientNorm, int evaluations) override {
        if (monitor_)
            monitor_->iterationDone(iterations_ + iteration, energy, gradientNorm, evaluations_ + evaluations);
    }
    bool stopRequested() const override { return monitor_ && monitor_->stopRequested(); }
    void pointReached(const UnitVectors& points) override {
        if (monitor_) monitor_->pointReached(points);
    }

private:
    RelaxMonitor* monitor_;
    int iterations_ = 0, evaluations_ = 0;
};

// Each part on the far field begins with its floor, measured at its start.
double floorAt(FarFieldEngine& engine, const UnitVectors& points) {
    UnitVectors gradient;
    engine.energyAndGradient(points, gradient);
    return engine.gradientFloor();
}

void addPart(RelaxResult& whole, const RelaxResult& part) {
    whole.energy = part.energy, whole.gradientNorm = part.gradientNorm, whole.stop = part.stop;
    whole.iterations += part.iterations, whole.evaluations += part.evaluations;
    whole.neighbourGraphs += part.neighbourGraphs;
}

// The far field's error, not the tolerance asked for, ended the part: its
// floor was above that tolerance, or no lower energy could be told apart
// from its error along the line.
bool stoppedByTheFarField(const RelaxResult& part, double floor, const RelaxOptions& options,
                          std::size_t count) {
    return part.stop == RelaxStop::NoProgress ||
           (part.stop == RelaxStop::GradientSmall &&
            floor > gradientToleranceAt(options, part.energy, count));
}

void setDegree(FarFieldEngine& engine, int degree) {
    FarFieldSettings settings = engine.settings();
    settings.degree = degree;
    std::shared_ptr<const FarFieldSharing> sharing = engine.sharing();
    engine = FarFieldEngine(engine.metric(), settings, engine.maxThreads(), engine.vectorPath());
    engine.shareWork(std::move(sharing));
}

}  // namespace

FarFieldRelaxResult relaxOnFarField(UnitVectors& points, FarFieldEngine& engine, Objective* direct,
                                    const RelaxOptions& options, RelaxMonitor* monitor) {
    FarFieldRelaxResult relaxed;
    RelaxResult& result = relaxed.result;
    relaxed.startDegree = engine.settings().degree;
    ContinuedMonitor continued(monitor);
    // Relaxation on the far field, the degree raised while the far field's
    // error stops it above the tolerance and the degree may still rise.
    for (;;) {
        relaxed.floor = floorAt(engine, points);
        ++result.evaluations;
        continued.partDone(RelaxResult{.evaluations = 1});
        RelaxOptions raised = options;
        raised.gradientTolerance = std::max(options.gradientTolerance, relaxed.floor);
        raised.maxIterations = std::max(0, options.maxIterations - result.iterations);
        raised.preconditioner =
            preconditionerTaken(raised.preconditioner, true, points.size()) ? Preconditioner::NeighbourGraph : Preconditioner::None;
        EngineObjective objective(engine);
        const RelaxResult part = relax(points, objective, raised, &continued);
        continued.partDone(part);
        addPart(result, part);
        // A line search that fails far above the rounding level is raised
        // too: on the far field the energy's error can end it there (the
        // preconditioned search at degree 4, 600 points, gradient 10 with
        // the floor at 1.1).
        const bool byFarField = stoppedByTheFarField(part, relaxed.floor, options, points.size()) ||
                                part.stop == RelaxStop::LineSearchFailed;
        const int degree = engine.settings().degree + kDegreeStep;
        if (!byFarField || degree > kMostFarFieldDegree) break;
        setDegree(engine, degree);
    }
    relaxed.stop = std::string(stopReason(result.stop));
    if (stoppedByTheFarField(result, relaxed.floor, options, points.size()))
        relaxed.stop = result.stop == RelaxStop::NoProgress ? "no lower energy within the far field's error"
                                                            : "gradient below the far field's floor";

    const bool finish = direct && result.stop != RelaxStop::Interrupted &&
                        result.stop != RelaxStop::IterationLimit;
    if (!finish) return relaxed;
    RelaxOptions rest = options;
    rest.maxIterations = std::max(0, options.maxIterations - result.iterations);
    const RelaxResult last = relax(points, *direct, rest, &continued);
    relaxed.directEvaluations = last.evaluations;
    addPart(result, last);
    relaxed.stop = std::string(stopReason(last.stop));
    return relaxed;
}

std::string farFieldReportLine(const FarFieldEngine& engine, const FarFieldRelaxResult& relaxed) {
    char line[200];
    std::snprintf(line, sizeof line, "far field: degree %d, theta %g, gradient floor %.3g",
                  engine.settings().degree, engine.settings().theta, relaxed.floor);
    std::string text = line;
    if (relaxed.startDegree != 0 && relaxed.startDegree != engine.settings().degree)
        text += " (degree raised from " + std::to_string(relaxed.startDegree) + ")";
    if (const int graphs = relaxed.result.neighbourGraphs; graphs > 0)
        text += ", neighbour preconditioner (" + std::to_string(graphs) + (graphs == 1 ? " graph)" : " graphs)");
    if (relaxed.directEvaluations > 0)
        text += ", then " + std::to_string(relaxed.directEvaluations) + " direct evaluations";
    return text + "\n";
}

}  // namespace vorlanix
