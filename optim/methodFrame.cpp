// The frame that all six methods share: start-up, the line-search step, the
// decrease test, the gradient refresh and the result.
#include <climits>
#include <cmath>

#include "optim/UnconstrainedOptim.h"

namespace {
// The first search of a run sizes its first trial from this "previous value",
// which makes the first trial step exactly 1.
constexpr double kNoPreviousValue = 1.0e30;
}  // namespace

std::optional<LineSearch> lineSearchOfCode(int code) {
    if (code < 0 || code > 3) return std::nullopt;
    return static_cast<LineSearch>(code);
}

void UnconstrainedOptim::startMethod(double& previousValue) {
    iterationCount = 0;
    fEvalCount = 0;
    gEvalCount = 0;
    previousValue = kNoPreviousValue;
    countedEvaluateF();
    countedEvaluateG();
}

void UnconstrainedOptim::searchAlongDirection(int lineSearch, double& step, double& slope,
                                              double& previousValue) {
    saveBase();
    const std::optional<LineSearch> search = lineSearchOfCode(lineSearch);
    if (!search) {
        // No search: x stays at xBase, so the decrease test ends the run.
        previousValue = fx;
    } else {
        switch (*search) {
            case LineSearch::Golden:
                previousValue = fx;
                goldenSearch(step);
                break;
            case LineSearch::Bs: bsSearch(step, slope, previousValue); break;
            case LineSearch::S: sSearch(step, slope, previousValue); break;
            case LineSearch::Rs: rsSearch(step, slope, previousValue); break;
        }
    }
    iterationCount += 1;
}

void UnconstrainedOptim::refreshGradient() {
    if (!gradientCurrent) countedEvaluateG();
}

bool UnconstrainedOptim::decreaseTooSmall(double previousValue) const {
    // Written as a negated ">=" so that a NaN decrease stops the run.
    return !(previousValue - fx >= epsilon);
}

bool UnconstrainedOptim::monitorStops(double previousValue) {
    if (monitor == nullptr) return false;
    monitor->iterationDone(iterationCount, fx, previousValue, fEvalCount, gEvalCount);
    return monitor->stopRequested();
}

void UnconstrainedOptim::endAtTheLowerPoint(double previousValue) {
    // A search may end above its start: the give-up branches return at their
    // failed trial, and a golden section never looks at step 0. A minimiser
    // that ends there would report a worse point than one it held, so the run
    // goes back to the search's start. A NaN energy fails the "<=" and goes
    // back as well. The counts stay: those evaluations were
    // made.
    if (fx <= previousValue) return;
    x = xBase;
    gx = gBase;
    fx = previousValue;
    gradientCurrent = 1;
}

int UnconstrainedOptim::finishMethod(double previousValue, MethodStop stop) {
    lastStop = stop;
    endAtTheLowerPoint(previousValue);
    return methodResult();
}

int UnconstrainedOptim::methodResult() const {
    const double v = std::fabs(fx - fReference);
    if (!(v >= epsilon)) return 0;  // a NaN fx gives 0 as well
    const double order = std::floor(((std::log(v) - std::log(epsilon)) / std::log(10.0) + 1) * 0.5);
    // An infinite energy has no order; keep the conversion defined.
    return order < INT_MAX ? static_cast<int>(order) : INT_MAX;
}
