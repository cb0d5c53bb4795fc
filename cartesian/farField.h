#pragma once

// A far-field evaluation of the unit-vector engine's pair energies: a
// kernel-independent fast multipole method with Chebyshev interpolation
// (the black-box FMM of Fong & Darve 2009) on a fixed binary tree of boxes,
// with the interaction lists of a dual-tree traversal (docs/design/far-field.md).
//
// A box with more points than Chebyshev nodes carries proxy charges at its
// nodes (its points' unit charges spread by the interpolation, a parent's
// made from its children's) and a local field at the same nodes (the
// potential and its gradient made there by far boxes, passed down to its
// children by interpolation). Two boxes far apart (the larger radius below
// theta times the distance of their centres) meet through their nodes;
// near leaves pair by pair; every pair of charges once for both ends. The
// kernel is the engine's own definition of each kind (energyKinds.h), so one
// method serves C, L, H, G and every s.
//
// Each meeting belongs to the lowest box holding both parties, and the
// boxes of one depth meet in parallel within disjoint points and nodes; the
// first levels' meetings, in groups by the pieces of the tree their parties
// lie in, each group after the one before it on each of its pieces. So every
// sum gets its terms in the tree's fixed order; the points' energies are
// added pairwise in index order. The same bits for every thread count,
// vector path and run.
//
// Cost: O(N) kernel evaluations for a given accuracy (the tree's build is
// O(N log N)); memory: O(N).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/pairMetric.h"
#include "cartesian/relaxation.h"
#include "cartesian/unitVectors.h"

namespace vorlanix {

struct FarFieldSettings {
    static int defaultDegree(PairMetric::Kind kind) {
        switch (kind) {
            case PairMetric::Kind::C:
            case PairMetric::Kind::G: return 12;
            case PairMetric::Kind::H:
            case PairMetric::Kind::Riesz: return 13;
            case PairMetric::Kind::L: return 14;
        }
        return 14;
    }
    // Interpolation degree along the longer side of a box's chart (the
    // shorter side gets the degree that gives it the same error), and the
    // opening ratio: two boxes are far apart when the larger radius is
    // below theta times the distance of their centres (below 1/2, so that
    // the boxes are apart). The defaults keep the energy within 1e-10
    // relative and the full gradient within 1e-8 of its norm
    // (docs/performance.md, "Far field").
    // 0: the kind's default (defaultDegree), the least that meets the
    // bounds at N = 10^5 with a margin: 12 for C and G, 13 for H and s=, and
    // 14 for L, whose energy is a sum of terms of both signs that cancel to
    // about a third of their size, so that the same interpolation error is
    // a larger part of it.
    int degree = 0;
    double theta = 0.4;
    // Boxes of at most this many points are not split. 128 rather than 64:
    // the same kernel evaluations (a leaf of either size has too few points
    // for nodes), in meetings half as many and twice as large; 256 gives
    // the leaves nodes and more evaluations at 10^6 (docs/performance.md,
    // "Far field").
    std::size_t leafSize = 128;
};

struct FarFieldState;

// Where an evaluation's time went, and the work its tree asks for: for
// benchmarks and for tuning the settings (docs/performance.md, "Far field").
struct FarFieldProfile {
    // Seconds of each phase: the tree (made or checked), the pass up (proxy
    // charges), the boxes' meetings (far ones through nodes, near ones pair
    // by pair), and the pass down (local fields to the nodes and points).
    double tree = 0, up = 0, meet = 0, down = 0;
    bool newTree = false;
    std::size_t boxes = 0, leafCount = 0, boxesWithNodes = 0, nodes = 0;
    // Kernel evaluations of one evaluation by the way two boxes meet, each
    // pair once for both ends: nodes with nodes, nodes with points, and
    // points with points (near leaves, and far boxes too small for nodes).
    std::size_t nodesToNodes = 0, nodesToPoints = 0, pointsToPoints = 0;
    // The groups of the meetings of the boxes above the subtrees that the
    // threads share, and their kernel evaluations; those of the meetings'
    // longest chain of pieces of work (which no count of threads can
    // shorten); and those met by this process in the last evaluation (all
    // of them, or in a shared one its part's and those of the groups it
    // shares).
    std::size_t groups = 0, inGroups = 0, meetingChain = 0, metHere = 0;
};

// The points' potentials and fields of one evaluation, in the tree's order.
struct FarFieldSums {
    std::span<double> potential, x, y, z;
};

// One evaluation shared by several processes (the ranks of an MPI job), each
// with an engine of the same settings given the same points, so that every
// one makes the same tree. The points fall into parts of whole subtrees of
// the first level below the first levels: a point's potential and field take
// terms only from meetings within its subtree, from the groups of the first
// levels' meetings that touch it and from the local fields of the few boxes
// above the subtrees, which every process makes. So each process makes the
// proxy charges of its own subtrees (`gather` gives it the others', from
// which it makes those of the boxes above), meets within its own part and
// every group that touches it (a group across two parts is met whole by
// both, each keeping its own end's sums), passes down within its own part,
// `exchange` gives it every other part's sums, and it adds the energy as one
// process does: the same bits for every count of processes, with no sum
// across them.
struct FarFieldSharing {
    int part = 0, parts = 1;
    // Given the sums with this part's points, [bounds[part], bounds[part + 1])
    // of the tree's order, done: fills in every other part's.
    std::function<void(std::span<const std::size_t> bounds, const FarFieldSums& sums)> exchange;
    // Every part's piece on every part, in part order, pieceSizes[p] doubles
    // from part p: the proxy charges of each part's own subtrees, so that
    // the pass up too is shared (null: every part makes all of them).
    std::function<void(std::span<const double> mine, std::span<const int> pieceSizes, std::span<double> all)>
        gather;
    // Whether the processes agreed at the last exchange to stop (null:
    // never): a relaxation on the engine ends at that evaluation on all.
    std::function<bool()> stopAgreed;
};

// An engine runs one evaluation at a time. It keeps its last tree, boxes,
// charts and nodes as they are, for the next evaluation while every point
// stays within its box grown by 10% of its radius (so that along a
// relaxation the energy is a smooth function of the points): an
// evaluation's bits depend on the points and on the tree, made from the
// points of an earlier evaluation of the same engine;
// so a sequence of evaluations gives the same bits for every thread count
// and run, and two engines given the same sequence agree.
class FarFieldEngine {
public:
    explicit FarFieldEngine(PairMetric metric, FarFieldSettings settings = {}, int maxThreads = 0,
                            VectorPath path = VectorPath::Automatic);
    ~FarFieldEngine();
    FarFieldEngine(FarFieldEngine&&) noexcept;
    FarFieldEngine& operator=(FarFieldEngine&&) noexcept;

