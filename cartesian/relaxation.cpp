// L-BFGS on the sphere, by libLBFGS (More-Thuente line search) over 3N free
// coordinates v_i. The objective sees the unit vectors u_i = v_i / |v_i|, so
// no point ever leaves the sphere and no chart has a pole; by the chain rule
// the gradient in v_i is (I - u_i u_i^T) g_i / |v_i|, and since the objective
// already returns the tangential g_i that is g_i / |v_i|.
//
// The minimiser knows nothing of spheres; the stop tests are ours, made in
// the progress callback after every iteration, so that the tolerance is on
// the tangential gradient itself rather than on libLBFGS's scaled gradient in
// v (its own test is switched off with epsilon = 0).
#include "cartesian/relaxation.h"

#include <lbfgs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cartesian/preconditionedRelaxation.h"

namespace vorlanix {

std::string_view stopReason(RelaxStop stop) {
    switch (stop) {
        case RelaxStop::GradientSmall: return "gradient below tolerance";
        case RelaxStop::NoProgress: return "no further progress at rounding level";
        case RelaxStop::LineSearchFailed: return "line search failed";
        case RelaxStop::IterationLimit: return "iteration limit";
        case RelaxStop::Interrupted: return "interrupted";
    }
    return "unknown";
}

double gradientToleranceAt(const RelaxOptions& options, double energy, std::size_t count) {
    const double scale = std::abs(energy) / std::sqrt(static_cast<double>(count));
    return std::max(options.gradientTolerance, options.relativeGradientTolerance * scale);
}

namespace {

// The plain sum of squares, and where it overflows or underflows (a finite
// gradient of 1e265 at 6 points in s=993, whose energy is 1e262) the same
// sum of the gradient scaled by a power of two, so that a finite gradient
// has a finite norm. The plain sum decides, so every ordinary norm keeps its
// bits.
double sumOfSquares(const UnitVectors& gradient, double scale) {
    double sum = 0;
    for (std::size_t i = 0; i < gradient.size(); ++i) {
        const double x = gradient.x[i] * scale, y = gradient.y[i] * scale,
                     z = gradient.z[i] * scale;
        sum += x * x + y * y + z * z;
    }
    return sum;
}

}  // namespace

double tangentialNorm(const UnitVectors& gradient) {
    const double sum = sumOfSquares(gradient, 1);
    if (sum == 0 || (std::isnormal(sum) && std::isfinite(sum)) || std::isnan(sum)) return std::sqrt(sum);
    double largest = 0;
    for (std::size_t i = 0; i < gradient.size(); ++i)
        largest = std::max({largest, std::abs(gradient.x[i]), std::abs(gradient.y[i]),
                            std::abs(gradient.z[i])});
    if (!std::isfinite(largest) || largest == 0) return std::sqrt(sum);
    // Clamped: 2^-exponent must itself be a double for a subnormal largest.
    const int exponent = std::clamp(std::ilogb(largest), -1000, 1000);
    return std::ldexp(std::sqrt(sumOfSquares(gradient, std::ldexp(1.0, -exponent))), exponent);
}

namespace {

// A line search can fail far from a minimum: from a start with two points
// 1e-16 apart (the main program's polar start at N = 3) the first one lowered
// the L energy from 71 to -0.79 and ended, the gradient still 1.6. So a run
// whose line search fails starts libLBFGS again from the best point, as long
// as the run before gained more than this, relative, which is far above the
// energy's rounding; at a minimum the fresh start's first search fails again
// at once and ends the relaxation.
constexpr double kRestartGain = 1e-12;

// A line search takes one to three trials until the energy's differences sink
// into its rounding noise; then it can only run out of trials, and each one
// beyond these is an evaluation spent on noise.
constexpr int kMostTrials = 20;
// Where the line search fails at a minimum, the energy's differences have
// sunk into its rounding: the tangential gradient there was at most 1e-5 of
// |E| / sqrt(N) (the forces of the energy's own size on each point) for L,
// H, G, C and Riesz s up to 150, N = 5 to 1000. Where it failed far from a
// minimum (Riesz s >= 100 from random starts, one close pair holding most of
// the energy: L-BFGS's steps became too short to move the points, or too
// long for its bounds) the gradient was 3e3 to 5e3 times that scale. The
// bound between them lies far from both.
constexpr double kFailedLineSearchGradient = 1e-3;

// Binary orders of magnitude by which the energy may leave the scale that
// libLBFGS works in before a fresh run takes a new one (SphereProblem).
constexpr int kRescaleOrders = 200;

// How libLBFGS ended, as far as it decides alone. Only the ends that the
// progress callback did not ask for come here.
enum class LibraryEnd {
    // epsilon = 0: only a gradient whose norm, as libLBFGS sees it, is 0
    // passes its test. That is an exact zero, or the gradient times the
    // start's scale (libraryScale) whose squares all underflow once the
    // energy has fallen by hundreds of orders of magnitude (6 points in
    // s=993 from uniform seed 1: from 1e262 to 7.7e44 in one iteration, the
    // gradient still 1e48). Only our own test on the best point can say
    // which.
    GradientVanished,
    IterationLimit,
    NoProgress,
};

LibraryEnd endOfLibrary(int status) {
    switch (status) {
        case LBFGS_SUCCESS:
        case LBFGS_ALREADY_MINIMIZED: return LibraryEnd::GradientVanished;
        case LBFGSERR_MAXIMUMITERATION: return LibraryEnd::IterationLimit;
        // The line search ends without a step that lowers the energy enough:
        // the interval of uncertainty shrank to rounding level, the trials ran
        // out, or the direction was no longer downhill. At a minimum the
        // energy differences have sunk into its rounding noise.
        case LBFGSERR_ROUNDING_ERROR:
        case LBFGSERR_MAXIMUMLINESEARCH:
        case LBFGSERR_MINIMUMSTEP:
        case LBFGSERR_MAXIMUMSTEP:
        case LBFGSERR_WIDTHTOOSMALL:
        case LBFGSERR_INCREASEGRADIENT:
        case LBFGSERR_OUTOFINTERVAL:
        case LBFGSERR_INCORRECT_TMINMAX:
        // Despite its name, the line search's own end when its step came out
        // negative: 6 points in s=613, whose energies are near underflow.
        case LBFGSERR_INVALIDPARAMETERS:
        case LBFGS_STOP: return LibraryEnd::NoProgress;
        case LBFGSERR_OUTOFMEMORY: throw std::bad_alloc();
        default:
            throw std::logic_error("libLBFGS refused the relaxation (status " +
                                   std::to_string(status) + ")");
    }
}

// libLBFGS works on the energy scaled to [1, 2) at the start. Its line search
// failed on energies of 1e-28 (2 points in s=95: each search ended after one
// trial) and on 1e161 (6 points in s=613: a negative step), where products
// of slopes underflow or overflow. A power of two changes no bit of any
// product or quotient, so for every energy in between the iterations are
// exactly those of the unscaled run.
double libraryScale(double startEnergy) {
    if (!std::isfinite(startEnergy) || startEnergy == 0) return 1;
    return std::ldexp(1.0, -std::clamp(std::ilogb(startEnergy), -1000, 1000));
}

// The relaxation as libLBFGS sees it: free coordinates v = (x..., y..., z...)
// of 3N doubles, an evaluation and a progress report per iteration.
class SphereProblem {
public:
    SphereProblem(Objective& objective, const RelaxOptions& options, RelaxMonitor* monitor,
                  std::size_t count)
        : objective_(objective),
          options_(options),
          monitor_(monitor),
          count_(count),
          points_(count),
          gradient_(count),
          lengths_(count) {}

