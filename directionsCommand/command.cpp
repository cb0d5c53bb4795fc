/*
 * Runs the four tasks of the vorlanix-directions command: find, split, order and polarity. The
 * parser fills one Settings object, run picks the task from it, and the task builds the library's
 * own settings, computes, writes the directions to the output file and returns its report as text.
 * directionsCommand prints that report only after the file has been written, and turns signals and
 * errors into an exit status. Long computations learn of a signal through the interrupted
 * callback, which reads the flag set by the handlers that directionsCommand installs before run.
 */
#include "directionsCommand/command.h"

#include <cinttypes>
#include <cmath>
#include <exception>
#include <numbers>
#include <optional>
#include <string>

#include "cartesian/antipodal.h"
#include "cartesian/filePoints.h"
#include "cartesian/pairEngine.h"
#include "cli/parse.h"
#include "common/commandRunner.h"
#include "common/errorLine.h"
#include "common/signals.h"
#include "common/standardOutput.h"
#include "directions/directionSets.h"
#include "directions/ordering.h"
#include "directions/polarity.h"
#include "directions/splitting.h"
#include "inspect/inspection.h"
#include "common/runError.h"
#include "search/basinHopping.h"
#include "search/exchange.h"
#include "search/searchRules.h"
#include "common/atomicFile.h"
#include "vorlanixVersion.h"

namespace vorlanix {

namespace {

constexpr const char* kName = "vorlanix-directions";

enum class Task { Find, Split, Order, Polarity };

// One object serves all the tasks. The options write straight into its fields, so the initial
// values here are the defaults, and most are shown in the help through capture_default_str.
struct Settings {
    Task task = Task::Find;
    // Kept as the word typed; metricValidator checks it while parsing and directionSettings turns
    // it into a PairMetric.
    std::string metricWord = "C";
    std::uint64_t seed = 1;
    int threads = 0;
    std::string output;
    // find
    std::size_t count = 0;
    std::int64_t hops = 20;
    int walkers = 16;
    // Stays empty unless --seconds is given, and is handed to the search in that form.
    std::optional<double> seconds;
    // split
    std::vector<std::size_t> sizes;
    std::vector<double> weights;
    // Used by both split and polarity: each has its own --starts option bound to this field, so
    // they share the default of 16 but not the permitted range.
    int starts = 16;
    int referenceStarts = 4;
    // order, polarity
    std::string input;
    std::size_t firstChoices = 32;
    int trials = 1000;
};

// CLI11 takes an empty string from a validator as acceptance and other text as the error message,
// so a word that PairMetric::parse understands gives an empty string.
CLI::Validator metricValidator() {
    return CLI::Validator(
        [](std::string& word) {
            return PairMetric::parse(word) ? std::string()
                                           : "must be L, H, G, C or s=<exponent above 0>, not " +
                                                 quotedName(word);
        },
        "METRIC");
}

// Each task gets its own copies of these options, bound to the same fields. CLI11 keeps references
// to the fields, so the Settings object must stay alive and in place until parsing is over.
void addCommonOptions(CLI::App& task, Settings& s) {
    task.add_option("-m,--metric", s.metricWord,
                    "the pair energy: L (-log(d^2/2)), H (1/d^2), G (1/d^4), C (1/d) or s=S (d^-S)")
        ->check(metricValidator())
        ->capture_default_str();
    task.add_option("--seed", s.seed, "seed of the random starts")->capture_default_str();
    task.add_option("--threads", s.threads, "most threads; 0 for every core (no result depends on it)")
        ->check(CLI::Range(0, 4096))
        ->capture_default_str();
    task.add_option("-o,--output", s.output, "the file of the directions: x y z lines, or XYZ, CSV or NumPy for a name ending .xyz, .csv or .npy")->required();
}

// Each callback runs when its subcommand has been parsed, and records the task for run to dispatch
// on later. No computation starts during parsing, so the output file can be checked first.
void addTasks(CLI::App& app, Settings& s) {
    CLI::App* find = app.add_subcommand(
        "find", "a low-energy set of N directions: basin hopping on the antipodal energy");
    find->add_option("N", s.count, "the number of directions")->required()->check(CLI::Range(1, 1000000));
    find->add_option("--hops", s.hops, "basin-hopping steps per walker (0: each walker's start relaxed)")
        ->check(CLI::Range(std::int64_t{0}, std::int64_t{1} << 40))
        ->capture_default_str();
    find->add_option("--walkers", s.walkers, "walkers of the search")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    find->add_option("--seconds", s.seconds, "stop after this wall time")
        ->check(CLI::PositiveNumber);
    addCommonOptions(*find, s);
    find->callback([&s] { s.task = Task::Find; });

    CLI::App* split = app.add_subcommand(
        "split", "a scheme of parts of the given sizes, each near-uniform, their union too");
    split->add_option("SIZES", s.sizes, "the directions of each part (two or more parts)")
        ->required()
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
    // The list may have varying length, because the right number depends on SIZES. Three sizes
    // need four weights; checkSplitSettings makes that test after parsing.
    split->add_option("--weights", s.weights,
                      "one weight per part, then the union's (default: all 1)")
        ->expected(-1);
    split->add_option("--starts", s.starts, "random starts; the lowest is kept")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    split->add_option("--reference-starts", s.referenceStarts,
                      "relaxations behind each size's reference energy")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    addCommonOptions(*split, s);
    split->callback([&s] { s.task = Task::Split; });

    CLI::App* order = app.add_subcommand(
        "order", "the directions of a file reordered so that every prefix is near-uniform");
    order->add_option("FILE", s.input, "the directions: any point file (x y z, angle pairs, XYZ, CSV, .npy)")
        ->required();
    order->add_option("--first-choices", s.firstChoices,
                      "first directions to build the greedy order from; the best order is kept")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}))
        ->capture_default_str();
    addCommonOptions(*order, s);
    order->callback([&s] { s.task = Task::Order; });

    CLI::App* polarity = app.add_subcommand(
        "polarity", "the signs of the directions of a file that make the unipolar set most uniform");
    polarity->add_option("FILE", s.input, "the directions: any point file (x y z, angle pairs, XYZ, CSV, .npy)")
        ->required();
    // Zero is allowed here, unlike for split, because the signs as given are a start of their own.
    polarity->add_option("--starts", s.starts, "random sign starts besides the signs as given")
        ->check(CLI::Range(0, 100000))
        ->capture_default_str();
    polarity->add_option("--trials", s.trials, "random sign choices to compare with")
        ->check(CLI::Range(1, 10000000))
        ->capture_default_str();
    addCommonOptions(*polarity, s);
    polarity->callback([&s] { s.task = Task::Polarity; });

    // Exactly one task must be named. Without this rule a call with no task would be accepted and
    // leave task at Find, with a count of 0.
    app.require_subcommand(1);
}

