// Preconditioned L-BFGS on the sphere, in four phases per iteration:
//
//   1. neighbours and preconditioner: P built from the Delaunay graph at the
//      start, and again once a point has moved a quarter of the mean
//      neighbour chord from where it was built, at most once in a few
//      iterations;
//   2. direction: the two-loop recursion over the last m corrections with
//      H0 = gamma P^-1, gamma = s.y / y.P^-1 y of the newest (so that P's
//      own scale never matters), projected on the tangent planes; one solve
//      with P an iteration, for the accepted point's gradient;
//   3. line search: bracketing, then sectioning by cubic interpolation,
//      until a step meets the strong Wolfe conditions;
//   4. the stop tests of relax(), at every accepted point.
//
// libLBFGS takes no initial inverse Hessian other than a multiple of the
// identity, hence this routine; the evaluations it saves are measured in
// docs/performance.md. Notation: step t (alpha in the books), energy
// phi(t), slope phi'(t).
#include "cartesian/preconditionedRelaxation.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

#include "cartesian/neighbourPreconditioner.h"

namespace vorlanix {

namespace {

// Strong Wolfe: sufficient decrease phi(t) <= phi(0) + c1 t phi'(0) and
// curvature |phi'(t)| <= c2 |phi'(0)|, with the usual constants for a
// quasi-Newton direction.
constexpr double kSufficientDecrease = 1e-4;
constexpr double kCurvature = 0.9;
// As relax(): the trials of one line search, beyond which its energies have
// sunk into rounding noise.
constexpr int kMostTrials = 20;
// The first step after a start or a reset, which has no curvature to scale
// it: the largest point's move, relative to the neighbour chord.
constexpr double kFirstMove = 0.05;
// The graph is made again once a point has moved this far (of the
// neighbour chord) from where P was built: a graph and weights that follow
// the dislocations as they move. At 10^5 points from the Fibonacci start
// that took the energy in 500 iterations as far as plain L-BFGS in 1000;
// the start's P kept throughout, or new weights on the start's graph,
// gained little or nothing over plain L-BFGS (docs/performance.md).
constexpr double kRebuildMove = 0.25;
// At most one tessellation in so many iterations, however far the points
// move: a count, not a time, so that the bits depend on neither the time
// nor the threads. From the Fibonacci start the rule above asks for one
// every 4 iterations or so at 10^5 points and at nearly every one at 10^6,
// where a tessellation and P's assembly with the memory's solves take
// about two evaluations. At 10^5 one in 5 kept the gain of the unbounded
// rule; one in 10 lost it.
constexpr int kIterationsPerGraph = 5;
// A sectioning interval narrower than this, relative to its steps, has
// reached rounding level.
constexpr double kNarrowestInterval = 1e-12;
// A failed line search that gained more than this (relative) still moves to
// its lowest trial, with the memory cleared, as relax() starts libLBFGS
// again.
constexpr double kRestartGain = 1e-12;

double dot(const UnitVectors& a, const UnitVectors& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a.x[i] * b.x[i] + a.y[i] * b.y[i] + a.z[i] * b.z[i];
    return sum;
}

// y += alpha x
void addScaled(double alpha, const UnitVectors& x, UnitVectors& y) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        y.x[i] += alpha * x.x[i];
        y.y[i] += alpha * x.y[i];
        y.z[i] += alpha * x.z[i];
    }
}

UnitVectors difference(const UnitVectors& a, const UnitVectors& b) {
    UnitVectors d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        d.x[i] = a.x[i] - b.x[i];
        d.y[i] = a.y[i] - b.y[i];
        d.z[i] = a.z[i] - b.z[i];
    }
    return d;
}

// Each d_i less its component along the unit vector u_i.
void projectOnTangents(const UnitVectors& u, UnitVectors& d) {
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double along = d.x[i] * u.x[i] + d.y[i] * u.y[i] + d.z[i] * u.z[i];
        d.x[i] -= along * u.x[i];
        d.y[i] -= along * u.y[i];
        d.z[i] -= along * u.z[i];
    }
}