    // The start is evaluated before libLBFGS runs, for the stop tests at the
    // start; libLBFGS's own first evaluation, at the same v, is answered from
    // that.
    void evaluateStart(const std::vector<double>& v) {
        startEnergy_ = evaluate(v.data(), nullptr);
        startGradient_ = gradient_;
        scale_ = libraryScale(startEnergy_);
        // A start of NaN energy is still the best point there is.
        if (best_.points.size() != count_) best_ = {points_, startEnergy_, tangentialNorm(gradient_)};
    }

    double evaluate(const double* v, double* gradientInV) {
        if (answerFromStart_) {
            answerFromStart_ = false;
            writeGradientInV(startGradient_, gradientInV);
            return startEnergy_;
        }
        // After a failure, or once the objective has ended the relaxation,
        // libLBFGS can only be stopped by running out of trials: answer at
        // once, with a value no line search accepts.
        if (failure_ || requested_) return fail(gradientInV);
        toUnitVectors(v);
        double energy = 0;
        try {
            energy = objective_.energyAndGradient(points_, gradient_);
        } catch (...) {
            failure_ = std::current_exception();
            return fail(gradientInV);
        }
        ++evaluations_;
        lastEnergy_ = energy;
        lastNorm_ = tangentialNorm(gradient_);
        // Ties go to the later point: the accepted point of a line search is
        // its last evaluation.
        if (energy <= best_.energy) {
            best_.points = points_;
            best_.energy = energy;
            best_.gradientNorm = lastNorm_;
        }
        if (objective_.stopNow()) requested_ = RelaxStop::Interrupted;
        writeGradientInV(gradient_, gradientInV);
        return energy;
    }

