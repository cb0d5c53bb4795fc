/*
 * Carries a command through from its arguments to its exit status. runHop parses the arguments and
 * either prints a text or starts the run, which goes to the search or does one relaxation itself.
 * For a relaxation the leading process makes and checks the start, every process relaxes the
 * shared points, and the leader alone then writes the files, adds to the store and prints the
 * report. The platform object decides what is shared between processes, so its calls have to come
 * in the same order on each of them, up to workDone.
 */
#include "hop/hopRun.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cartesian/farField.h"
#include "cartesian/farFieldRelaxation.h"
#include "cartesian/filePoints.h"
#include "cartesian/pairEngine.h"
#include "cartesian/randomPoints.h"
#include "cartesian/relaxation.h"
#include "cartesian/fibonacciPoints.h"
#include "cartesian/startChecks.h"
#include "common/atomicFile.h"
#include "common/commandRunner.h"
#include "common/errorLine.h"
#include "common/memory.h"
#include "common/runError.h"
#include "common/signals.h"
#include "common/standardOutput.h"
#include "common/statusLine.h"
#include "hop/searchRun.h"
#include "hop/storeUse.h"
#include "search/checkpoint.h"
#include "pointfiles/pointFile.h"
#include "sphere/configurations.h"
#include "sphere/runStart.h"
#include "sphere/energy.h"
#include "sphere/uniS2.h"

namespace vorlanix {

namespace {

// Also the status of a run that its time limit or iteration limit ended; only a signal gives
// another one.
constexpr int kNormalEnd = 0;

// The status line on a terminal, and the stop that SIGINT or SIGTERM asks for.
class HopMonitor final : public RelaxMonitor {
public:
    // Keeps a reference to the platform, which must live longer than the monitor.
    HopMonitor(std::FILE* err, const HopPlatform& platform) : line_(err), platform_(platform) {}