    const PairMetric& metric() const { return metric_; }
    // The settings with the degree resolved for the kind.
    const FarFieldSettings& settings() const { return settings_; }
    int maxThreads() const { return maxThreads_; }
    void setMaxThreads(int maxThreads) { maxThreads_ = maxThreads; }

    double energy(const UnitVectors& points);
    // The gradient before its projection on the tangent planes.
    double energyAndFullGradient(const UnitVectors& points, UnitVectors& gradient);
    // The tangential gradient, as PairEngine::energyAndGradient gives it.
    double energyAndGradient(const UnitVectors& points, UnitVectors& gradient);

    // The full gradient's error stated for the default settings, over its
    // norm; at another degree, that times kDegreeGain for each degree above
    // the kind's default (divided for each below: at 2·10^4 points for C and
    // theta 0.4, two degrees more cut it from 5.0e-10 to 3.8e-11, 3.0e-12 and
    // 2.3e-13 up to degree 18).
    // The floor it puts under the tangential gradient's 2-norm at the last
    // evaluation is that fraction of the full gradient's norm: a relaxation
    // on the far field cannot tell a gradient below it from 0.
    static constexpr double kGradientAccuracy = 1e-8;
    static constexpr double kDegreeGain = 0.3;
    double gradientAccuracy() const {
        double accuracy = kGradientAccuracy;
        const int byDefault = FarFieldSettings::defaultDegree(metric_.kind);
        for (int d = byDefault; d < settings_.degree; ++d) accuracy *= kDegreeGain;
        for (int d = settings_.degree; d < byDefault; ++d) accuracy /= kDegreeGain;
        return accuracy;
    }
    double gradientFloor() const { return gradientAccuracy() * fullGradientNorm_; }
    VectorPath vectorPath() const { return path_; }

    // Bytes an evaluation of n points holds at most, beside the points and
    // the gradient: for the check made before a run.
    static std::size_t bytesFor(std::size_t n, const FarFieldSettings& settings = {});

    const FarFieldProfile& lastProfile() const { return profile_; }

    // From now on each evaluation is this part of one shared as `sharing`
    // says (null: the whole evaluation here).
    void shareWork(std::shared_ptr<const FarFieldSharing> sharing) { sharing_ = std::move(sharing); }
    const std::shared_ptr<const FarFieldSharing>& sharing() const { return sharing_; }
    bool stopAgreed() const { return sharing_ && sharing_->stopAgreed && sharing_->stopAgreed(); }

private:
    double evaluate(const UnitVectors& points, UnitVectors* gradient);

    PairMetric metric_;
    FarFieldSettings settings_;
    int maxThreads_;
    VectorPath path_;
    double fullGradientNorm_ = 0;
    FarFieldProfile profile_;
    std::unique_ptr<FarFieldState> state_;
    std::shared_ptr<const FarFieldSharing> sharing_;
};

// When a command evaluates by the far field: always, never, or from a
// fixed point count on where it is faster than the direct engine on one
// thread and on all (docs/performance.md, "Far field"), so that the choice,
// and the bits, do not depend on the threads. s= pays early (the direct
// engine's power costs more than the far field's extra work: twice as fast
// at 2·10^4 points, 4.5 times at 5·10^4); L late (its energy needs degree
// 14: 1.2 times at 5·10^4, 2.5 times at 10^5); C, H and G in between (C 1.5
// times at 3·10^4 on one thread, H 1.0), where the direct engine's share
// of cores on a quiet machine makes the margin smaller.
enum class FarFieldUse { Automatic, On, Off };
// The words every command and Python take for it ("auto", "on", "off"), so
// that they cannot drift apart; none for any other word.
inline std::optional<FarFieldUse> farFieldUseNamed(std::string_view word) {
    if (word == "auto") return FarFieldUse::Automatic;
    if (word == "on") return FarFieldUse::On;
    if (word == "off") return FarFieldUse::Off;
    return std::nullopt;
}
inline std::size_t farFieldCrossover(PairMetric::Kind kind) {
    switch (kind) {
        case PairMetric::Kind::C:
        case PairMetric::Kind::H:
        case PairMetric::Kind::G:
        case PairMetric::Kind::Riesz: return 50000;
        case PairMetric::Kind::L: return 100000;
    }
    return 100000;
}
inline bool farFieldChosen(FarFieldUse use, const PairMetric& metric, std::size_t points) {
    return use == FarFieldUse::On ||
           (use == FarFieldUse::Automatic && points >= farFieldCrossover(metric.kind));
}

// Where the far field is chosen automatically, a relaxation of at most this
// many points is finished by the direct sum: its energy and gradient are then
// the direct sum's, and its last evaluations take a few seconds each.
inline constexpr std::size_t kDirectFinishMost = 100000;

}  // namespace vorlanix
