// Bytes as the arguments of vorlanix-hop, split on NUL. Settings that parse
// must be in range; for a small point count the start is built and relaxed
// for a few iterations, as a run would, but no file is written.
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "common/runError.h"
#include "driver/run.h"
#include "fuzz/fuzzSupport.h"
#include "hop/hopCommandLine.h"
#include "hop/hopRun.h"
#include "search/searchRules.h"

namespace {
// Larger starts return after the range checks. start.txt has this many lines, so it holds a pair
// for every NP that gets relaxed.
constexpr int kLargestRelaxed = 64;
constexpr int kMostIterations = 20;
constexpr std::size_t kMostArguments = 16;

// The static initialiser runs the lambda once per process, so later inputs reuse the same
// start.txt instead of writing it again.
void makeInputFiles() {
    static const bool made = [] {
        std::FILE* out = std::fopen((fuzzDirectory() + "/start.txt").c_str(), "w");
        if (out == nullptr) finding("cannot create start.txt");
        for (int k = 0; k < kLargestRelaxed; ++k)
            std::fprintf(out, "%.17g %.17g\n", 0.1 * k, std::sin(0.37 * k));
        std::fclose(out);
        return true;
    }();
    (void)made;
}

void checkInRange(const vorlanix::HopSettings& s) {
    // Up to INT_MAX / 3, three coordinates per point can still be counted in an int.
    if (s.pointCount < 1 || s.pointCount > INT_MAX / 3) finding("NP out of range");
    if (s.maxIterations < 0) finding("negative iteration limit");
    if (s.threads < 0) finding("negative thread count");
    if (s.hops && *s.hops < 0) finding("a negative hop count");
    if (s.search.stalledRounds && *s.search.stalledRounds < 1) finding("a round count below 1");
    const vorlanix::HopSearchOptions& search = s.search;
    if (search.walkers && (*search.walkers < 1 || *search.walkers > vorlanix::kMostWalkers))
        finding("a walker count out of range");
    // Infinity passes the >= 0 test, so isfinite is needed beside it; NaN fails both. An option
    // that was not given is skipped.
    if (search.temperature && !(*search.temperature >= 0 && std::isfinite(*search.temperature)))
        finding("a temperature that is negative or not finite");
    if (search.seconds && !(*search.seconds >= 0 && std::isfinite(*search.seconds)))
        finding("a time limit that is negative or not finite");
    if (search.target && !std::isfinite(*search.target)) finding("a target that is not finite");
    // An absent name is fine; only one that is present but empty is a finding.
    for (const auto* name : {&search.minimaFile, &search.checkpointFile, &search.resumeFile})
        if (*name && (*name)->empty()) finding("an empty search file name");
    if (s.gradientTolerance && !(*s.gradientTolerance >= 0 && std::isfinite(*s.gradientTolerance)))
        finding("a tolerance that is negative or not finite");
    if (s.outputFile && s.outputFile->empty()) finding("an empty output name");
}

// Builds the start, takes its energy, relaxes the points in place and compares. A RunError on the
// way is left to the caller.
void relaxBriefly(const vorlanix::HopSettings& settings) {
    vorlanix::UnitVectors points = vorlanix::hopStartingPoints(settings);
    vorlanix::PairEngine engine(settings.metric, 1);
    const double start = engine.energy(points);
    if (!std::isfinite(start)) finding("a start without coincident points has no finite energy");
    vorlanix::EngineObjective objective(engine);
    vorlanix::RelaxOptions options;
    // A limit of 5 stays 5 and 0 stays 0, while 1000 becomes 20, which keeps each input short.
    options.maxIterations = std::min(settings.maxIterations, kMostIterations);
    // The points are overwritten here, so the starting energy has to be taken before. The test
    // below allows a relative rise of 1e-12: from 100, up to 1e-10. Being negated, it also catches
    // a NaN energy.
    const vorlanix::RelaxResult result = vorlanix::relax(points, objective, options);
    // The relaxation takes the points to unit length first: rounding apart.
    if (!(result.energy <= start + 1e-12 * std::abs(start))) finding("the relaxation went uphill");
    for (std::size_t i = 0; i < points.size(); ++i)
        if (std::abs(std::hypot(points.x[i], points.y[i], points.z[i]) - 1) > 1e-15)
            finding("a relaxed point is off the sphere");
}
}  // namespace

// Parses, checks ranges, then relaxes small starts. A refusal by RunError is a normal outcome
// provided its message stays on one line; a finding aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    makeInputFiles();
    const std::vector<std::string> arguments = argumentsOf(data, size, kMostArguments);
    vorlanix::HopCommandLine line;
    try {
        line = vorlanix::parseHopCommandLine(arguments);
    } catch (const RunError& e) {
        checkOneLine(errorLine("vorlanix-hop", e.what()));
        return 0;
    }
    if (line.action != vorlanix::HopCommandLine::Action::Run) {
        if (line.text.empty()) finding("an empty help or version text");
        return 0;
    }
    vorlanix::HopSettings settings = line.settings;
    checkInRange(settings);
    // This comes after checkInRange, so large counts still have their settings checked without the
    // cost of relaxing them.
    if (settings.pointCount > kLargestRelaxed) return 0;
    // Names are taken inside the fuzzer's directory, never elsewhere.
    if (settings.start == vorlanix::HopSettings::Start::File) {
        // A slash could lead out of the directory, so such input ends here; a plain start.txt
        // reaches the file made above.
        if (settings.inputFile.find('/') != std::string::npos) return 0;
        settings.inputFile = fuzzDirectory() + "/" + settings.inputFile;
    }
    // finding() aborts rather than throws, so this catch cannot hide one.
    try {
        relaxBriefly(settings);
    } catch (const RunError& e) {
        checkOneLine(errorLine("vorlanix-hop", e.what()));
    }
    return 0;
}