    void iterationDone(int iteration, double energy, double gradientNorm,
                       int evaluations) override {
        // Leaves before any formatting when the line is not due, as this is called after every
        // iteration and small sets iterate fast.
        if (!line_.due()) return;
        char text[200];
        std::snprintf(text, sizeof text,
                      "%.1f s  iteration %d  energy %.12g  gradient %.2g  evaluations %d",
                      line_.seconds(), iteration, energy, gradientNorm, evaluations);
        line_.show(text);
    }
    // Asks the platform and not the signal handlers directly: all processes must stop at the same
    // iteration, or those that go on would wait for the ones that left.
    bool stopRequested() const override { return platform_.stopRequested(); }
    void finish() { line_.finish(); }

private:
    StatusLine line_;
    const HopPlatform& platform_;
};

RunSettings mainProgramStart(const HopSettings& settings) {
    RunSettings run;
    run.pointCount = settings.pointCount;
    // "init" builds the start without the main program's own coincidence
    // test; the one below gives the same message from the unit vectors.
    run.method = kInitMethod;
    run.latticeM = settings.latticeM;
    run.latticeN = settings.latticeN;
    switch (settings.start) {
        case HopSettings::Start::Random: run.start = RunSettings::Start::Random; break;
        case HopSettings::Start::Polar: run.start = RunSettings::Start::Polar; break;
        case HopSettings::Start::Lattice: run.start = RunSettings::Start::Lattice; break;
        // hopStartingPoints makes these four starts itself and never asks for them here. They are
        // named one by one, without a default, so that a compiler can warn when a new kind of
        // start is added.
        case HopSettings::Start::File:
        case HopSettings::Start::Fibonacci:
        case HopSettings::Start::Uniform:
        case HopSettings::Start::Store: break;
    }
    return run;
}

}  // namespace

// Written whole or not at all (common/atomicFile.h). The angle pairs are
// those of cartesian/unitVectors.h's toAngles, in Vorlanix's format.
void writeOutputs(const HopSettings& settings, const UnitVectors& points, double energy) {
    // Both files are written from this one set, so they describe the same points in the same
    // order.
    const PointSet set = pointSetOf(points);
    PointFileNotes notes;
    notes.energy = energy;
    notes.energyKind = settings.metric.name();
    const std::string name = outputName(settings, points.size());
    // The extension decides the format and the second argument is the fallback: angle pairs for
    // the configuration, unit vectors for the other file.
    writePointFile(name, outputFormatFor(name, PointFormat::Angles), set, notes);
    if (settings.vectorsFile)
        writePointFile(*settings.vectorsFile,
                       outputFormatFor(*settings.vectorsFile, PointFormat::Vectors), set, notes);
}

namespace {

// The report of one relaxation. A stop that no signal asked for is the
// time limit's.
void printReport(std::FILE* out, std::size_t pointCount, const RelaxResult& result,
                 double seconds, const std::string& more, const std::string& stopText) {
    // The platform stops a relaxation for a signal or for the deadline, and the result says
    // Interrupted in both cases. If both happened, the signal counts and the report does not speak
    // of the time limit.
    const bool timeUp =
        result.stop == RelaxStop::Interrupted && InterruptionHandlers::signalReceived() == 0;
    // The time limit comes first, then the text that a far-field relaxation gave, then the reason
    // in the result. The text is empty after a direct relaxation.
    const std::string stop = timeUp ? "time limit" : !stopText.empty() ? stopText : std::string(stopReason(result.stop));
    char report[400];
    std::snprintf(report, sizeof report,
                  "points: %zu\nsearch: one relaxation (a local minimum)\niterations: %d\n"
                  "evaluations: %d\nenergy: %.17g\ngradient: %.6g\nstop: %s\nseconds: %.3f\n",
                  pointCount, result.iterations, result.evaluations, result.energy,
                  result.gradientNorm, stop.c_str(), seconds);
    // The further lines are joined as a string outside the buffer, so their length is not bound by
    // its 400 characters.
    writeToStandardOutput(out, report + more);
}

}  // namespace

// The check before the run and the writing after it both take the name from here, so the file that
// was checked is the file that gets written.
std::string outputName(const HopSettings& settings, std::size_t pointCount) {
    return settings.outputFile.value_or(
        defaultHopOutputName(settings.metric, static_cast<int>(pointCount)));
}

// Called before the long work, so that a name that cannot be written or is given twice costs no
// computed result. It throws at the first conflict it finds.
void checkOutputsCanBeWritten(const HopSettings& settings, std::size_t pointCount) {
    std::vector<std::pair<const char*, std::string>> outputs = {
        {"--out", outputName(settings, pointCount)}};
    if (settings.vectorsFile) outputs.emplace_back("--vectors", *settings.vectorsFile);
    if (settings.search.minimaFile) outputs.emplace_back("--minima", *settings.search.minimaFile);
    if (settings.search.checkpointFile)
        outputs.emplace_back("--checkpoint", *settings.search.checkpointFile);
    // This comes before the names are compared, so an unwritable file is reported ahead of a clash
    // between two options.
    for (const auto& [option, name] : outputs) checkFileCanBeWritten(name.c_str());
    // Each output would replace the one written before it under the same
    // name; the checkpoint alone may replace the one the search resumes from.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        for (std::size_t j = i + 1; j < outputs.size(); ++j)
            if (writeSameFile(outputs[i].second.c_str(), outputs[j].second.c_str()))
                throw RunError(std::string(outputs[i].first) + " and " + outputs[j].first +
                               " would write one file " + quotedName(outputs[j].second));
    if (!settings.search.resumeFile) return;
    const std::string& resumed = *settings.search.resumeFile;
    // The option is a plain character pointer, and comparing it as a string_view compares the text
    // and not the address.
    for (const auto& [option, name] : outputs)
        if (std::string_view(option) != "--checkpoint" &&
            writeSameFile(name.c_str(), resumed.c_str()))
            throw RunError(std::string(option) + " " + quotedName(name) +
                           " would replace the checkpoint to resume from");
}

RelaxOptions relaxOptions(const HopSettings& settings) {
    RelaxOptions options;
    // A typed tolerance replaces the default: the relative part is set to 0 so that the absolute
    // one alone counts. With --gtol 1e-9 the options hold 1e-9 and 0.
    if (settings.gradientTolerance) {
        options.gradientTolerance = *settings.gradientTolerance;
        options.relativeGradientTolerance = 0;
    }
    options.maxIterations = settings.maxIterations;
    options.preconditioner = settings.preconditioner;
    return options;
}

// Decides from the settings alone, without reading a start, so every process comes to the same
// answer. It throws for a search with --far-field on; with auto a search just gets the direct sum.
bool usesFarField(const HopSettings& settings) {
    if (settings.farField == FarFieldUse::Off) return false;
    if (searchRequested(settings)) {
        if (settings.farField == FarFieldUse::On)
            throw RunError("--far-field on is for one relaxation (--hops 0): a search evaluates by the direct sum");
        return false;
    }
    // Reached only for one relaxation with auto or on; the metric matters because the size from
    // which the far field pays differs between pair energies.
    return farFieldChosen(settings.farField, settings.metric, static_cast<std::size_t>(settings.pointCount));
}

namespace {

int run(const HopSettings& settings, std::FILE* out, std::FILE* err, HopPlatform& platform) {
    // Asked even when a search follows, because the call refuses --far-field on for a search
    // before any work begins.
    const bool farField = usesFarField(settings);
    if (searchRequested(settings)) return runSearchCommand(settings, out, err, platform);
    // An option that only a search reads would be ignored without a word.
    if (const std::optional<std::string> option = settings.search.searchOnlyOption())
        throw RunError(*option + " is an option of a search, but this run is one relaxation");
    // Taken before the start is made, so the reported seconds include reading or drawing the
    // points and checking them.
    const auto begin = std::chrono::steady_clock::now();
    RunReference reference;
    // The function given here runs on the leader alone, and an error in it reaches every process
    // as the same RunError. It also fills reference, which therefore stays at its default on the
    // other processes; that is enough, as only the leader reads it below.
    UnitVectors points = platform.shareStart([&] {
        reference = referenceOf(settings);
        std::vector<std::string> notes;
        UnitVectors start = hopStartingPoints(settings, &notes, farField);
        tellNotes(err, platform, notes);
        // Done here, on the process that will write the files, and before the relaxation. The
        // default name needs the number of points, which the start now gives.
        checkOutputsCanBeWritten(settings, start.size());
        return start;
    });
    // A typed --threads wins. It is at least 1, so 0 means that none was given and the platform
    // chooses, which lets several processes on one machine divide the cores.
    PairEngine engine(settings.metric,
                      settings.threads != 0 ? settings.threads : platform.defaultThreads());
    // Made in both cases: it is the objective of a direct relaxation and also of the direct finish
    // after a far-field one.
    const std::unique_ptr<Objective> objective =
        platform.relaxationObjective(engine, points.size());
    std::optional<FarFieldEngine> far;
    if (farField) {
        far.emplace(settings.metric, FarFieldSettings{}, engine.maxThreads());
        // Must come before the first evaluation of the relaxation, and on every process alike.
        platform.shareFarField(*far);
    }

    RelaxResult result;
    std::string stopText, farFieldLine;
    // Lives until the end of this function, so a signal is still noted while the files are written
    // and is found again when the exit status is chosen.
    const InterruptionHandlers handlers;
    // The limit counts from here and not from begin. If making the start took 5 s, --time 60 can
    // end with about 65 seconds in the report.
    if (settings.search.seconds) platform.limitTime(*settings.search.seconds);
    {
        HopMonitor monitor(err, platform);
        if (!far) {
            result = relax(points, *objective, relaxOptions(settings), &monitor);
        } else {
            // Only auto finishes by the direct sum, and only up to this size, since the work of
            // the direct sum grows with the square of the number of points. With --far-field on
            // the null objective below leaves the finish out.
            const bool finish = settings.farField == FarFieldUse::Automatic && points.size() <= kDirectFinishMost;
            const FarFieldRelaxResult relaxed =
                relaxOnFarField(points, *far, finish ? objective.get() : nullptr, relaxOptions(settings), &monitor);
            result = relaxed.result;
            stopText = relaxed.stop;
            farFieldLine = farFieldReportLine(*far, relaxed);
        }
        // Ends the status line before anything else is written, so that it does not run into the
        // report or an error line on the same terminal.
        monitor.finish();
    }
    // Called by every process before the others leave on the next line. No call that needs all
    // processes may follow it.
    platform.workDone();
    if (!platform.leads()) return kNormalEnd;
    // The handlers stay while the files are written: a second signal then
    // ends the program at once, and the writer leaves nothing half done.
    const std::string name = outputName(settings, points.size());
    // Written after an interrupted relaxation as well: the points so far are kept, and the message
    // at the end names the file.
    writeOutputs(settings, points, result.energy);
    std::string more = farFieldLine + referenceLines(settings, reference, result.energy);
    // Only a minimum: not a relaxation cut off by its limit or a signal.
    const bool atMinimum =
        result.stop == RelaxStop::GradientSmall || result.stop == RelaxStop::NoProgress;
    // A set that was cut off by the iteration limit, the time limit or a signal is not a minimum,
    // and in the store it would stand as one.
    if (settings.search.storeFile && atMinimum) {
        RunMinima minima(1);
        minima.add({result.energy, 0, 0}, points);
        more += storeMinima(settings, minima, engine.maxThreads(), platform.programName(), "relaxation");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    printReport(out, points.size(), result, seconds, more, stopText);
    // Looked at last, so the files and the report are complete before the exit status tells of the
    // interruption. A signal that came only during the writing leads here too, even if the
    // relaxation had already converged.
    if (const int signal = InterruptionHandlers::signalReceived()) {
        std::fputs(errorLine(platform.programName(),
                             "interrupted; the configuration so far is in " + quotedName(name))
                       .c_str(),
                   err);
        std::fflush(err);
        return interruptedStatus(signal);
    }
    return kNormalEnd;
}

}  // namespace

// The notes go to the error stream and leave standard output to the report, which other programs
// may read.
void tellNotes(std::FILE* err, const HopPlatform& platform, const std::vector<std::string>& notes) {
    for (const std::string& note : notes)
        std::fputs(errorLine(platform.programName(), note).c_str(), err);
    std::fflush(err);
}

namespace {

// The first NP points of a point file, as unit vectors; Vorlanix's rule for
// its starting files, which may hold more points than a run takes.
UnitVectors startFromFile(const HopSettings& settings, std::vector<std::string>* notes) {
    const PointFileContents file = readPointFile(settings.inputFile, settings.inputFormat);
    const PointSet& set = file.points;
    const std::size_t count = static_cast<std::size_t>(settings.pointCount);
    // A longer file is fine and a shorter one is refused: from a file of 100 points NP = 80 takes
    // the first 80, while NP = 120 ends here.
    if (set.size() < count)
        throw RunError("cannot read " + quotedName(settings.inputFile) + ": it holds " +
                       std::to_string(set.size()) + (set.size() == 1 ? " point" : " points") +
                       ", fewer than NP = " + std::to_string(count));
    const std::string start = "note: --start " + quotedName(settings.inputFile) + ": ";
    // The caller may pass no list; the points are the same then and only the remarks are dropped.
    if (notes && file.scaledVectors > 0) notes->push_back(start + scalingNote(file));
    if (notes && !set.weights.empty()) notes->push_back(start + "the weights are not used");
    PointSet first = set;
    // The values lie one point after another, width numbers each, so cutting the tail keeps whole
    // points: 80 points of width 3 keep 240 values.
    first.values.resize(count * set.width());
    return unitVectorsOf(first);
}

}  // namespace

namespace {

// The main program's random start has 15-bit angles, so from about 20 686
// points on it holds pairs that its own angle formula takes as coincident
// (two points 3e-17 apart at a pole); the unit vectors would tell them apart
// and relax from there, which is no longer the start asked for. The same
// pairs as the main program finds, without its O(N^2) test: its formula
// gives 0 only where the chord is below 1e-7, so only pairs whose z differ by
// less than kZWindow are candidates.
void refuseCoincidentRandomStart(const uniS2& start, const UnitVectors& points) {
    constexpr double kZWindow = 1e-6;
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The index settles equal z, so the order is the same on every run and on every library's
    // sort.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(points.z[a], a) < std::pair(points.z[b], b);
    });
    std::optional<std::pair<std::size_t, std::size_t>> first;
    // In the order of z the inner loop can stop at the first point outside the window, as all
    // later ones lie farther off. 20 000 points spread evenly in z are 1e-4 apart, a hundred times
    // the window, so few pairs are tested at all.
    for (std::size_t k = 0; k < order.size(); ++k)
        for (std::size_t l = k + 1; l < order.size() && points.z[order[l]] - points.z[order[k]] < kZWindow; ++l) {
            // Puts the smaller index first, since the order of z says nothing about the order of
            // the indices.
            const std::pair<std::size_t, std::size_t> pair = std::minmax(order[k], order[l]);
            // The test uses the original angles and not the unit vectors, and asks for exactly 0.
            // Among the pairs found the least is kept, so (3, 9) wins over (4, 5), the pair that a
            // plain double loop over the indices would meet first.
            if (squaredChord(start.x.data(), static_cast<int>(pair.first), static_cast<int>(pair.second)) == 0.0 &&
                (!first || pair < *first))
                first = pair;
        }
    if (first)
        throw RunError("points " + std::to_string(first->first) + " and " +
                       std::to_string(first->second) +
                       " of the starting configuration coincide, so its energy is infinite; "
                       "choose another start");
}

}  // namespace

