#pragma once

#include <cstddef>
#include <string_view>

#include "cartesian/pairEngine.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

// What a relaxation minimises: the energy of a point set of unit vectors and
// its tangential gradient. The pair engine is one; an evaluation spread over
// MPI ranks is another.
class Objective {
public:
    virtual ~Objective() = default;
    virtual double energyAndGradient(const UnitVectors& points, UnitVectors& gradient) = 0;
    // Asked after every evaluation: true ends the relaxation at once, within
    // its iteration, at the best point so far (stop Interrupted). For an
    // evaluation shared by several processes, which must all stop at the
    // same evaluation, and soon: mpirun gives a signalled job a second.
    virtual bool stopNow() const { return false; }
};

// An engine (the direct pair sum or the far field) as what a relaxation
// minimises.
template <class Engine>
class EngineObjective final : public Objective {
public:
    explicit EngineObjective(Engine& engine) : engine_(engine) {}
    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient) override {
        return engine_.energyAndGradient(points, gradient);
    }
    // An engine whose evaluations several processes share stops where they
    // agreed to.
    bool stopNow() const override {
        if constexpr (requires { engine_.stopAgreed(); }) return engine_.stopAgreed();
        return false;
    }

private:
    Engine& engine_;
};

// Why a relaxation ended.
enum class RelaxStop {
    GradientSmall,   // the tangential gradient's 2-norm fell below the tolerance
    NoProgress,      // the line search could not lower the energy at rounding level
    // The line search failed (it ran out of trials, or its step left its
    // bounds) where the gradient is still far above that level: not a
    // minimum.
    LineSearchFailed,
    IterationLimit,  // maxIterations reached
    Interrupted,     // the monitor asked to stop
};
// One word or short phrase for the report ("gradient below tolerance", ...).
std::string_view stopReason(RelaxStop stop);

// How the relaxation takes its steps. Plain: libLBFGS, its initial inverse
// Hessian a multiple of the identity. NeighbourGraph: L-BFGS with the
// neighbour graph's preconditioner (relaxPreconditioned), far fewer
// evaluations for large, nearly crystalline sets. Automatic: the
// preconditioner where the far field evaluates the energy (relaxOnFarField)
// of at most kMostPointsPreconditionedByDefault points, plain otherwise.
enum class Preconditioner { Automatic, None, NeighbourGraph };
// Beyond this size a new graph costs more of the run than its steps save:
// from the Fibonacci points with 480 s on two threads each, side by side,
// the preconditioned relaxation ended 536 lower than plain L-BFGS at 10^5
// points and 3183 higher at 3·10^5 (and at 10^6 it stayed behind for the
// whole hour; docs/performance.md).
inline constexpr std::size_t kMostPointsPreconditionedByDefault = 100000;
// Whether a relaxation of this many points with this choice takes the
// preconditioner.
inline bool preconditionerTaken(Preconditioner choice, bool onFarField, std::size_t points) {
    return choice == Preconditioner::NeighbourGraph ||
           (choice == Preconditioner::Automatic && onFarField && points <= kMostPointsPreconditionedByDefault);
}
// What the preconditioner holds beside the relaxation's configurations (the
// tessellation while it is made, the graph, P, the solves' vectors, P^-1 y
// with each correction), for the check made before a run: the peak resident
// set grew by 1.6 KB a point with it at 10^5 and 3·10^5 points and by 1.8 KB
// at 10^6 (docs/performance.md); a margin on top.
inline constexpr std::size_t kPreconditionerBytesPerPoint = 2048;

// The relaxation stops at the first accepted point whose tangential gradient
// has a 2-norm below
//     max(gradientTolerance, relativeGradientTolerance * |energy| / sqrt(N)),
// or when the line search can make no more progress at rounding level (or
// fails far above it), or after maxIterations iterations. (Added to the first interface: the relative
// term, which is the default. No absolute tolerance suits every point count
// and metric: the gradient's rounding floor after a relaxation ranged from
// 1e-6 at N = 50 to 3 at N = 1000 for G (with the plain scalar loops). |energy| / sqrt(N) is the 2-norm of
// forces of the energy's own size per point, and 2e-7 of it leaves the energy
// within 1e-12 relative of where the rounding floor puts it; see the README.
// Set relativeGradientTolerance = 0 for a purely absolute test.)
struct RelaxOptions {
    double gradientTolerance = 0;            // on the tangential gradient's 2-norm
    double relativeGradientTolerance = 2e-7;  // of |energy| / sqrt(N)
    int maxIterations = 100000;
    // The corrections L-BFGS keeps (libLBFGS's m; each holds two
    // configurations, and kConfigurationsPerRelaxation counts 6). libLBFGS's
    // default: 10 and 20 took no fewer evaluations over eight relaxations at
    // N = 1000 (see the README).
    int corrections = 6;
    Preconditioner preconditioner = Preconditioner::Automatic;
};
// The tolerance that options set for a point set of N points at this energy.
double gradientToleranceAt(const RelaxOptions& options, double energy, std::size_t count);

struct RelaxResult {
    double energy = 0;
    double gradientNorm = 0;  // tangential, 2-norm, at the returned points
    int iterations = 0;
    int evaluations = 0;  // energy-and-gradient evaluations
    RelaxStop stop = RelaxStop::GradientSmall;
    // The neighbour graphs the steps were preconditioned with: 0 for the
    // plain relaxation (also where the preconditioner was asked for but no
    // step was allowed, or the points had no tessellation).
    int neighbourGraphs = 0;
};

// Told after every iteration; asked whether to stop.
class RelaxMonitor {
public:
    virtual ~RelaxMonitor() = default;
    virtual void iterationDone(int /*iteration*/, double /*energy*/, double /*gradientNorm*/,
                               int /*evaluations*/) {}
    virtual bool stopRequested() const { return false; }
    // The point of the iteration just reported, for a monitor that shows it;
    // called before iterationDone.
    virtual void pointReached(const UnitVectors& /*points*/) {}
};

// The 2-norm of a gradient, finite for every finite gradient (a sum of
// squares that would overflow or underflow is taken again, scaled by a power
// of two; every ordinary norm is the plain sum's square root).
double tangentialNorm(const UnitVectors& gradient);

// The stop of a relaxation whose line search failed at the best point:
// NoProgress where its gradient has sunk to the energy's rounding level,
// LineSearchFailed where it is far above.
RelaxStop stopAfterFailedLineSearch(double energy, double gradientNorm, std::size_t count);

// L-BFGS on the sphere. The points are changed in place and are unit vectors
// on return, at the lowest energy found; an interrupted relaxation returns the
// best point it has.
RelaxResult relax(UnitVectors& points, Objective& objective, const RelaxOptions& options,
                  RelaxMonitor* monitor = nullptr);

}  // namespace vorlanix
