#include "search/basinHopping.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>

#include "cartesian/antipodal.h"
#include "cartesian/energyKinds.h"
#include "cartesian/pairEngine.h"
#include "cartesian/startChecks.h"
#include "search/acceptTest.h"
#include "search/searchRules.h"
#include "threads/team.h"

namespace vorlanix {

namespace {

// Measured (see the README's basin-hopping section): a tenth of a bond's
// stiffness lets a walker cross the low barriers between neighbouring
// minima without drifting up into the many high ones.
constexpr double kTemperatureScale = 0.1;

// Past 200 points the lowest minimum often lies in another funnel than the
// first good minima, from which walkers at the base temperature seldom climb
// out, while walkers four times hotter cross between funnels but settle into
// the lowest minima of one less surely (measured in docs/search-past-200.md).
// So the walkers take the rungs base x 4^(r/3), r = 0..3, in turn by index:
// each rung has structured starts and uniform ones, and the restarts from
// the search's best hand the hotter rungs' finds to the colder. The factors
// are written out (4^(1/3) and 4^(2/3) rounded to nearest) rather than left
// to a library's pow.
constexpr std::array<double, 4> kRungFactors = {1.0, 1.5874010519681994, 2.5198420997897464, 4.0};

// The displacement step starts at a third of a neighbour distance and stays
// between a thousandth of it and a chord that can move a point anywhere.
constexpr double kInitialStep = 0.3, kMinimumStep = 1e-3, kMaximumStep = 2;

// A relaxation's view of the run's stop: asked after every iteration.
class StopMonitor final : public RelaxMonitor {
public:
    explicit StopMonitor(const std::function<bool()>& stop) : stop_(stop) {}
    bool stopRequested() const override { return stop_(); }

private:
    const std::function<bool()>& stop_;
};

// What the hops of the walkers share while they run: the stop, and the
// counters of the status line. None of it reaches a walker's trajectory.
class RunningSearch {
public:
    using Clock = std::chrono::steady_clock;

    RunningSearch(const SearchStops& stops, const SearchControl& control, const SearchState& state)
        : stops_(stops), control_(control), start_(Clock::now()),
          bestEnergy_(state.best.energy), liveRecord_(state.record) {
        for (const Walker& w : state.walkers) {
            hops_ += w.hops;
            accepted_ += w.accepted;
            started_ += w.started;
        }
        stopCheck_ = [this] { return stopNow(); };
    }

    double seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

    // True once time is up or an interruption arrived; remembers which.
    bool stopNow() {
        if (stopped_.load(std::memory_order_relaxed) != 0) return true;
        SearchStop why;
        if (control_.interrupted && control_.interrupted()) why = SearchStop::Interrupted;
        else if (stops_.seconds && seconds() >= *stops_.seconds) why = SearchStop::TimeLimit;
        else return false;
        int none = 0;
        stopped_.compare_exchange_strong(none, 1 + static_cast<int>(why));
        return true;
    }
    std::optional<SearchStop> stopped() const {
        const int s = stopped_.load();
        if (s == 0) return std::nullopt;
        return static_cast<SearchStop>(s - 1);
    }
    const std::function<bool()>& stopCheck() const { return stopCheck_; }
    const SearchControl& control() const { return control_; }
    // Whether to stop before the next relaxation: this process's answer, or
    // the answer agreed with the processes that share the relaxations.
    bool stopBeforeRelaxation() {
        const bool mine = stopNow();
        return control_.agreeToStop ? control_.agreeToStop(mine) : mine;
    }