// In the format of the name, as every tool writes point files: x y z lines
// unless the extension asks for XYZ, CSV or NumPy.
void writeDirections(const std::string& name, const UnitVectors& d) {
    writePointFile(name, outputFormatFor(name, PointFormat::Vectors), pointSetOf(d));
}

// The values pass through C varargs, so each must match its conversion and a std::string must be
// given as c_str(). The buffer keeps at most 511 characters and snprintf cuts off the rest, so
// text of unknown length is better joined outside, as setLine does with its name.
std::string line(const char* format, auto... values) {
    char text[512];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

double degrees(double radians) { return radians * 180 / std::numbers::pi; }

std::string setLine(const std::string& name, const SetEnergy& set) {
    // Seventeen significant digits are enough to read a double back exactly; the ratio is only for
    // comparing by eye.
    return name + line(": energy %.17g reference %.17g ratio %.9f\n", set.energy, set.reference,
                       set.ratio());
}

// A plain function, so that it can be handed over as a callback. Once a signal has arrived it
// stays true, since the flag is cleared only when InterruptionHandlers is constructed.
bool interrupted() { return InterruptionHandlers::signalReceived() != 0; }

// The part of the settings that is common to the tasks. The metric is dereferenced without a test,
// so metricWord must have passed metricValidator or still be the default.
DirectionSettings directionSettings(const Settings& s) {
    DirectionSettings d;
    d.metric = *PairMetric::parse(s.metricWord);
    d.seed = s.seed;
    d.threads = s.threads;
    d.interrupted = interrupted;
    return d;
}

// Translates the options into a basin-hopping search, runs it, and reports on the best set found.
// The order at the end matters: flip to the upper hemisphere, write, then measure the same
// coordinates.
std::string findDirections(const Settings& s) {
    const DirectionSettings common = directionSettings(s);
    SearchSettings search;
    search.points = s.count;
    search.metric = common.metric;
    search.seed = s.seed;
    search.walkers = s.walkers;
    search.antipodal = true;
    SearchStops stops;
    stops.hops = s.hops;
    stops.seconds = s.seconds;
    SearchControl control;
    // The work is taken as one relaxation per walker, and threadsFor sets the thread count from
    // that estimate and the user's limit. The number of hops does not enter.
    control.threads = threadsFor(relaxationSeconds(s.count) * s.walkers, s.threads);
    control.interrupted = interrupted;
    // As vorlanix-hop spells them; find sets only some.
    const SearchSettingNames names = {"--walkers", "--temperature", "--seconds", "--target", "--hops",
                                      "--replace-probability", "--target-acceptance",
                                      "--sync-interval", "--patience", "--gtol", "--rtol",
                                      "--max-iterations"};
    // Both requirements are tested before newSearch sets up the walkers, so a search that cannot
    // run ends before any work.
    requireUsableSearch(search, stops, names);
    requireSearchMemory(search, search.walkers, control);
    SearchState state = newSearch(search, 0, search.walkers);
    LocalExchange exchange;
    const SearchResult result = runSearch(search, state, stops, exchange, control);
    // A negative walker means that no relaxation has ended, so there are no points to write. The
    // throw leaves the output unwritten; after a signal, directionsCommand catches it and returns
    // the interruption status instead of treating it as a failure.
    if (result.best.walker < 0)
        throw RunError(interrupted() ? "interrupted before the first relaxation ended; nothing was written"
                                     : "the time limit came before the first relaxation ended; "
                                       "nothing was written");
    UnitVectors directions = result.best.points;
    toUpperHemisphere(directions);
    writeDirections(s.output, directions);
    // The energy of the directions as written, which a reader of the file
    // finds again bit for bit.
    PairEngine engine(common.metric, s.threads);
    const double energy = antipodalEnergy(directions, engine);
    std::string report = line("directions: %zu\nmetric: %s\n", s.count, common.metric.name().c_str());
    // The pair sum is derived from the energy just measured, so the two lines describe the same
    // directions and no second evaluation is needed.
    report += line("energy: %.17g\npair sum: %.17g\n", energy,
                   pairSumForm(energy, s.count, common.metric));
    report += line("nearest axis angle: %.9f degrees\n", degrees(nearestAxisAngle(directions)));
    report += line("hops: %" PRId64 "\nminima: %zu\nseconds: %.3f\n", result.hops, result.distinct,
                   result.seconds);
    return report;
}

// Passes the options to splitDirections and reports what it returns. An interrupted split is
// written and reported like a finished one; directionsCommand adds the message and the status
// afterwards.
std::string splitScheme(const Settings& s) {
    SplitSettings split;
    split.sizes = s.sizes;
    split.weights = s.weights;
    split.starts = s.starts;
    split.referenceStarts = s.referenceStarts;
    split.directions = directionSettings(s);
    checkSplitSettings(split);
    const SplitResult result = splitDirections(split);
    writeDirections(s.output, result.directions);
    std::string report = line("directions: %zu\nmetric: %s\nparts:", result.whole.size,
                              split.directions.metric.name().c_str());
    for (std::size_t n : s.sizes) report += line(" %zu", n);
    report += "\nweights:";
    // Read through splitWeights rather than from the options, so the report shows the weights in
    // use: sizes 30, 30 without --weights print 1 1 1.
    for (double w : splitWeights(split)) report += line(" %.17g", w);
    report += line("\nobjective: %.17g\n", result.objective);
    for (std::size_t k = 0; k < result.parts.size(); ++k)
        report += setLine("part " + std::to_string(k + 1), result.parts[k]);
    report += setLine("union", result.whole);
    return report;
}

// Reads the points, asks orderForPrefixes for a permutation and applies it. The coordinates are
// only moved, not recomputed.
std::string orderScheme(const Settings& s) {
    const UnitVectors points = unitVectorsOf(readPointFile(s.input).points);
    OrderSettings order;
    order.firstChoices = s.firstChoices;
    order.directions = directionSettings(s);
    const OrderResult result = orderForPrefixes(points, order);
    UnitVectors ordered(points.size());
    for (std::size_t k = 0; k < result.order.size(); ++k) {
        // order[k] is the input index of the direction that goes to place k. An order of 2, 0, 1
        // writes the third input point first, then the first, then the second.
        const std::size_t i = result.order[k];
        ordered.x[k] = points.x[i];
        ordered.y[k] = points.y[i];
        ordered.z[k] = points.z[i];
    }
    writeDirections(s.output, ordered);
    std::string report = line("directions: %zu\nmetric: %s\n", ordered.size(),
                              order.directions.metric.name().c_str());
    for (const SetEnergy& prefix : result.prefixes)
        report += setLine("prefix " + std::to_string(prefix.size), prefix);
    report += line("worst ratio: %.9f\n", result.worstRatio());
    return report;
}

// Chooses a sign for each direction of the file. The result is written without toUpperHemisphere,
// since flipping the points there would undo the signs just chosen.
std::string choosePolarities(const Settings& s) {
    const UnitVectors points = unitVectorsOf(readPointFile(s.input).points);
    PolaritySettings polarity;
    polarity.starts = s.starts;
    polarity.trials = s.trials;
    polarity.directions = directionSettings(s);
    const PolarityResult result = choosePolarity(points, polarity);
    writeDirections(s.output, result.points);
    std::string report = line("directions: %zu\nmetric: %s\n", result.points.size(),
                              polarity.directions.metric.name().c_str());
    report += line("unipolar energy: %.17g\n", result.energy);
    report += line("best random: %.17g\nmedian random: %.17g\nrandom trials: %d\n",
                   result.bestRandom, result.medianRandom, s.trials);
    // Compares the chosen signs with the lowest of the random trials: energies of 90 and 100 give
    // 0.9.
    report += line("ratio to best random: %.9f\n", result.energy / result.bestRandom);
    return report;
}

std::string run(const Settings& s) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // Task left out here. The return below serves only a value outside the enum.
    switch (s.task) {
        case Task::Find: return findDirections(s);
        case Task::Split: return splitScheme(s);
        case Task::Order: return orderScheme(s);
        case Task::Polarity: return choosePolarities(s);
    }
    return {};
}

}  // namespace

