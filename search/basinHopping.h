#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/pairMetric.h"
#include "cartesian/relaxation.h"
#include "cartesian/unitVectors.h"
#include "search/exchange.h"
#include "search/minimaRecord.h"
#include "search/takeStep.h"
#include "search/walker.h"

namespace vorlanix {

// What defines a search: two runs with the same settings and hop limit find
// the same minima, bit for bit, whatever the threads.
struct SearchSettings {
    std::size_t points = 0;
    PairMetric metric;
    std::uint64_t seed = 1;
    int walkers = 16;
    // Metropolis temperature; unset: defaultTemperature(points, metric).
    std::optional<double> temperature;
    MoveMix moves;
    double targetAcceptance = 0.5;  // of displacement moves
    // Walkers meet every syncInterval hops; one whose best has not improved
    // for patience meetings and is above the search's best restarts from it.
    int syncInterval = 10;
    int patience = 5;
    RelaxOptions relax;
    // Every walker's start; empty: each walker draws its own uniform start.
    UnitVectors start;
    // Without `start`: structured starts of settings.points points, walker i
    // taking the i-th (the first walkers), the others their uniform draws.
    std::vector<UnitVectors> seededStarts;
    // How many of the first seededStarts are minima of earlier runs (a
    // store's), each with the size it had there before it was grown or
    // shrunk to `points`. A checkpoint keeps these starts themselves, since
    // the store they came from changes.
    std::vector<std::size_t> earlierStartSizes;
    // The points are directions (axes): the energy is that of the 2N points
    // {+u_i, -u_i} (cartesian/antipodal.h).
    bool antipodal = false;
};

// The energy scale of a small rearrangement: d2 |phi'(d2)| at the typical
// nearest-neighbour chord (for L: 1, for C: 1 / (2 a)), times kTemperatureScale.
// Scale-free in the way the energies are: the same fraction of a neighbour
// bond's stiffness for every N and metric.
double defaultTemperature(std::size_t points, const PairMetric& metric);
double temperatureOf(const SearchSettings& settings);
// The Metropolis temperature of each walker: `base` (temperatureOf) below
// 201 points and for directions; past that, walker w on rung w mod
// temperatureRungs of a ladder from base to four times it.
int temperatureRungs(const SearchSettings& settings);
double walkerTemperature(const SearchSettings& settings, double base, int walker);

enum class SearchStop { HopLimit, Stalled, TimeLimit, TargetReached, Interrupted };
std::string_view stopReason(SearchStop stop);

struct SearchStops {
    std::optional<std::int64_t> hops;  // per walker
    std::optional<double> seconds;     // wall time of this run
    std::optional<double> target;      // stop once an energy <= target is found
    // Stop at a meeting once this many rounds (syncInterval hops of every
    // walker) in a row have found no lower minimum: a budget that follows
    // the search's progress and, counted in hops, is the same on every
    // machine.
    std::optional<int> stalledRounds;
};

// The budget of a search that is given no stop: rounds without a lower
// minimum. At N <= 200 (C) the lowest minimum was first found within 180
// hops of a walker in every run measured; 10 rounds of 10 hops after the
// last lower one leave that much again.
constexpr int kDefaultStalledRounds = 10;


// The whole state of a search, which a checkpoint holds: the walkers this
// process runs (global indices [first, end)), the best and the record (the
// same on every process), and the hop of the next synchronisation.
struct SearchState {
    std::vector<Walker> walkers;
    BestMinimum best;
    MinimaRecord record;
    std::int64_t nextSync = 0;
    std::int64_t restarts = 0;
};

// The energy that the search's relaxations minimise, at `points`: the same
// bits as the relaxation reported for them.
double searchEnergy(const SearchSettings& settings, PairEngine& engine, const UnitVectors& points);

// The rounds since the one in which the search's lowest minimum was first
// found, as of the meeting after `hops` hops of every walker (0 before any;
// with no minimum found, every round so far).
std::int64_t roundsWithoutLowerMinimum(const SearchSettings& settings, const SearchState& state,
                                       std::int64_t hops);

// A new search: walkers [first, end) of settings.walkers, none started.
SearchState newSearch(const SearchSettings& settings, int first, int end);

// Below this many points the walkers run side by side, each on one thread;
// from it on they run one after another on all threads.
constexpr std::size_t kParallelWalkersBelow = 1000;

// Live counters for a status line; called from any thread, often.
struct SearchProgress {
    std::int64_t hops;     // over all walkers of this process
    std::int64_t started;  // walkers of this process whose start is relaxed
    double bestEnergy;
    // Distinct minima: the record as of the last meeting with this
    // process's finds since (the record takes the other processes' at the
    // meeting).
    std::size_t distinct;
    double acceptance;  // accepted / hops
    double seconds;
    std::int64_t stalledRounds;  // as of the last meeting
};

struct SearchControl {
    // Asked before every hop and every relaxation iteration: a true answer
    // (SIGINT, SIGTERM) ends the run as an interruption.
    std::function<bool()> interrupted;
    std::function<void(const SearchProgress&)> progress;
    // Called at synchronisation points (at most every checkpointSeconds) and
    // when the run ends, with a state the search can go on from.
    std::function<void(const SearchState&)> checkpoint;
    double checkpointSeconds = 60;
    // Told at every meeting of each minimum this process's walkers reached
    // since the last one, in foundEarlier order, with its relaxed points.
    // Set only where minima are kept (a store): each walker then holds the
    // points of its finds until the meeting. Minima pending in a resumed
    // checkpoint come without points and are not told.
    std::function<void(const FoundMinimum&, const UnitVectors&)> minimumFound;
    // Called after every meeting of the walkers, with the state met on;
    // a true answer (on any process) ends the search as an interruption
    // would, after the meeting.
    std::function<bool(const SearchState&)> meeting;
    // Threads of the process, and the point count from which the walkers
    // run one after another on all of them rather than side by side on one
    // each; the result depends on neither.
    int threads = 1;
    std::size_t parallelWalkersBelow = kParallelWalkersBelow;
    // Whether the caller has checked every walker's start (checkWalkerStarts)
    // already, so that the search does not again.
    bool startsChecked = false;
    // Relaxations shared with other processes, which hold the same walker
    // (vorlanix-hop-mpi's ranks beyond the walkers): the objective of each
    // relaxation, given this process's wish to stop, which it makes common
    // at its evaluations; and before each relaxation the processes'
    // agreement on whether to stop. Unset: the engine alone, this process's
    // stop.
    std::function<std::unique_ptr<Objective>(PairEngine&, const std::function<bool()>&)>
        sharedObjective;
    std::function<bool(bool)> agreeToStop;
};

// The starts of the walkers of `state` not yet started, checked as a
// relaxation checks its start (no coincident points, a finite energy and
// gradient). Throws RunError for the first that fails.
void checkWalkerStarts(const SearchSettings& settings, const SearchState& state, int threads);

struct SearchResult {
    SearchStop stop = SearchStop::HopLimit;
    BestMinimum best;             // lowest over all walkers
    std::int64_t bestFirstHop;    // the hop and walker of the best's first find
    int bestFirstWalker;
    std::int64_t hops = 0;        // completed, over all walkers
    std::int64_t accepted = 0;
    std::int64_t iterations = 0, evaluations = 0;
    std::int64_t restarts = 0;
    std::size_t distinct = 0;
    double seconds = 0;
};

// Runs the walkers of `state` until the first of the stops. With a hop limit
// and no other stop, the result and the final state are the same, bit for
// bit, for every thread count, for every split of the walkers over processes,
// and for a run interrupted and resumed from its checkpoint.
SearchResult runSearch(const SearchSettings& settings, SearchState& state,
                       const SearchStops& stops, WalkerExchange& exchange,
                       const SearchControl& control);

}  // namespace vorlanix