    // Returns non-zero to end the relaxation, with the reason kept.
    int progress(double energy, int iteration) {
        iterations_ = iterationsBefore_ + iteration;
        // The accepted point is the line search's last evaluation.
        const double norm = energy == lastEnergy_ ? lastNorm_ : best_.gradientNorm;
        if (monitor_) {
            monitor_->pointReached(energy == lastEnergy_ ? points_ : best_.points);
            monitor_->iterationDone(iterations_, energy, norm, evaluations_);
        }
        if (norm < gradientToleranceAt(options_, energy, count_)) return stopWith(RelaxStop::GradientSmall);
        if (iterations_ >= options_.maxIterations) return stopWith(RelaxStop::IterationLimit);
        if (monitor_ && monitor_->stopRequested()) return stopWith(RelaxStop::Interrupted);
        return 0;
    }

    void answerNextFromStart() { answerFromStart_ = true; }
    // The scale taken again from the best energy, for a fresh libLBFGS run,
    // where the energy has left the start's scale by far more than any
    // ordinary relaxation does (a factor 2^kRescaleOrders): there libLBFGS's
    // squares and products of slopes can underflow. The scale sets the
    // length of a fresh run's first step, so ordinary runs keep theirs.
    void rescaleIfFar() {
        const double energy = best_.energy;
        if (!std::isfinite(energy) || energy == 0) return;
        // A product that underflows to 0 or overflows is as far as can be
        // (and ilogb(0) is INT_MIN, which has no magnitude).
        const double seen = energy * scale_;
        if (seen == 0 || !std::isfinite(seen) || std::abs(std::ilogb(seen)) > kRescaleOrders)
            scale_ = libraryScale(energy);
    }
    // What libLBFGS sees is the energy and gradient times this power of two.
    double scale() const { return scale_; }
    // libLBFGS starts again: its iterations count on from here.
    void beginRestart() { iterationsBefore_ = iterations_; }

    struct Best {
        UnitVectors points;
        double energy = std::numeric_limits<double>::infinity();
        double gradientNorm = std::numeric_limits<double>::infinity();
    };
    const Best& best() const { return best_; }
    double startEnergy() const { return startEnergy_; }
    double startNorm() const { return tangentialNorm(startGradient_); }
    int evaluations() const { return evaluations_; }
    int iterations() const { return iterations_; }
    std::optional<RelaxStop> requestedStop() const { return requested_; }
    void rethrowFailure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    void toUnitVectors(const double* v) {
        const double* vx = v;
        const double* vy = v + count_;
        const double* vz = v + 2 * count_;
        for (std::size_t i = 0; i < count_; ++i) {
            const double length = std::sqrt(vx[i] * vx[i] + vy[i] * vy[i] + vz[i] * vz[i]);
            lengths_[i] = length;
            points_.x[i] = vx[i] / length;
            points_.y[i] = vy[i] / length;
            points_.z[i] = vz[i] / length;
        }
    }

    void writeGradientInV(const UnitVectors& tangential, double* gradientInV) const {
        if (gradientInV == nullptr) return;
        for (std::size_t i = 0; i < count_; ++i) {
            gradientInV[i] = tangential.x[i] / lengths_[i] * scale_;
            gradientInV[count_ + i] = tangential.y[i] / lengths_[i] * scale_;
            gradientInV[2 * count_ + i] = tangential.z[i] / lengths_[i] * scale_;
        }
    }

    double fail(double* gradientInV) const {
        if (gradientInV) std::memset(gradientInV, 0, 3 * count_ * sizeof(double));
        return std::numeric_limits<double>::quiet_NaN();
    }

    int stopWith(RelaxStop stop) {
        requested_ = stop;
        return 1;
    }