// Returns points that are ready to relax, or throws. Whatever the kind of start, the result passes
// the checks at the end.
UnitVectors hopStartingPoints(const HopSettings& settings, std::vector<std::string>* notes,
                              bool farField) {
    const std::size_t count = static_cast<std::size_t>(settings.pointCount);
    // Comes before any points are made, so a set too large for the memory is refused at once. The
    // far field and the preconditioner need storage of their own and are counted in.
    requireRelaxationMemory(count, relaxationExtraBytes(count, farField, settings.preconditioner));
    UnitVectors points;
    if (settings.start == HopSettings::Start::File) {
        points = startFromFile(settings, notes);
    } else if (settings.start == HopSettings::Start::Uniform) {
        points = UniformSpherePoints(settings.seed).draw(static_cast<std::size_t>(settings.pointCount));
    } else if (settings.start == HopSettings::Start::Fibonacci) {
        points = sphericalFibonacciPoints(static_cast<std::size_t>(settings.pointCount));
    } else if (settings.start == HopSettings::Start::Store) {
        points = storeStart(settings);
    } else {
        // The main program's generator starts every run from the same state.
        resetRandom();
        const std::unique_ptr<uniS2> start = startingPointSet(mainProgramStart(settings));
        // The generator holds two angles per point in one flat array, so the span covers 2 *
        // pointCount numbers. It only refers to them, and start has to stay alive during the call.
        points = fromAngles(std::span<const double>(start->x.data(), 2 * start->pointCount));
        if (settings.start == HopSettings::Start::Random) refuseCoincidentRandomStart(*start, points);
    }
    // Here the coincident pairs are looked for on their own and the energy is then taken from the
    // far field, so the check avoids a direct sum over all pairs, which would be slow at the sizes
    // the far field is for.
    if (farField) {
        checkNoCoincidentPoints(points);
        FarFieldEngine engine(settings.metric, FarFieldSettings{}, settings.threads);
        EngineObjective objective(engine);
        checkFiniteEnergy(objective, settings.metric, points);
        return points;
    }
    // This engine serves the check alone; the relaxation gets its own from the caller.
    PairEngine engine(settings.metric, settings.threads);
    checkUsableStart(engine, points);
    return points;
}

bool HopPlatform::stopRequested() const {
    // Without a time limit the second part is false, and only a signal stops the relaxation.
    return InterruptionHandlers::signalReceived() != 0 || pastDeadline();
}

SearchState HopPlatform::resumedSearch(const SearchSettings& settings,
                                       const std::string& fileName) {
    return readCheckpointFile(fileName.c_str(), settings);
}

// The plain command: a platform with its defaults, one process that leads and shares nothing.
int runHop(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    HopPlatform alone;
    return runHop(arguments, out, err, alone);
}

int runHop(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
           HopPlatform& platform) {
    // Everything runs inside runCommand, parsing included, so an error thrown anywhere below
    // passes through it with the command's name at hand.
    return runCommand(platform.programName(), err, [&] {
        const HopCommandLine line = parseHopCommandLine(arguments, platform.programName());
        // Every process parses the same arguments, but one of them is enough to print the notes.
        if (platform.leads()) tellNotes(err, platform, line.notes);
        // The settings of such a line are not filled in, so it must not go on to the run.
        if (line.action != HopCommandLine::Action::Run) {
            writeToStandardOutput(out, line.text);
            return kNormalEnd;
        }
        return run(line.settings, out, err, platform);
    });
}

}  // namespace vorlanix
