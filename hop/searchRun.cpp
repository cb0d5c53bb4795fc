#include "hop/searchRun.h"

#include <omp.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "cartesian/pairEngine.h"
#include "common/atomicFile.h"
#include "common/errorLine.h"
#include "common/runError.h"
#include "common/signals.h"
#include "common/statusLine.h"
#include "hop/hopRun.h"
#include "common/memory.h"
#include "hop/storeUse.h"
#include "search/basinHopping.h"
#include "search/checkpoint.h"
#include "search/latticeStarts.h"
#include "search/searchRules.h"
#include "store/searchStore.h"

namespace vorlanix {

namespace {

// The default walkers, or as many as fit in memory where they do not (said
// on standard error); walkers asked for by --walkers are never fewer. The
// least count over the processes, so that every one runs the same search.
int walkersOf(const HopSettings& settings, int asked, HopPlatform& platform, std::FILE* err) {
    if (settings.search.walkers) return *settings.search.walkers;
    const auto points = static_cast<std::size_t>(settings.pointCount);
    SearchControl control;
    control.threads = settings.threads > 0 ? settings.threads : omp_get_max_threads();
    const unsigned long long usable = usableMemoryBytes();
    const int walkers =
        platform.leastOverProcesses(walkersThatFit(points, asked, control, usable));
    // Where even one walker does not fit, the search's own check says so.
    const bool fits = searchMemoryBytes(points, walkers, control) <= usable;
    if (walkers < asked && fits && platform.leads()) {
        std::fprintf(err,
                     "%s: note: %d walkers of %zu points need %llu bytes of memory, but this "
                     "machine has %llu: the search runs %d walker%s\n",
                     platform.programName().c_str(), asked, points,
                     searchMemoryBytes(points, asked, control), usable, walkers,
                     walkers == 1 ? "" : "s");
        std::fflush(err);
    }
    return walkers;
}

SearchSettings searchSettingsOf(const HopSettings& settings, HopPlatform& platform, std::FILE* err) {
    SearchSettings search;
    search.points = static_cast<std::size_t>(settings.pointCount);
    search.metric = settings.metric;
    search.seed = settings.seed;
    search.walkers = walkersOf(settings, search.walkers, platform, err);
    search.temperature = settings.search.temperature;
    search.relax = relaxOptions(settings);
    // Without --start each walker draws its own uniform start from its
    // generator; with one, every walker starts from it.
    if (settings.start != HopSettings::Start::Uniform)
        search.start = platform.shareStart([&] {
            std::vector<std::string> notes;
            UnitVectors start = hopStartingPoints(settings, &notes);
            tellNotes(err, platform, notes);
            return start;
        });
    return search;
}

SearchState startingState(const HopSettings& settings, const SearchSettings& search,
                          HopPlatform& platform) {
    const WalkerRange range = platform.walkers(search.walkers);
    if (!settings.search.resumeFile) return newSearch(search, range.first, range.end);
    SearchState state = platform.resumedSearch(search, *settings.search.resumeFile);
    if (static_cast<int>(state.walkers.size()) != range.end - range.first)
        throw RunError(*settings.search.resumeFile +
                       ": the checkpoint holds only some of the walkers");
    return state;
}

void writeMinima(const std::string& name, const SearchState& state) {
    writeFileAtomically(name.c_str(), [&](std::FILE* out) {
        if (std::fprintf(out, "# energy first_hop first_walker hits\n") < 0) return false;
        for (const RecordedMinimum& m : state.record.minima())
            if (std::fprintf(out, "%.17g %" PRId64 " %d %" PRId64 "\n", m.energy, m.firstHop,
                             m.firstWalker, m.hits) < 0)
                return false;
        return std::ferror(out) == 0;
    });
}

double gradientNorm(const SearchSettings& search, int threads, const UnitVectors& points) {
    PairEngine engine(search.metric, threads);
    UnitVectors gradient;
    engine.energyAndGradient(points, gradient);
    return tangentialNorm(gradient);
}

// The stops asked for; with none, the default budget in rounds, so that a
// search given nothing ends, at the same hop on every machine.
SearchStops searchStops(const HopSettings& settings) {
    SearchStops stops;
    stops.hops = settings.hops;
    stops.seconds = settings.search.seconds;
    stops.target = settings.search.target;
    stops.stalledRounds = settings.search.stalledRounds;
    if (!stops.hops && !stops.seconds && !stops.target && !stops.stalledRounds)
        stops.stalledRounds = kDefaultStalledRounds;
    return stops;
}

// What the search was asked to do, for its report: "basin hopping" and its
// stops, the default said as such.
std::string searchDescription(const HopSettings& settings, const SearchStops& stops,
                              int interval) {
    std::string text = "basin hopping";
    auto add = [&](const std::string& part) { text += ", " + part; };
    char number[64];
    if (stops.hops) add(std::to_string(*stops.hops) + (*stops.hops == 1 ? " hop" : " hops") + " a walker");
    if (stops.stalledRounds) {
        add("until " + std::to_string(*stops.stalledRounds) + " rounds of " +
            std::to_string(interval) + " hops find no lower minimum" +
            (settings.search.stalledRounds ? "" : " (the default budget)"));
    }
    if (stops.seconds) {
        std::snprintf(number, sizeof number, "%.17g s", *stops.seconds);
        add(number);
    }
    if (stops.target) {
        std::snprintf(number, sizeof number, "target %.17g", *stops.target);
        add(number);
    }
    return text;
}

void printReport(std::FILE* out, const SearchSettings& search, const SearchResult& result,
                 double gradient, double seconds, const std::string& description,
                 const std::string& more) {
    std::fprintf(out, "points: %zu\n", search.points);
    std::fprintf(out, "search: %s\n", description.c_str());
    std::fprintf(out, "iterations: %" PRId64 "\n", result.iterations);
    std::fprintf(out, "evaluations: %" PRId64 "\n", result.evaluations);
    std::fprintf(out, "energy: %.17g\n", result.best.energy);
    std::fprintf(out, "gradient: %.6g\n", gradient);
    std::fprintf(out, "stop: %s\n", std::string(stopReason(result.stop)).c_str());
    std::fprintf(out, "seconds: %.3f\n", seconds);
    std::fprintf(out, "walkers: %d\n", search.walkers);
    std::fprintf(out, "hops: %" PRId64 "\n", result.hops);
    std::fprintf(out, "acceptance: %.4f\n",
                 result.hops > 0 ? static_cast<double>(result.accepted) / result.hops : 0.0);
    std::fprintf(out, "temperature: %.6g\n", temperatureOf(search));
    if (temperatureRungs(search) > 1) {
        std::fputs("temperatures:", out);
        for (int rung = 0; rung < temperatureRungs(search); ++rung)
            std::fprintf(out, " %.6g", walkerTemperature(search, temperatureOf(search), rung));
        std::fputs("\n", out);
    }
    std::fprintf(out, "best hop: %" PRId64 "\n", result.bestFirstHop);
    std::fprintf(out, "best walker: %d\n", result.bestFirstWalker);
    std::fprintf(out, "minima: %zu\n", result.distinct);
    std::fprintf(out, "restarts: %" PRId64 "\n", result.restarts);
    std::fputs(more.c_str(), out);
    if (std::fflush(out) != 0 || std::ferror(out))
        throw RunError(std::string("cannot write the report: ") + std::strerror(errno));
}

// The status line: time (of the limit), hops (of the limit) over this
// process's walkers, an estimate of the time left, the best energy, the
// distinct minima and the acceptance.
std::string statusText(const SearchProgress& p, const SearchStops& stops, int walkers,
                       bool shareOfRanks) {
    char text[300];
    std::string line;
    auto add = [&](const std::string& part) { line += (line.empty() ? "" : "  ") + part; };
    std::snprintf(text, sizeof text, "%.1f s", p.seconds);
    add(text);
    if (stops.seconds) {
        std::snprintf(text, sizeof text, "of %.4g s", *stops.seconds);
        line += std::string(" ") + text;
    }
    std::optional<double> left;
    if (stops.seconds) left = std::max(0.0, *stops.seconds - p.seconds);
    if (stops.hops) {
        const std::int64_t planned = static_cast<std::int64_t>(walkers) * *stops.hops;
        std::snprintf(text, sizeof text, "hops %" PRId64 " of %" PRId64 "%s", p.hops, planned,
                      shareOfRanks ? " (rank 0's walkers)" : "");
        add(text);
        // Every walker's start is a relaxation as well as every hop.
        const double done = static_cast<double>(p.started + p.hops);
        const double all = static_cast<double>(walkers + planned);
        if (done > 0) {
            const double estimate = p.seconds * (all - done) / done;
            left = left ? std::min(*left, estimate) : estimate;
        }
    } else {
        std::snprintf(text, sizeof text, "hops %" PRId64, p.hops);
        add(text);
    }
    if (left) {
        std::snprintf(text, sizeof text, *left < 10 ? "left %s%.1f s" : "left %s%.0f s",
                      stops.hops ? "~" : "", *left);
        add(text);
    }
    if (stops.stalledRounds) {
        std::snprintf(text, sizeof text, "rounds without a lower minimum %" PRId64 " of %d",
                      p.stalledRounds, *stops.stalledRounds);
        add(text);
    }
    std::snprintf(text, sizeof text, "best %.12g  minima %zu  acceptance %.2f", p.bestEnergy,
                  p.distinct, p.acceptance);
    add(text);
    return line;
}

}  // namespace

bool searchRequested(const HopSettings& settings) { return settings.hops != 0; }

int runSearchCommand(const HopSettings& settings, std::FILE* out, std::FILE* err,
                     HopPlatform& platform) {
    const auto begin = std::chrono::steady_clock::now();
    // On every process, from the leader's store: the target of --target best
    // is every process's stop.
    const RunReference reference = sharedReference(settings, platform);
    SearchSettings search = searchSettingsOf(settings, platform, err);
    SearchControl control;
    const int threads = settings.threads > 0 ? settings.threads : platform.defaultThreads();
    control.threads = threads > 0 ? threads : omp_get_max_threads();
    // On the leader, with its error on every process: the files, the memory
    // of this process's walkers, and every walker's start, which the search
    // would otherwise check on each process and end a job of many ranks
    // with a line from each.
    platform.shareStart([&] {
        checkOutputsCanBeWritten(settings, search.start.size() == 0 ? search.points : search.start.size());
        const WalkerRange mine = platform.walkers(search.walkers);
        requireSearchMemory(search, mine.end - mine.first, control);
        return UnitVectors();
    });
    // Once the memory is known to suffice: the structured starts are
    // configurations of all the points.
    // With a store, its minima of this N and of the sizes beside it first.
    std::vector<EarlierMinimum> earlier;
    if (settings.search.storeFile && search.start.size() == 0)
        earlier = sharedSeeds(settings, search.points, platform);
    const SeededStartCounts seeded = seedStructuredStarts(search, earlier);
    platform.shareStart([&] {
        if (!settings.search.resumeFile)
            checkWalkerStarts(search, newSearch(search, 0, search.walkers), control.threads);
        return UnitVectors();
    });
    control.startsChecked = true;
    platform.planSearch(search.points, search.walkers);
    SearchState state = startingState(settings, search, platform);

    SearchStops stops = searchStops(settings);
    if (settings.search.targetBest) stops.target = reference.target();

    const InterruptionHandlers handlers;
    StatusLine line(err);
    control.interrupted = [&] { return platform.stopRequested(); };
    platform.configureSearch(control, search.points);
    const WalkerRange range = platform.walkers(search.walkers);
    if (platform.leads()) control.progress = [&, walkers = range.end - range.first](const SearchProgress& p) {
        if (line.due()) line.show(statusText(p, stops, walkers, walkers != search.walkers).c_str());
    };
    // A checkpoint that cannot be written (a full disk) does not end the
    // search: the next one may succeed, and the results are written anyway.
    // Only the last write's failure is reported, since only the last one
    // is what a resume would read.
    std::optional<std::string> checkpointFailure;
    if (settings.search.checkpointFile)
        control.checkpoint = [&](const SearchState& current) {
            platform.withWholeSearch(search, current, [&](const SearchState& whole) {
                try {
                    writeCheckpointFile(settings.search.checkpointFile->c_str(), search, whole);
                    checkpointFailure.reset();
                } catch (const RunError& e) {
                    checkpointFailure = e.what();
                }
            });
        };
    const std::size_t minimaToStore = minimaKept(search.points);
    RunMinima minima(minimaToStore);
    if (settings.search.storeFile)
        control.minimumFound = [&](const FoundMinimum& found, const UnitVectors& points) {
            minima.add(found, points);
        };
    const SearchResult result =
        platform.totalResult(runSearch(search, state, stops, platform.exchange(), control));
    line.finish();
    if (settings.search.storeFile) minima = gatheredMinima(std::move(minima), minimaToStore, platform);
    platform.workDone();
    if (!platform.leads()) return 0;

    const int signal = InterruptionHandlers::signalReceived();
    if (result.best.walker < 0) {
        // Stopped before any walker's first relaxation ended: nothing to write.
        if (signal == 0)
            throw RunError("the time limit came before the first relaxation ended; nothing was "
                           "written");
        std::fputs(errorLine(platform.programName(), "interrupted before the first relaxation ended; nothing "
                                       "was written").c_str(),
                   err);
        return interruptedStatus(signal);
    }
    const std::string name = outputName(settings, result.best.points.size());
    writeOutputs(settings, result.best.points, result.best.energy);
    if (settings.search.minimaFile) writeMinima(*settings.search.minimaFile, state);
    const double gradient = gradientNorm(search, control.threads, result.best.points);
    std::string more = referenceLines(settings, reference, result.best.energy);
    if (settings.search.storeFile) more += startsLine(search, seeded);
    if (settings.search.storeFile)
        more += storeMinima(settings, minima, control.threads, platform.programName(),
                            searchProvenance(search.walkers, result.hops,
                                             settings.search.resumeFile.has_value(),
                                             settings.start == HopSettings::Start::Store));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    printReport(out, search, result, gradient, seconds,
                searchDescription(settings, stops, search.syncInterval), more);
    if (checkpointFailure)
        std::fputs(errorLine(platform.programName(),
                             "the results are written, but not the search state: " +
                                 *checkpointFailure)
                       .c_str(),
                   err);
    if (signal != 0) {
        std::string message = "interrupted; the best configuration so far is in '" + name + "'";
        if (settings.search.checkpointFile && !checkpointFailure)
            message += ", the search in '" + *settings.search.checkpointFile + "'";
        std::fputs(errorLine(platform.programName(), message).c_str(), err);
        std::fflush(err);
        return interruptedStatus(signal);
    }
    std::fflush(err);
    return checkpointFailure ? kResultsWithoutCheckpoint : 0;
}

}  // namespace vorlanix