double largestMove(const UnitVectors& d) {
    double largest = 0;
    for (std::size_t i = 0; i < d.size(); ++i)
        largest = std::max(largest, d.x[i] * d.x[i] + d.y[i] * d.y[i] + d.z[i] * d.z[i]);
    return std::sqrt(largest);
}

// The minimiser of the cubic with values fa, fb and slopes sa, sb at a and
// b (Nocedal and Wright, eq. 3.59), kept at least a tenth of the interval
// from either end; the midpoint where the cubic has no minimiser there.
double cubicStep(double a, double fa, double sa, double b, double fb, double sb) {
    const double low = std::min(a, b) + 0.1 * std::abs(b - a);
    const double high = std::max(a, b) - 0.1 * std::abs(b - a);
    const double d1 = sa + sb - 3 * (fa - fb) / (a - b);
    const double radicand = d1 * d1 - sa * sb;
    if (!(radicand >= 0)) return 0.5 * (a + b);
    const double d2 = std::copysign(std::sqrt(radicand), b - a);
    const double t = b - (b - a) * (sb + d2 - d1) / (sb - sa + 2 * d2);
    if (!std::isfinite(t) || t < low || t > high) return 0.5 * (a + b);
    return t;
}

// The last m pairs s = x_{k+1} - x_k, y = g_{k+1} - g_k, newest last, each
// with z = P^-1 y, which is P^-1 g_{k+1} - P^-1 g_k: one solve an
// iteration, for the accepted point, serves both the recursion and the pair.
class Corrections {
public:
    explicit Corrections(int capacity) : capacity_(std::max(1, capacity)) {}
    void add(UnitVectors s, UnitVectors y, UnitVectors z) {
        const double sy = dot(s, y);
        const double yz = dot(y, z);
        // Only a pair of positive curvature keeps H positive definite.
        if (!(sy > 0) || !(yz > 0)) return;
        if (static_cast<int>(pairs_.size()) == capacity_) pairs_.pop_front();
        pairs_.push_back({std::move(s), std::move(y), std::move(z), 1 / sy});
    }
    // P changed: each z solved again.
    void solveAgain(const NeighbourPreconditioner& p) {
        for (Pair& pair : pairs_) p.solve(pair.y, pair.z);
    }
    void clear() { pairs_.clear(); }
    bool empty() const { return pairs_.empty(); }

    // -H g by the two-loop recursion, H0 = gamma P^-1 with gamma = s.y /
    // y.P^-1 y of the newest pair (so that P's own scale never matters),
    // given pg = P^-1 g: P^-1 of the first loop's q is pg less the same
    // multiples of the z as q has of the y.
    UnitVectors descent(const UnitVectors& g, const UnitVectors& pg) const {
        UnitVectors q = g, r = pg;
        std::vector<double> alpha(pairs_.size());
        for (std::size_t k = pairs_.size(); k-- > 0;) {
            alpha[k] = pairs_[k].rho * dot(pairs_[k].s, q);
            addScaled(-alpha[k], pairs_[k].y, q);
            addScaled(-alpha[k], pairs_[k].z, r);
        }
        const Pair& newest = pairs_.back();
        const double gamma = 1 / (newest.rho * dot(newest.y, newest.z));
        for (std::size_t i = 0; i < r.size(); ++i) r.x[i] *= gamma, r.y[i] *= gamma, r.z[i] *= gamma;
        for (std::size_t k = 0; k < pairs_.size(); ++k) {
            const double beta = pairs_[k].rho * dot(pairs_[k].y, r);
            addScaled(alpha[k] - beta, pairs_[k].s, r);
        }
        for (std::size_t i = 0; i < r.size(); ++i) r.x[i] = -r.x[i], r.y[i] = -r.y[i], r.z[i] = -r.z[i];
        return r;
    }

private:
    struct Pair {
        UnitVectors s, y, z;
        double rho;
    };
    int capacity_;
    std::deque<Pair> pairs_;
};

