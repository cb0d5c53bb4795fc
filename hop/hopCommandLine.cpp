#include "hop/hopCommandLine.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <system_error>

#include "common/runError.h"
#include "search/searchRules.h"
#include "vorlanixVersion.h"

namespace vorlanix {

namespace {

// 3 NP free coordinates are handed to libLBFGS as an int.
constexpr long long kMostPoints = INT_MAX / 3;

[[noreturn]] void badValue(const std::string& what, const std::string& expected,
                           const std::string& given) {
    throw RunError(what + " must be " + expected + ", got '" + given + "'");
}

// The whole word as a decimal integer, or nothing.
template <class Integer>
std::optional<Integer> wholeInteger(const std::string& word) {
    Integer value{};
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    if (error != std::errc() || stop != end || word.empty()) return std::nullopt;
    return value;
}

int pointCountOf(const std::string& word) {
    // Digits only: a sign or a second number is no count.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        badValue("NP", "a positive integer", word);
    const auto count = wholeInteger<long long>(word);
    if (count && *count == 0) badValue("NP", "a positive integer", word);
    if (!count || *count > kMostPoints)
        throw RunError("NP '" + word + "' is too large: at most " + std::to_string(kMostPoints) +
                       " points");
    return static_cast<int>(*count);
}

// R, P, L:m,n or a file name.
void readStart(const std::string& word, HopSettings& settings) {
    if (word == "R") {
        settings.start = HopSettings::Start::Random;
    } else if (word == "P") {
        settings.start = HopSettings::Start::Polar;
    } else if (word.starts_with("L:")) {
        const std::string numbers = word.substr(2);
        const std::size_t comma = numbers.find(',');
        const auto m = wholeInteger<long>(numbers.substr(0, comma));
        const auto n = comma == std::string::npos ? std::nullopt
                                                  : wholeInteger<long>(numbers.substr(comma + 1));
        if (!m || !n || *m < 0 || *n < 0)
            badValue("the lattice start", "L:m,n with integers m, n >= 0", word);
        settings.start = HopSettings::Start::Lattice;
        settings.latticeM = *m;
        settings.latticeN = *n;
    } else if (word.empty()) {
        badValue("--start", "R, P, L:m,n or a file name", word);
    } else {
        settings.start = HopSettings::Start::File;
        settings.inputFile = word;
    }
}

double toleranceOf(const std::string& word) {
    double value = 0;
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0)
        badValue("--gtol", "a finite number >= 0", word);
    return value;
}

template <class Integer>
Integer boundedOf(const std::string& option, const std::string& word, Integer least,
                  Integer most) {
    const auto value = wholeInteger<Integer>(word);
    if (!value || *value < least || *value > most)
        badValue(option, "an integer from " + std::to_string(least) + " to " + std::to_string(most),
                 word);
    return *value;
}

// The options as words, converted afterwards with the messages above.
struct Words {
    std::string points, metric, start, format, seed, out, vectors, xyz, gtol, maxIterations,
        threads, hops;
    SearchWords search;
};

void describe(CLI::App& app, Words& words, const std::string& program) {
    app.add_option("NP", words.points, "number of points")->required()->type_name("INTEGER");
    app.add_option("METRIC", words.metric,
                   "pair energy of the squared chord d2: L -log(d2/2), H 1/d2, G 1/d2^2, "
                   "C 1/d (Coulomb), s=<value> d^-s")
        ->required()
        ->type_name("WORD");
    app.add_option("--start", words.start,
                   "R, P or L:m,n (the starts of Vorlanix) or a configuration file; "
                   "default: uniform random points from --seed")
        ->type_name("R|P|L:m,n|FILE");
    app.add_option("--format", words.format,
                   "read the --start FILE as this format, not as its content shows")
        ->type_name(formatNames());
    app.add_option("--seed", words.seed, "seed of the uniform random start (default 1)")
        ->type_name("S");
    app.add_option("--out", words.out,
                   "configuration file to write (default S2<METRIC>-<NP>.hop): XYZ for a name "
                   "ending .xyz or .extxyz, CSV for .csv, NumPy for .npy, otherwise longitude "
                   "latitude pairs")
        ->type_name("FILE");
    auto* vectors = app.add_option("--vectors", words.vectors,
                                   "also write the points as unit vectors to this file: by its "
                                   "name as --out, otherwise x y z lines")
                        ->type_name("FILE");
    // The spelling of an earlier release, for one more.
    app.add_option("--xyz", words.xyz, "old spelling of --vectors")
        ->type_name("FILE")
        ->group("")
        ->excludes(vectors);
    app.add_option("--gtol", words.gtol,
                   "stop when the tangential gradient's 2-norm is below this (default: "
                   "2e-7 |energy| / sqrt(NP))")
        ->type_name("NORM");
    app.add_option("--max-iterations", words.maxIterations, "at most this many iterations (default 100000)")
        ->type_name("COUNT");
    app.add_option("--threads", words.threads, "threads of an evaluation (default: every core)")
        ->type_name("T");
    app.add_option("--hops", words.hops,
                   "basin hopping: hops per walker after each walker's first relaxation "
                   "(default 0: one relaxation, unless --time, --target or --resume asks for a "
                   "search)")
        ->type_name("K");
    describeSearchOptions(app, words.search);
    app.set_version_flag("--version", program + " " + vorlanixVersion);
}

HopSettings settingsOf(const Words& words, const CLI::App& app, std::vector<std::string>& notes) {
    HopSettings settings;
    settings.pointCount = pointCountOf(words.points);
    settings.metric = metricNamed(words.metric, "METRIC");
    if (app.count("--start")) readStart(words.start, settings);
    if (app.count("--format")) {
        settings.inputFormat = formatOfName(words.format);
        if (!settings.inputFormat) badValue("--format", "one of " + formatNames(), words.format);
        if (settings.start != HopSettings::Start::File)
            throw RunError("--format is for a --start FILE");
    }
    if (app.count("--seed"))
        settings.seed = boundedOf<std::uint64_t>("--seed", words.seed, 0, UINT64_MAX);
    if (app.count("--out")) {
        if (words.out.empty()) badValue("--out", "a file name", words.out);
        settings.outputFile = words.out;
    }
    for (const char* option : {"--vectors", "--xyz"}) {
        if (!app.count(option)) continue;
        const std::string& name = option == std::string("--xyz") ? words.xyz : words.vectors;
        if (name.empty()) badValue(option, "a file name", name);
        settings.vectorsFile = name;
        if (option == std::string("--xyz"))
            notes.push_back("note: --xyz is now --vectors; the old spelling goes in the next release");
    }
    if (app.count("--gtol")) settings.gradientTolerance = toleranceOf(words.gtol);
    if (app.count("--max-iterations"))
        settings.maxIterations = boundedOf<int>("--max-iterations", words.maxIterations, 0, INT_MAX);
    if (app.count("--threads"))
        settings.threads = boundedOf<int>("--threads", words.threads, 1, 1 << 16);
    if (app.count("--hops")) {
        settings.hops = boundedOf<long long>("--hops", words.hops, 0, LLONG_MAX);
    }
    settings.search = searchOptionsOf(words.search, app);
    return settings;
}

}  // namespace

HopCommandLine parseHopCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& program) {
    CLI::App app("Relaxes NP points on the unit sphere to a local minimum of the pair energy "
                 "METRIC, by L-BFGS on unit vectors.",
                 program);
    Words words;
    describe(app, words, program);
    HopCommandLine line;
    try {
        // CLI11 takes a vector of arguments last one first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        line.action = HopCommandLine::Action::Help;
        line.text = app.help();
        return line;
    } catch (const CLI::CallForVersion&) {
        line.action = HopCommandLine::Action::Version;
        line.text = app.version() + "\n";
        return line;
    } catch (const CLI::ParseError& e) {
        throw RunError(std::string(e.what()) + " (see --help)");
    }
    line.settings = settingsOf(words, app, line.notes);
    return line;
}

std::string defaultHopOutputName(const PairMetric& metric, int pointCount) {
    return "S2" + metric.name() + "-" + std::to_string(pointCount) + ".hop";
}

}  // namespace vorlanix
