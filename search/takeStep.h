#pragma once

#include <cstddef>
#include <vector>

#include "cartesian/pairMetric.h"
#include "cartesian/unitVectors.h"
#include "search/searchRandom.h"

namespace vorlanix {

// The moves of basin hopping: how a walker's current minimum is perturbed
// before it is relaxed again.
enum class MoveKind {
    Displace,     // every point moved at random by up to the step size
    Replace,      // the few points of highest local energy put anywhere at random
    ReplaceScar,  // the points of a scar (or of a lone defect's ring) re-placed within its cap
    Glide,        // a dislocation (a bound 5-7 pair) and its ring moved half a spacing across its bond
    RotateCap,    // the points near a five turned about it
};

struct MoveMix {
    double replaceProbability = 0.25;  // the rest are displacements
    std::size_t replaceCount = 0;      // points a Replace move re-places; 0: replacedPoints(N)
};

// The typical nearest-neighbour chord of n evenly spread points: each holds
// an area 4 pi / n, a hexagon of side a holds (sqrt 3 / 2) a^2.
double neighbourDistance(std::size_t n);
// The default number of points a Replace move re-places.
std::size_t replacedPoints(std::size_t n);


// Adds to each point a vector uniform in the cube [-step, step]^3 and puts it
// back on the sphere.
void displaceAll(UnitVectors& points, double step, SearchRandom& random);

// Each point's share of the energy: the sum of its pair energies.
std::vector<double> localEnergies(const UnitVectors& points, const PairMetric& metric);

// Re-places the `count` points of highest local energy (ties to the lower
// index) uniformly on the sphere. For directions (antipodal) a point's local
// energy is that of +u_i among the 2N points {+u_j, -u_j}.
void replaceHighest(UnitVectors& points, const PairMetric& metric, std::size_t count,
                    SearchRandom& random, bool antipodal = false);

// The displacement's step size, adapted to keep the acceptance ratio of
// displacements near a target: after every `interval` displacements the step
// grows when more than the target were accepted and shrinks otherwise.
class AdaptiveStepSize {
public:
    AdaptiveStepSize(double initial, double minimum, double maximum, double targetAcceptance,
                     int interval = 10);

    double step() const { return step_; }
    void record(bool accepted);

    // The state a checkpoint keeps (the settings come from the run's options).
    struct State {
        double step;
        int trials, accepted;
    };
    State state() const { return {step_, trials_, accepted_}; }
    void setState(const State& state);
    // Whether a state is one this step size can be in: a step within its
    // bounds, and counts within the current adjustment interval.
    bool canHold(const State& state) const;

private:
    // Scale of one adjustment, as in the common adaptive Monte Carlo rule.
    static constexpr double kFactor = 0.9;
    double step_, minimum_, maximum_, target_;
    int interval_;
    int trials_ = 0, accepted_ = 0;
};

}  // namespace vorlanix