// A point of the relaxation with its energy, tangential gradient and norm.
struct State {
    UnitVectors points, gradient;
    UnitVectors preconditioned;  // P^-1 gradient, of accepted points only
    double energy = std::numeric_limits<double>::infinity();
    double norm = std::numeric_limits<double>::infinity();
};

// One trial of a line search: phi and phi' at t.
struct Trial {
    double step = 0, energy = 0, slope = 0;
};

enum class SearchEnd { Accepted, Failed, Interrupted };

class PreconditionedRelaxation {
public:
    PreconditionedRelaxation(Objective& objective, const RelaxOptions& options, RelaxMonitor* monitor,
                             std::unique_ptr<NeighbourPreconditioner> preconditioner, UnitVectors start)
        : objective_(objective),
          options_(options),
          monitor_(monitor),
          count_(start.size()),
          preconditioner_(std::move(preconditioner)),
          builtAt_(start),
          corrections_(options.corrections) {
        current_.points = std::move(start);
    }

    RelaxResult run() {
        if (!evaluate(current_)) return finish(RelaxStop::Interrupted);
        if (current_.norm < tolerance(current_)) return finish(RelaxStop::GradientSmall);
        if (options_.maxIterations <= 0) return finish(RelaxStop::IterationLimit);
        precondition(current_);
        for (;;) {
            UnitVectors direction = searchDirection();
            const SearchEnd end = lineSearch(direction);
            if (end == SearchEnd::Interrupted) return finish(RelaxStop::Interrupted);
            if (end == SearchEnd::Failed) {
                if (const auto stop = afterFailedSearch()) return finish(*stop);
                continue;
            }
            ++iterations_;
            rebuildIfMoved();
            if (monitor_) {
                monitor_->pointReached(current_.points);
                monitor_->iterationDone(iterations_, current_.energy, current_.norm, evaluations_);
            }
            if (current_.norm < tolerance(current_)) return finish(RelaxStop::GradientSmall);
            if (iterations_ >= options_.maxIterations) return finish(RelaxStop::IterationLimit);
            if (monitor_ && monitor_->stopRequested()) return finish(RelaxStop::Interrupted);
        }
    }

    const State& best() const { return best_; }

private:
    double tolerance(const State& state) const { return gradientToleranceAt(options_, state.energy, count_); }

    // Evaluates the state's points; false where the objective ends the
    // relaxation.
    bool evaluate(State& state) {
        state.energy = objective_.energyAndGradient(state.points, state.gradient);
        state.norm = tangentialNorm(state.gradient);
        ++evaluations_;
        // Ties go to the later point, the accepted one of a line search.
        if (state.energy <= best_.energy) {
            best_.points = state.points;
            best_.energy = state.energy;
            best_.norm = state.norm;
        }
        return !objective_.stopNow();
    }

    // Phase 2: the quasi-Newton direction, or after a start or a reset the
    // preconditioned gradient, scaled to a first move of kFirstMove chords.
    UnitVectors searchDirection() {
        UnitVectors direction;
        firstStep_ = 1;
        if (!corrections_.empty()) {
            direction = corrections_.descent(current_.gradient, current_.preconditioned);
            projectOnTangents(current_.points, direction);
            // Downhill, or the memory is no guide here.
            if (dot(direction, current_.gradient) < 0) return direction;
            corrections_.clear();
        }
        direction = current_.preconditioned;
        for (std::size_t i = 0; i < count_; ++i)
            direction.x[i] = -direction.x[i], direction.y[i] = -direction.y[i], direction.z[i] = -direction.z[i];
        projectOnTangents(current_.points, direction);
        const double move = largestMove(direction);
        if (move > 0) firstStep_ = kFirstMove * preconditioner_->neighbourDistance() / move;
        return direction;
    }