    void startDone(std::optional<double> energy) {
        started_.fetch_add(1, std::memory_order_relaxed);
        if (energy) found(*energy);
        else show();
    }
    // A hop's minimum, if it reached one (`energy` is then its energy).
    void hopDone(bool accepted, std::optional<double> energy) {
        hops_.fetch_add(1, std::memory_order_relaxed);
        if (accepted) accepted_.fetch_add(1, std::memory_order_relaxed);
        if (energy) found(*energy);
        else show();
    }
    void synchronised(const SearchState& state, std::int64_t stalledRounds) {
        double seen = bestEnergy_.load();
        while (state.best.energy < seen && !bestEnergy_.compare_exchange_weak(seen, state.best.energy)) {
        }
        stalledRounds_.store(stalledRounds);
        if (!control_.progress) return;
        {
            std::lock_guard lock(recordMutex_);
            liveRecord_ = state.record;
        }
        show();
    }

private:
    // The status line's view of the record grows with every find, where the
    // search's own record takes the finds in their fixed order at the
    // meetings; none of it reaches the search.
    void found(double energy) {
        double seen = bestEnergy_.load(std::memory_order_relaxed);
        while (energy < seen && !bestEnergy_.compare_exchange_weak(seen, energy)) {
        }
        if (!control_.progress) return;
        {
            std::lock_guard lock(recordMutex_);
            liveRecord_.add({energy, 0, 0});
        }
        show();
    }
    void show() {
        if (!control_.progress) return;
        std::unique_lock lock(progressMutex_, std::try_to_lock);
        if (!lock) return;
        const std::int64_t hops = hops_.load();
        std::size_t distinct = 0;
        {
            std::lock_guard recordLock(recordMutex_);
            distinct = liveRecord_.distinct();
        }
        control_.progress({hops, started_.load(), bestEnergy_.load(), distinct,
                           hops > 0 ? static_cast<double>(accepted_.load()) / hops : 0.0,
                           seconds(), stalledRounds_.load()});
    }