// Parses, checks the output, runs the task and prints, in that order. All of it happens inside
// runCommand, which receives the errors thrown on the way.
int directionsCommand(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    CLI::App app{"Antipodal direction sets (gradient schemes of diffusion MRI): every direction d "
                 "stands for the axis {d, -d}, and a set is judged by the energy of its 2N points "
                 "+d_i, -d_i (reported as 'energy'; 'pair sum' is the sum over i < j of both pair "
                 "terms). Directions are written as x y z lines with z > 0 (on the equator y > 0, "
                 "then x > 0), polarity's signed points as they are.",
                 kName};
    Settings settings;
    // The options now refer to settings, which therefore lives outside the lambda that parses and
    // reads it.
    addTasks(app, settings);
    app.set_version_flag("--version", std::string(kName) + " " + vorlanixVersion);
    return runCommand(kName, err, [&] {
        // Text instead of a task, as for help or the version, is printed with status 0 before the
        // output file or the signal handlers are touched.
        if (const std::optional<std::string> text = parseOrText(app, arguments)) {
            writeToStandardOutput(out, *text);
            return 0;
        }
        // Tested before the computation, so that an unusable output path is reported at once and
        // not after a long search.
        checkFileCanBeWritten(settings.output.c_str());
        // From here to the end of the lambda a first SIGINT or SIGTERM only sets the flag that the
        // tasks poll, and a second one ends the program. The constructor clears the flag, so it
        // must come before run; the destructor puts the earlier handlers back.
        const InterruptionHandlers handlers;
        std::string report;
        try {
            report = run(settings);
        } catch (const RunError& error) {
            // Stopped by a signal before there was anything to write.
            const int signal = InterruptionHandlers::signalReceived();
            // Without a signal the error is a real failure and goes on to runCommand. With one,
            // the status names the signal: SIGINT, number 2, gives 130.
            if (signal == 0) throw;
            std::fputs(errorLine(kName, error.what()).c_str(), err);
            return interruptedStatus(signal);
        }
        writeToStandardOutput(out, report);
        // The file and the report are already out at this point. A signal that arrived after the
        // task had finished its work still counts, so the status can be that of an interruption
        // although the result is complete.
        if (const int signal = InterruptionHandlers::signalReceived(); signal != 0) {
            std::fputs(errorLine(kName, "interrupted; the best result so far is in " +
                                            quotedName(settings.output))
                           .c_str(),
                       err);
            return interruptedStatus(signal);
        }
        return 0;
    });
}

}  // namespace vorlanix