    // The points at step t along the direction, retracted to the sphere, and
    // the slope there: sum of g_i(t) . d_i / |u_i + t d_i|.
    Trial tryStep(double step, const UnitVectors& direction, State& trial, bool& stop) {
        trial.points = UnitVectors(count_);
        std::vector<double> lengths(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            const double x = current_.points.x[i] + step * direction.x[i];
            const double y = current_.points.y[i] + step * direction.y[i];
            const double z = current_.points.z[i] + step * direction.z[i];
            lengths[i] = std::sqrt(x * x + y * y + z * z);
            trial.points.x[i] = x / lengths[i];
            trial.points.y[i] = y / lengths[i];
            trial.points.z[i] = z / lengths[i];
        }
        stop = !evaluate(trial);
        double slope = 0;
        for (std::size_t i = 0; i < count_; ++i)
            slope += (trial.gradient.x[i] * direction.x[i] + trial.gradient.y[i] * direction.y[i] +
                      trial.gradient.z[i] * direction.z[i]) /
                     lengths[i];
        return {step, trial.energy, slope};
    }

    // Phase 3: Nocedal and Wright's algorithms 3.5 and 3.6. Exits: Accepted
    // (current_ moved, a correction added), Failed (out of trials, or an
    // interval at rounding level; current_ unchanged) or Interrupted.
    SearchEnd lineSearch(const UnitVectors& direction) {
        const Trial start{0, current_.energy, dot(current_.gradient, direction)};
        const auto sufficientDecrease = [&](const Trial& t) {
            return t.energy <= start.energy + kSufficientDecrease * t.step * start.slope;
        };
        const auto curvature = [&](const Trial& t) { return std::abs(t.slope) <= -kCurvature * start.slope; };
        State trial;
        lowestTrial_.reset();
        bool stop = false;
        int trials = 0;
        const auto evaluateAt = [&](double step) {
            ++trials;
            const Trial t = tryStep(step, direction, trial, stop);
            if (t.energy < start.energy && (!lowestTrial_ || t.energy < lowestTrial_->energy)) lowestTrial_ = trial;
            return t;
        };

        // Bracketing: grows the step until the sufficient decrease fails, the
        // energy rises or the slope turns; ends in the sectioning's interval,
        // or accepted where both conditions hold.
        Trial previous = start, low = start, high = start;
        bool bracketed = false;
        for (double step = firstStep_; trials < kMostTrials; step *= 2) {
            const Trial t = evaluateAt(step);
            if (stop) return SearchEnd::Interrupted;
            if (!sufficientDecrease(t) || (trials > 1 && t.energy >= previous.energy)) {
                low = previous, high = t, bracketed = true;
                break;
            }
            if (curvature(t)) return accept(trial, direction);
            if (t.slope >= 0) {
                low = t, high = previous, bracketed = true;
                break;
            }
            previous = t;
        }
        if (!bracketed) return SearchEnd::Failed;

        // Sectioning: [low, high] holds a step of both conditions; low is
        // the lowest trial of sufficient decrease so far.
        while (trials < kMostTrials) {
            // Round-off: the interval no longer shrinks.
            if (std::abs(high.step - low.step) <= kNarrowestInterval * std::max(low.step, high.step))
                return SearchEnd::Failed;
            const Trial t =
                evaluateAt(cubicStep(low.step, low.energy, low.slope, high.step, high.energy, high.slope));
            if (stop) return SearchEnd::Interrupted;
            if (!sufficientDecrease(t) || t.energy >= low.energy) {
                high = t;
                continue;
            }
            if (curvature(t)) return accept(trial, direction);
            if (t.slope * (high.step - low.step) >= 0) high = low;
            low = t;
        }
        return SearchEnd::Failed;
    }

    void precondition(State& state) const { preconditioner_->solve(state.gradient, state.preconditioned); }