    const SearchStops& stops_;
    const SearchControl& control_;
    Clock::time_point start_;
    std::atomic<int> stopped_{0};
    std::atomic<std::int64_t> hops_{0}, accepted_{0}, started_{0}, stalledRounds_{0};
    std::atomic<double> bestEnergy_;
    MinimaRecord liveRecord_;
    std::mutex progressMutex_, recordMutex_;
    std::function<bool()> stopCheck_;
};

// The energy margin within which two energies count as one minimum.
double sameMinimumMargin(const MinimaRecord& record, double energy) {
    return record.tolerance() * std::max(std::abs(energy), 1.0);
}

// What a walker's relaxations minimise.
std::unique_ptr<Objective> objectiveOf(const SearchSettings& settings, PairEngine& engine) {
    if (settings.antipodal) return std::make_unique<AntipodalObjective>(engine);
    return std::make_unique<EngineObjective<PairEngine>>(engine);
}

// A walker's relaxation: by the engine, stopped after an iteration when this
// process asks; or shared with other processes, whose objective stops all of
// them at the same evaluation.
RelaxResult relaxWalker(UnitVectors& points, const SearchSettings& settings, PairEngine& engine,
                        const std::function<bool()>& stop, const SearchControl& control) {
    if (control.sharedObjective) {
        const std::unique_ptr<Objective> objective = control.sharedObjective(engine, stop);
        return relax(points, *objective, settings.relax);
    }
    const std::unique_ptr<Objective> objective = objectiveOf(settings, engine);
    StopMonitor monitor(stop);
    return relax(points, *objective, settings.relax, &monitor);
}

void takeBest(Walker& w, const UnitVectors& points, double energy) {
    w.best.energy = energy;
    w.best.hop = w.hops;
    w.best.walker = w.index;
    w.best.points = points;
}

// The walker's start: the search's, its seeded start, or else its own
// uniform draw from `random`, a copy of its generator.
UnitVectors walkerStart(const SearchSettings& settings, int walker, SearchRandom& random) {
    if (settings.start.size() != 0) return settings.start;
    if (static_cast<std::size_t>(walker) < settings.seededStarts.size())
        return settings.seededStarts[static_cast<std::size_t>(walker)];
    UnitVectors points(settings.points);
    for (std::size_t i = 0; i < settings.points; ++i)
        random.pointOnSphere(points.x[i], points.y[i], points.z[i]);
    return points;
}

bool anyStarted(const SearchState& state) {
    return std::any_of(state.walkers.begin(), state.walkers.end(),
                       [](const Walker& w) { return w.started; });
}

struct HopOutcome {
    bool accepted;
    std::optional<double> minimum;  // the energy of the minimum reached, if one was
};

// Whether a relaxation ended at a minimum: not cut off by its iteration
// limit, and not where its line search failed far from one.
bool reachedMinimum(RelaxStop stop) {
    return stop != RelaxStop::IterationLimit && stop != RelaxStop::LineSearchFailed;
}

// A minimum for the next meeting, and its points if they are kept. Those
// pending from a resumed checkpoint have none: empty point sets keep the
// two lists in step.
void pend(Walker& w, const FoundMinimum& found, const UnitVectors* points) {
    w.pending.push_back(found);
    if (!points) return;
    w.pendingPoints.resize(w.pending.size() - 1);
    w.pendingPoints.push_back(*points);
}

// Hop 0: the walker's start, relaxed. Returns none, the walker untouched,
// when the run stopped meanwhile.
std::optional<HopOutcome> startWalker(Walker& w, const SearchSettings& settings, PairEngine& engine,
                 const std::function<bool()>& stop, const SearchControl& control) {
    SearchRandom random = w.random;
    UnitVectors points = walkerStart(settings, w.index, random);
    const RelaxResult relaxed = relaxWalker(points, settings, engine, stop, control);
    if (relaxed.stop == RelaxStop::Interrupted) return std::nullopt;
    w.random = random;
    w.started = true;
    w.current = points;
    w.currentEnergy = relaxed.energy;
    takeBest(w, points, relaxed.energy);
    w.lastImprovementHop = 0;
    w.iterations += relaxed.iterations;
    w.evaluations += relaxed.evaluations;
    // A start that reached no minimum: the walker goes on from it, but the
    // record does not list it.
    if (!reachedMinimum(relaxed.stop)) return HopOutcome{true, std::nullopt};
    pend(w, {relaxed.energy, 0, w.index}, control.minimumFound ? &points : nullptr);
    return HopOutcome{true, relaxed.energy};
}


// One hop: perturb the current minimum, relax, accept or reject. Works on
// copies (generator included) and commits only a hop that was completed, so
// an interruption leaves the walker as it was before the hop.
std::optional<HopOutcome> hop(Walker& w, const SearchSettings& settings, double temperature,
                              const MinimaRecord& record, PairEngine& engine,
                              const std::function<bool()>& stop, const SearchControl& control) {
    SearchRandom random = w.random;
    UnitVectors trial = w.current;
    MoveKind move = chooseMove(settings.moves, usesDefectMoves(settings.points, settings.antipodal),
                               w.moves, random);
    if (move == MoveKind::Displace) {
        displaceAll(trial, w.step.step(), random);
    } else if (move == MoveKind::Replace) {
        const std::size_t count = settings.moves.replaceCount > 0 ? settings.moves.replaceCount
                                                                  : replacedPoints(settings.points);
        replaceHighest(trial, settings.metric, count, random, settings.antipodal);
    } else {
        move = moveDefects(trial, move, w.step.step(), random);
    }
    const double uniform = random.uniform();

    const RelaxResult relaxed = relaxWalker(trial, settings, engine, stop, control);
    if (relaxed.stop == RelaxStop::Interrupted) return std::nullopt;

    w.random = random;
    ++w.hops;
    w.iterations += relaxed.iterations;
    w.evaluations += relaxed.evaluations;
    // A relaxation that reached no minimum is neither recorded nor taken.
    const bool isMinimum = reachedMinimum(relaxed.stop);
    const bool accepted =
        isMinimum && metropolisAccepts(w.currentEnergy, relaxed.energy,
                                       walkerTemperature(settings, temperature, w.index), uniform);
    if (move == MoveKind::Displace) w.step.record(accepted);
    MoveTally& tally = w.moves[moveIndex(move)];
    ++tally.tries;
    if (isMinimum && relaxed.energy < w.currentEnergy - sameMinimumMargin(record, w.currentEnergy))
        ++tally.lower;
    if (!isMinimum) return HopOutcome{false, std::nullopt};
    pend(w, {relaxed.energy, w.hops, w.index}, control.minimumFound ? &trial : nullptr);
    if (relaxed.energy < w.best.energy) {
        if (relaxed.energy < w.best.energy - sameMinimumMargin(record, w.best.energy))
            w.lastImprovementHop = w.hops;
        takeBest(w, trial, relaxed.energy);
    }
    if (accepted) {
        ++w.accepted;
        w.current = std::move(trial);
        w.currentEnergy = relaxed.energy;
    }
    return HopOutcome{accepted, relaxed.energy};
}

// One step of a walker in a segment: its start or one hop. False when the
// walker is done with the segment (its end, its target or the run's stop).
bool advance(Walker& w, std::int64_t segmentEnd, const SearchSettings& settings,
             double temperature, const SearchStops& stops, const MinimaRecord& record,
             PairEngine& engine, RunningSearch& running) {
    const auto& stop = running.stopCheck();
    if (running.stopBeforeRelaxation()) return false;
    if (!w.started) {
        const std::optional<HopOutcome> started = startWalker(w, settings, engine, stop, running.control());
        if (!started) return false;
        running.startDone(started->minimum);
        return true;
    }
    if (w.hops >= segmentEnd || (stops.target && w.best.energy <= *stops.target)) return false;
    const std::optional<HopOutcome> outcome = hop(w, settings, temperature, record, engine, stop, running.control());
    if (!outcome) return false;
    running.hopDone(outcome->accepted, outcome->minimum);
    return true;
}

// Small point sets: the walkers share the threads hop by hop. A thread takes
// any walker that has hops left in the segment, makes one hop and puts it
// back, so W walkers keep min(W, threads) threads busy to the segment's end
// (whole segments per thread would leave all but one idle at the end when W
// is not a multiple of the threads). Which thread makes a hop never matters:
// a walker's hops depend on the walker alone.
void runSegmentsSideBySide(SearchState& state, std::int64_t segmentEnd,
                           const SearchSettings& settings, double temperature,
                           const SearchStops& stops, int threads, RunningSearch& running) {
    std::deque<Walker*> ready;
    for (Walker& w : state.walkers) ready.push_back(&w);
    std::mutex readyMutex;
    threads = std::max(1, std::min<int>(threads, static_cast<int>(ready.size())));
    // The program's team rather than an OpenMP region: its threads block
    // instead of spinning while the last walkers of a segment finish.
    threads::runOnThreads(threads, [&](int) {
        PairEngine engine(settings.metric, 1);
        while (true) {
            Walker* w = nullptr;
            {
                std::lock_guard lock(readyMutex);
                if (ready.empty()) break;
                w = ready.front();
                ready.pop_front();
            }
            if (!advance(*w, segmentEnd, settings, temperature, stops, state.record, engine,
                         running))
                continue;
            std::lock_guard lock(readyMutex);
            ready.push_back(w);
        }
    });
}

void runSegments(SearchState& state, std::int64_t segmentEnd, const SearchSettings& settings,
                 double temperature, const SearchStops& stops, const SearchControl& control,
                 RunningSearch& running) {
    if (settings.points < control.parallelWalkersBelow) {
        runSegmentsSideBySide(state, segmentEnd, settings, temperature, stops, control.threads,
                              running);
        return;
    }
    PairEngine engine(settings.metric, control.threads);
    for (Walker& w : state.walkers)
        while (advance(w, segmentEnd, settings, temperature, stops, state.record, engine, running)) {
        }
}

// This process's finds since the last meeting with their points, in
// foundEarlier order, so that what is told does not depend on the threads.
void tellFoundMinima(const SearchState& state, const SearchControl& control) {
    std::vector<std::pair<const FoundMinimum*, const UnitVectors*>> finds;
    for (const Walker& w : state.walkers)
        for (std::size_t k = 0; k < w.pending.size() && k < w.pendingPoints.size(); ++k)
            if (w.pendingPoints[k].size() != 0) finds.push_back({&w.pending[k], &w.pendingPoints[k]});
    std::sort(finds.begin(), finds.end(),
              [](const auto& a, const auto& b) { return foundEarlier(*a.first, *b.first); });
    for (const auto& [found, points] : finds) control.minimumFound(*found, *points);
}

// The bests and the minima found come together; at the meetings of the
// schedule (every syncInterval hops) a walker that has fallen behind
// restarts from the best.
void synchronise(SearchState& state, const SearchSettings& settings, WalkerExchange& exchange,
                 const SearchControl& control, bool scheduledMeeting) {
    BestMinimum lowest = exchange.lowestBest(state.walkers);
    if (lowest.walker >= 0 && (state.best.walker < 0 || lowerBest(lowest, state.best)))
        state.best = std::move(lowest);
    for (const FoundMinimum& found : exchange.foundSinceLast(state.walkers)) state.record.add(found);
    if (control.minimumFound) tellFoundMinima(state, control);
    for (Walker& w : state.walkers) {
        w.pending.clear();
        w.pendingPoints.clear();
    }
    if (!scheduledMeeting || state.best.walker < 0) return;

    const std::int64_t patience = std::int64_t{settings.patience} * settings.syncInterval;
    for (Walker& w : state.walkers) {
        const bool behind =
            w.best.energy > state.best.energy + sameMinimumMargin(state.record, state.best.energy);
        if (!w.started || !behind || w.hops - w.lastImprovementHop < patience) continue;
        w.current = state.best.points;
        w.currentEnergy = state.best.energy;
        takeBest(w, state.best.points, state.best.energy);
        w.best.hop = state.best.hop;
        w.best.walker = state.best.walker;
        w.lastImprovementHop = w.hops;
        ++state.restarts;
    }
}

bool allAt(const SearchState& state, std::int64_t hops) {
    return std::all_of(state.walkers.begin(), state.walkers.end(),
                       [&](const Walker& w) { return w.started && w.hops >= hops; });
}

SearchResult resultOf(const SearchState& state, SearchStop stop, double seconds) {
    SearchResult result;
    result.stop = stop;
    result.best = state.best;
    result.bestFirstHop = state.best.hop;
    result.bestFirstWalker = state.best.walker;
    // The best's first find may be earlier than the configuration kept: the
    // record knows.
    for (const RecordedMinimum& m : state.record.minima())
        if (std::abs(m.energy - state.best.energy) <=
            sameMinimumMargin(state.record, state.best.energy)) {
            result.bestFirstHop = m.firstHop;
            result.bestFirstWalker = m.firstWalker;
            break;
        }
    for (const Walker& w : state.walkers) {
        result.hops += w.hops;
        result.accepted += w.accepted;
        result.iterations += w.iterations;
        result.evaluations += w.evaluations;
    }
    result.restarts = state.restarts;
    result.distinct = state.record.distinct();
    result.seconds = seconds;
    return result;
}

}  // namespace

double defaultTemperature(std::size_t points, const PairMetric& metric) {
    const double a = neighbourDistance(std::max<std::size_t>(points, 2));
    const double d2 = a * a;
    const double stiffness = withEnergyKind(metric.kind, [&](auto kind) {
        return EnergyKind<decltype(kind)::value>::stiffness(d2, metric.s);
    });
    return kTemperatureScale * stiffness;
}

int temperatureRungs(const SearchSettings& settings) {
    return usesDefectMoves(settings.points, settings.antipodal) ? static_cast<int>(kRungFactors.size()) : 1;
}

double walkerTemperature(const SearchSettings& settings, double base, int walker) {
    const int rungs = temperatureRungs(settings);
    return rungs == 1 ? base : base * kRungFactors[static_cast<std::size_t>(walker % rungs)];
}

double temperatureOf(const SearchSettings& settings) {
    return settings.temperature ? *settings.temperature
                                : defaultTemperature(settings.antipodal ? 2 * settings.points
                                                                        : settings.points,
                                                     settings.metric);
}

std::string_view stopReason(SearchStop stop) {
    switch (stop) {
        case SearchStop::HopLimit: return "hop limit";
        case SearchStop::Stalled: return "rounds without a lower minimum";
        case SearchStop::TimeLimit: return "time limit";
        case SearchStop::TargetReached: return "target reached";
        case SearchStop::Interrupted: return "interrupted";
    }
    return "";
}

// Every start this process will relax, checked as a single relaxation checks
// its start: a walker that starts from an infinite energy would be a search
// that reports one.
void checkWalkerStarts(const SearchSettings& settings, const SearchState& state, int threads) {
    PairEngine engine(settings.metric, threads);
    if (settings.start.size() != 0) {
        if (std::any_of(state.walkers.begin(), state.walkers.end(),
                        [](const Walker& w) { return !w.started; }))
            checkUsableStart(engine, settings.start);
        return;
    }
    for (const Walker& w : state.walkers) {
        if (w.started) continue;
        SearchRandom random = w.random;
        checkUsableStart(engine, walkerStart(settings, w.index, random));
    }
}

double searchEnergy(const SearchSettings& settings, PairEngine& engine, const UnitVectors& points) {
    UnitVectors gradient;
    return objectiveOf(settings, engine)->energyAndGradient(points, gradient);
}

std::int64_t roundsWithoutLowerMinimum(const SearchSettings& settings, const SearchState& state,
                                       std::int64_t hops) {
    // The lowest minimum is the best's; hop h of a walker belongs to round
    // ceil(h / interval), its start (hop 0) to round 1. Rounds that have
    // found no minimum at all (every relaxation cut off by its iteration
    // limit) count from the start.
    const std::int64_t interval = settings.syncInterval;
    const std::int64_t round = (hops + interval - 1) / interval;
    if (state.record.distinct() == 0) return round;
    const std::int64_t firstHop = state.record.minima().front().firstHop;
    const std::int64_t found = std::max<std::int64_t>(1, (firstHop + interval - 1) / interval);
    return std::max<std::int64_t>(0, round - found);
}

SearchState newSearch(const SearchSettings& settings, int first, int end) {
    SearchState state;
    const double a = neighbourDistance(std::max<std::size_t>(settings.points, 2));
    for (int index = first; index < end; ++index)
        state.walkers.emplace_back(
            index, SearchRandom(settings.seed, static_cast<std::uint64_t>(index)),
            AdaptiveStepSize(kInitialStep * a, kMinimumStep * a, kMaximumStep,
                             settings.targetAcceptance));
    state.nextSync = settings.syncInterval;
    return state;
}

SearchResult runSearch(const SearchSettings& settings, SearchState& state,
                       const SearchStops& stops, WalkerExchange& exchange,
                       const SearchControl& control) {
    requireSearchMemory(settings, static_cast<int>(state.walkers.size()), control);
    if (!control.startsChecked) checkWalkerStarts(settings, state, control.threads);
    const double temperature = temperatureOf(settings);
    RunningSearch running(stops, control, state);
    auto lastCheckpoint = RunningSearch::Clock::now();
    const std::int64_t hopLimit = stops.hops.value_or(INT64_MAX);

    while (true) {
        const std::int64_t segmentEnd = std::min(state.nextSync, hopLimit);
        runSegments(state, segmentEnd, settings, temperature, stops, control, running);

        const bool stopped = exchange.anyStopped(running.stopped().has_value());
        if (stopped) {
            // Saved before the walkers' finds are merged: the segment goes on
            // from here on a resume, exactly as it would have. A search
            // stopped before any start was relaxed has nothing to save, and
            // leaves an existing checkpoint as it was.
            if (control.checkpoint && exchange.anyProcess(anyStarted(state)))
                control.checkpoint(state);
            synchronise(state, settings, exchange, control, false);
            return resultOf(state, running.stopped().value_or(SearchStop::Interrupted),
                            running.seconds());
        }
        const bool scheduledMeeting = segmentEnd == state.nextSync;
        synchronise(state, settings, exchange, control, scheduledMeeting);
        if (scheduledMeeting) state.nextSync += settings.syncInterval;
        const std::int64_t stalled = roundsWithoutLowerMinimum(settings, state, segmentEnd);
        running.synchronised(state, stalled);
        const bool callerEnds = control.meeting && exchange.anyProcess(control.meeting(state));

        std::optional<SearchStop> end;
        if (stops.target && state.best.energy <= *stops.target) end = SearchStop::TargetReached;
        // Counted at the meetings of the schedule only, which every process
        // holds alike, on the record, which is the same on every process.
        else if (stops.stalledRounds && scheduledMeeting && stalled >= *stops.stalledRounds)
            end = SearchStop::Stalled;
        // All walkers at the limit: a process may hold none, so the others
        // decide.
        else if (!exchange.anyProcess(!allAt(state, hopLimit))) end = SearchStop::HopLimit;
        else if (callerEnds) end = SearchStop::Interrupted;
        const auto now = RunningSearch::Clock::now();
        const bool checkpointDue = std::chrono::duration<double>(now - lastCheckpoint).count() >=
                                   control.checkpointSeconds;
        if (control.checkpoint && (end || exchange.anyProcess(checkpointDue))) {
            control.checkpoint(state);
            lastCheckpoint = now;
        }
        if (end) return resultOf(state, *end, running.seconds());
    }
}

}  // namespace vorlanix