    Objective& objective_;
    const RelaxOptions& options_;
    RelaxMonitor* monitor_;
    std::size_t count_;
    UnitVectors points_, gradient_;
    std::vector<double> lengths_;
    UnitVectors startGradient_;
    double startEnergy_ = 0;
    double scale_ = 1;
    bool answerFromStart_ = false;
    double lastEnergy_ = std::numeric_limits<double>::quiet_NaN();
    double lastNorm_ = std::numeric_limits<double>::infinity();
    Best best_;
    int evaluations_ = 0;
    int iterations_ = 0;
    int iterationsBefore_ = 0;
    std::optional<RelaxStop> requested_;
    std::exception_ptr failure_;
};

lbfgsfloatval_t evaluateCallback(void* instance, const lbfgsfloatval_t* v,
                                 lbfgsfloatval_t* gradientInV, int, lbfgsfloatval_t) {
    SphereProblem& problem = *static_cast<SphereProblem*>(instance);
    return problem.evaluate(v, gradientInV) * problem.scale();
}

int progressCallback(void* instance, const lbfgsfloatval_t*, const lbfgsfloatval_t*,
                     lbfgsfloatval_t energy, lbfgsfloatval_t, lbfgsfloatval_t, lbfgsfloatval_t,
                     int, int iteration, int) {
    SphereProblem& problem = *static_cast<SphereProblem*>(instance);
    return problem.progress(energy / problem.scale(), iteration);
}

std::vector<double> freeCoordinates(const UnitVectors& points) {
    const std::size_t n = points.size();
    std::vector<double> v(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = points.x[i];
        v[n + i] = points.y[i];
        v[2 * n + i] = points.z[i];
    }
    return v;
}

lbfgs_parameter_t libraryParameters(const RelaxOptions& options) {
    lbfgs_parameter_t parameters;
    lbfgs_parameter_init(&parameters);
    parameters.m = options.corrections;
    parameters.epsilon = 0;  // the gradient test is ours
    parameters.max_iterations = options.maxIterations;
    parameters.linesearch = LBFGS_LINESEARCH_MORETHUENTE;
    parameters.max_linesearch = kMostTrials;
    // libLBFGS's test on the energy's decrease over past iterations stays
    // off (past = 0): its rate is relative to the energy, and a negative
    // energy (L at N = 4, 5, 6) ended every relaxation after 10 iterations,
    // up to 7e-6 above the minimum.
    return parameters;
}

// libLBFGS from v until a stop; again from the best point, its memory
// cleared, after a line search that failed on the way down.
RelaxStop minimise(std::vector<double>& v, SphereProblem& problem, const RelaxOptions& options,
                   std::size_t count) {
    lbfgs_parameter_t parameters = libraryParameters(options);
    problem.answerNextFromStart();
    bool previousRunIterated = true;
    for (;;) {
        const double before = problem.best().energy;
        const int iterationsBefore = problem.iterations();
        // Never 0, which libLBFGS reads as no limit: the progress callback
        // stops at the limit before a restart could reach it.
        parameters.max_iterations = options.maxIterations - problem.iterations();
        double energy = 0;
        const int status = lbfgs(static_cast<int>(v.size()), v.data(), &energy, evaluateCallback,
                                 progressCallback, &problem, &parameters);
        problem.rethrowFailure();
        // A stop that the progress callback asked for ends libLBFGS with the
        // callback's own return value.
        if (problem.requestedStop()) return *problem.requestedStop();
        const LibraryEnd end = endOfLibrary(status);
        if (end == LibraryEnd::IterationLimit) return RelaxStop::IterationLimit;
        const SphereProblem::Best& best = problem.best();
        if (end == LibraryEnd::GradientVanished &&
            (best.gradientNorm == 0 ||
             best.gradientNorm < gradientToleranceAt(options, best.energy, count)))
            return RelaxStop::GradientSmall;
        // A gradient that vanished to libLBFGS alone, or a line search that
        // failed: a fresh run from the best point, while the runs gain.
        const double after = best.energy;
        const bool iterated = problem.iterations() > iterationsBefore;
        // Two runs in a row that failed in their first line search: no more.
        if (!(before - after > kRestartGain * std::abs(after)) || (!iterated && !previousRunIterated))
            return stopAfterFailedLineSearch(best.energy, best.gradientNorm, count);
        previousRunIterated = iterated;
        v = freeCoordinates(best.points);
        problem.rescaleIfFar();
        problem.beginRestart();
    }
}

}  // namespace

// At rounding level, or far above it (kFailedLineSearchGradient).
RelaxStop stopAfterFailedLineSearch(double energy, double gradientNorm, std::size_t count) {
    const double scale = std::abs(energy) / std::sqrt(static_cast<double>(count));
    return gradientNorm > kFailedLineSearchGradient * scale ? RelaxStop::LineSearchFailed : RelaxStop::NoProgress;
}

RelaxResult relax(UnitVectors& points, Objective& objective, const RelaxOptions& options,
                  RelaxMonitor* monitor) {
    if (options.preconditioner == Preconditioner::NeighbourGraph)
        return relaxPreconditioned(points, objective, options, monitor);
    const std::size_t count = points.size();
    if (count == 0) return RelaxResult{};
    if (3 * count > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("relax: too many points for libLBFGS");
    // The first evaluation takes the points to unit length as every other one
    // does.
    std::vector<double> v = freeCoordinates(points);

    SphereProblem problem(objective, options, monitor, count);
    problem.evaluateStart(v);
    problem.rethrowFailure();

    RelaxResult result;
    result.stop = RelaxStop::GradientSmall;
    if (!(problem.startNorm() < gradientToleranceAt(options, problem.startEnergy(), count))) {
        if (options.maxIterations <= 0) {
            result.stop = RelaxStop::IterationLimit;
        } else {
            result.stop = minimise(v, problem, options, count);
        }
    }

    const SphereProblem::Best& best = problem.best();
    points = best.points;
    result.energy = best.energy;
    result.gradientNorm = best.gradientNorm;
    result.iterations = problem.iterations();
    result.evaluations = problem.evaluations();
    return result;
}

}  // namespace vorlanix