    SearchEnd accept(State& trial, const UnitVectors&) {
        precondition(trial);
        corrections_.add(difference(trial.points, current_.points), difference(trial.gradient, current_.gradient),
                         difference(trial.preconditioned, current_.preconditioned));
        current_ = std::move(trial);
        return SearchEnd::Accepted;
    }

    // After a failed line search: on from its lowest trial where that gained
    // enough, or once more with the memory cleared; else the end, at
    // rounding level or far above it as relax() tells them apart.
    std::optional<RelaxStop> afterFailedSearch() {
        const bool hadMemory = !corrections_.empty();
        corrections_.clear();
        if (lowestTrial_ && current_.energy - lowestTrial_->energy > kRestartGain * std::abs(lowestTrial_->energy)) {
            current_ = std::move(*lowestTrial_);
            lowestTrial_.reset();
            precondition(current_);
            ++iterations_;
            if (iterations_ >= options_.maxIterations) return RelaxStop::IterationLimit;
            return std::nullopt;
        }
        if (hadMemory) return std::nullopt;
        return stopAfterFailedLineSearch(best_.energy, best_.norm, count_);
    }

    // Phase 1 again, where the points have moved far enough for the graph
    // to have changed and the last one is old enough. A failed tessellation
    // keeps the old preconditioner.
    void rebuildIfMoved() {
        if (iterations_ - builtIteration_ < kIterationsPerGraph) return;
        const double limit = kRebuildMove * preconditioner_->neighbourDistance();
        if (largestMove(difference(current_.points, builtAt_)) <= limit) return;
        builtIteration_ = iterations_;
        if (auto rebuilt = NeighbourPreconditioner::build(current_.points)) {
            preconditioner_ = std::move(rebuilt);
            ++graphs_;
            builtAt_ = current_.points;
            corrections_.solveAgain(*preconditioner_);
            precondition(current_);
        }
    }

    RelaxResult finish(RelaxStop stop) const {
        return {.energy = best_.energy,
                .gradientNorm = best_.norm,
                .iterations = iterations_,
                .evaluations = evaluations_,
                .stop = stop,
                .neighbourGraphs = graphs_};
    }

    Objective& objective_;
    const RelaxOptions& options_;
    RelaxMonitor* monitor_;
    std::size_t count_;
    std::unique_ptr<NeighbourPreconditioner> preconditioner_;
    UnitVectors builtAt_;
    Corrections corrections_;
    State current_, best_;
    std::optional<State> lowestTrial_;
    int builtIteration_ = 0;  // where the last tessellation was made or tried
    double firstStep_ = 1;
    int iterations_ = 0, evaluations_ = 0;
    int graphs_ = 1;  // P's graphs so far, the start's included
};

}  // namespace

namespace {

RelaxResult relaxPlainly(UnitVectors& points, Objective& objective, const RelaxOptions& options,
                         RelaxMonitor* monitor) {
    RelaxOptions plain = options;
    plain.preconditioner = Preconditioner::None;
    return relax(points, objective, plain, monitor);
}

}  // namespace

RelaxResult relaxPreconditioned(UnitVectors& points, Objective& objective, const RelaxOptions& options,
                                RelaxMonitor* monitor) {
    // Where no step will be taken, the plain relaxation's start and stop
    // tests, without a tessellation (15 s at 10^6 points) of no use.
    if (points.size() == 0 || options.maxIterations <= 0) return relaxPlainly(points, objective, options, monitor);
    UnitVectors start = points;
    normalise(start);
    auto preconditioner = NeighbourPreconditioner::build(start);
    if (!preconditioner) return relaxPlainly(points, objective, options, monitor);
    PreconditionedRelaxation relaxation(objective, options, monitor, std::move(preconditioner), std::move(start));
    const RelaxResult result = relaxation.run();
    points = relaxation.best().points;
    return result;
}

}  // namespace vorlanix
