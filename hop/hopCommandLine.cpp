/*
 * Turns the words of the command line into the settings of a run, or into a text to print. CLI11
 * first checks each typed word with the validators here and stores numbers straight into the
 * settings, other words into a Words struct. Only after that parse does readWords interpret the
 * stored words, and it asks the app which options were typed, so an option left out keeps the
 * default of its settings field. The work is split in two because some rules join several options,
 * such as a format that needs a start file, and can be judged only when all words are known.
 */
#include "hop/hopCommandLine.h"

#include <climits>
#include <cstdint>
#include <tuple>
#include <utility>

#include "cli/parse.h"
#include "common/runError.h"
#include "search/searchRules.h"
#include "vorlanixVersion.h"

namespace vorlanix {

namespace {

// 3 NP free coordinates are handed to libLBFGS as an int.
constexpr long long kMostPoints = INT_MAX / 3;

// CLI11 takes an empty string from a validator as acceptance. A word that is a number but too
// large gets its own message, apart from one that is no number.
CLI::Validator pointCount() {
    return CLI::Validator(
        [](const std::string& word) {
            // Digits only: a sign or a second number is no count.
            const bool digits =
                !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
            // Empty means either that the word is not all digits or that it does not fit a long
            // long; the two tests below tell these apart by looking at digits again.
            const std::optional<long long> count =
                digits ? wholeInteger<long long>(word) : std::nullopt;
            // An empty count never equals 0, so a number too long for a long long passes this test
            // and is refused below as too large. "0" and "000" stop here.
            if (!digits || count == 0) refuseWord("NP", "a positive integer", word);
            // The test of count must come before its dereference. The limit is 2147483647 / 3 =
            // 715827882 points.
            if (!count || *count > kMostPoints)
                throw RunError("NP '" + word + "' is too large: at most " +
                               std::to_string(kMostPoints) + " points");
            return std::string();
        },
        "");
}

// The lattice L:m,n, or nothing.
std::optional<std::pair<long, long>> latticeOf(const std::string& word) {
    // Nothing here means "not a lattice", which the callers treat differently: the validator
    // refuses a word that begins with L: and the settings reader goes on to the other kinds of
    // start.
    if (!word.starts_with("L:")) return std::nullopt;
    const std::string numbers = word.substr(2);
    const std::size_t comma = numbers.find(',');
    const auto m = wholeInteger<long>(numbers.substr(0, comma));
    // Without a comma, comma + 1 would wrap round to 0 and the whole text would be read again as
    // n, so "L:3" would pass as 3,3. The test for npos keeps it refused.
    const auto n = comma == std::string::npos ? std::nullopt
                                              : wholeInteger<long>(numbers.substr(comma + 1));
    // Both numbers must be there and neither negative; 0 is allowed. "L:3,4" gives the pair (3,
    // 4), "L:3," and "L:-1,2" give nothing.
    if (!m || !n || *m < 0 || *n < 0) return std::nullopt;
    return std::pair(*m, *n);
}

CLI::Validator start() {
    return CLI::Validator(
        [](const std::string& word) {
            // Any word but an empty one or a broken lattice passes, since it may be a file name;
            // whether such a file can be read shows only when the start is made.
            if (word.empty()) refuseWord("--start", "R, P, L:m,n, fibonacci, db or a file name", word);
            if (word.starts_with("L:") && !latticeOf(word))
                refuseWord("the lattice start", "L:m,n with integers m, n >= 0", word);
            return std::string();
        },
        "");
}

CLI::Validator farFieldUse() {
    return CLI::Validator(
        [](const std::string& word) {
            // Checked with the same lookup that readWords uses later, which lets it dereference
            // the result without a test of its own.
            if (!farFieldUseNamed(word)) refuseWord("--far-field", "auto, on or off", word);
            return std::string();
        },
        "");
}

CLI::Validator preconditionerWord() {
    return CLI::Validator(
        [](const std::string& word) {
            // These three words are compared again in readWords, where whatever is neither
            // neighbours nor none counts as auto. A new word has to be added in both places.
            if (word != "auto" && word != "neighbours" && word != "none")
                refuseWord("--preconditioner", "auto, neighbours or none", word);
            return std::string();
        },
        "");
}

CLI::Validator format() {
    return CLI::Validator(
        [](const std::string& word) {
            if (!formatOfName(word)) refuseWord("--format", "one of " + formatNames(), word);
            return std::string();
        },
        "");
}

// R, P, L:m,n, fibonacci or a file name, as the validator above let it
// through. A file of that name is read as ./fibonacci.
void readStart(const std::string& word, HopSettings& settings) {
    // The fixed words are compared whole and the file name comes last, as it takes whatever is
    // left. So a file named R or db needs a path such as ./R. A word beginning with L: never gets
    // that far, because the validator has refused the malformed ones.
    if (word == "fibonacci") {
        settings.start = HopSettings::Start::Fibonacci;
    } else if (word == "R") {
        settings.start = HopSettings::Start::Random;
    } else if (word == "P") {
        settings.start = HopSettings::Start::Polar;
    } else if (const auto lattice = latticeOf(word)) {
        settings.start = HopSettings::Start::Lattice;
        std::tie(settings.latticeM, settings.latticeN) = *lattice;
    } else if (word == "db") {
        settings.start = HopSettings::Start::Store;
    } else {
        settings.start = HopSettings::Start::File;
        settings.inputFile = word;
    }
}

// What CLI11 reads as words: the metric, the start and its format, the files
// whose absence means a default, and the search options (searchOptions.h).
struct Words {
    std::string metric, start, format, out, vectors, xyz, farField, preconditioner;
    SearchWords search;
};

// CLI11 keeps references to the variables given here and fills them during the parse, so settings,
// words and the two numbers must outlive the app's parse. The tolerance and the hops go to plain
// numbers because their settings are optional and must stay empty when the option is not typed.
void describe(CLI::App& app, HopSettings& settings, double& gradientTolerance, long long& hops,
              Words& words, const std::string& program) {
    app.add_option("NP", settings.pointCount, "number of points")
        ->required()
        ->type_name("INTEGER")
        ->check(pointCount());
    app.add_option("METRIC", words.metric,
                   "pair energy of the squared chord d2: L -log(d2/2), H 1/d2, G 1/d2^2, "
                   "C 1/d (Coulomb), s=<value> d^-s")
        ->required()
        ->type_name("WORD");
    app.add_option("--start", words.start,
                   "R, P or L:m,n (the starts of Vorlanix), fibonacci (the spherical Fibonacci "
                   "points: evenly spread, the start for large NP), db (the best of the store --db "
                   "for NP and METRIC) or a point file of any format (./db for a file named db)")
        ->type_name("R|P|L:m,n|fibonacci|db|FILE")
        ->default_str("uniform random points from --seed")
        ->check(start());
    app.add_option("--format", words.format,
                   "read the --start FILE as this format, not as its content shows")
        ->type_name(formatNames())
        ->check(format());
    // The default shown in the help is read from the settings field at this moment, so the field
    // must already hold it.
    app.add_option("--seed", settings.seed, "seed of the uniform random start")
        ->type_name("S")
        ->check(integerFrom<std::uint64_t>("--seed", 0, UINT64_MAX))
        ->capture_default_str();
    app.add_option("--out", words.out,
                   "configuration file to write: XYZ for a name ending .xyz or .extxyz, CSV for "
                   ".csv, NumPy for .npy, otherwise longitude latitude pairs")
        ->type_name("FILE")
        ->default_str("S2<METRIC>-<NP>.hop")
        ->check(fileName("--out"));
    app.add_option("--vectors", words.vectors,
                   "also write the points as unit vectors to this file: by its name as --out, "
                   "otherwise x y z lines")
        ->type_name("FILE")
        ->check(fileName("--vectors"));
    // The spelling of an earlier release, for one more; hidden from the help.
    app.add_option("--xyz", words.xyz, "old spelling of --vectors")
        ->type_name("FILE")
        ->group("")
        ->check(fileName("--xyz"));
    app.add_option("--gtol", gradientTolerance,
                   "stop when the tangential gradient's 2-norm is below this")
        ->type_name("NORM")
        ->default_str("2e-7 |energy| / sqrt(NP)")
        ->check(finiteNonNegativeNumber("--gtol"));
    app.add_option("--max-iterations", settings.maxIterations, "at most this many iterations")
        ->type_name("COUNT")
        ->check(integerFrom<int>("--max-iterations", 0, INT_MAX))
        ->capture_default_str();
    // The least number to type is 1. That leaves 0 in the settings as the sign that no thread
    // count was given, which the run relies on when it asks the platform for its own default.
    app.add_option("--threads", settings.threads, "threads of an evaluation")
        ->type_name("T")
        ->default_str("every core")
        ->check(integerFrom<int>("--threads", 1, 1 << 16));
    // The sizes in this text come from the constants and the function that the program itself
    // uses, so the help follows when they change.
    app.add_option("--far-field", words.farField,
                   "evaluate one relaxation by the far field, a fast multipole method whose work "
                   "grows as NP (energy within 1e-10 relative, full gradient within 1e-8 of its "
                   "norm, against the direct sum over all pairs): auto from NP = " +
                       std::to_string(farFieldCrossover(PairMetric::Kind::C)) + " on (" +
                       std::to_string(farFieldCrossover(PairMetric::Kind::L)) +
                       " for L), where it is the faster on one thread and on all, with a finish by "
                       "the direct sum up to NP = " +
                       std::to_string(kDirectFinishMost) + "; a search evaluates by the direct sum")
        ->type_name("auto|on|off")
        ->default_str("auto")
        ->check(farFieldUse());
    app.add_option("--preconditioner", words.preconditioner,
                   "how a relaxation takes its steps: neighbours is L-BFGS whose initial inverse "
                   "Hessian is that of the points' Delaunay neighbour graph (a sparse Laplacian), "
                   "far fewer evaluations for large, nearly crystalline sets; none is plain "
                   "L-BFGS; auto is neighbours where the far field evaluates up to 100000 points, "
                   "none otherwise")
        ->type_name("auto|neighbours|none")
        ->default_str("auto")
        ->check(preconditionerWord());
    app.add_option("--hops", hops,
                   "basin hopping: hops per walker after each walker's first relaxation; 0 is "
                   "one local relaxation")
        ->type_name("K")
        ->default_str("a search until 10 rounds of 10 hops find no lower minimum, unless --time "
                      "or --target ends it")
        ->check(integerFrom<long long>("--hops", 0, LLONG_MAX));
    describeSearchOptions(app, words.search);
    app.set_version_flag("--version", program + " " + vorlanixVersion);
}

// The settings that the words give, once CLI11 has read the typed ones.
void readWords(const Words& words, const CLI::App& app, HopSettings& settings,
               std::vector<std::string>& notes) {
    // METRIC is a required argument, so its word is there without a count. The options below are
    // asked for by count, as an empty word alone would not tell "not typed" from "typed".
    settings.metric = metricNamed(words.metric, "METRIC");
    if (app.count("--start")) readStart(words.start, settings);
    if (app.count("--format")) {
        settings.inputFormat = formatOfName(words.format);
        // This needs the start already read. With --format but no --start the start is still
        // Uniform, so that is refused too.
        if (settings.start != HopSettings::Start::File)
            throw RunError("--format is for a --start FILE");
    }
    if (app.count("--far-field"))
        settings.farField = *farFieldUseNamed(words.farField);
    if (app.count("--preconditioner"))
        settings.preconditioner = words.preconditioner == "neighbours" ? Preconditioner::NeighbourGraph
                                  : words.preconditioner == "none"     ? Preconditioner::None
                                                                       : Preconditioner::Automatic;
    if (app.count("--out")) settings.outputFile = words.out;
    if (app.count("--vectors")) settings.vectorsFile = words.vectors;
    if (app.count("--xyz")) {
        // Both options end in the one field vectorsFile, and without this test the old spelling
        // would silently replace the file named by the new one.
        if (app.count("--vectors"))
            throw RunError("--xyz is the old spelling of --vectors: give one of them");
        settings.vectorsFile = words.xyz;
        notes.push_back("note: --xyz is now --vectors; the old spelling goes in the next release");
    }
    settings.search = searchOptionsOf(words.search, app);
    // It stands after the search options because the store's name comes from them; the order in
    // which the user typed --start and --db does not matter.
    if (settings.start == HopSettings::Start::Store && !settings.search.storeFile)
        throw RunError("--start db needs the store: give --db FILE");
}

}  // namespace

HopCommandLine parseHopCommandLine(const std::vector<std::string>& arguments,
                                   const std::string& program) {
    CLI::App app("Searches for the lowest minimum of the pair energy METRIC of NP points on the "
                 "unit sphere, by basin hopping with L-BFGS relaxations on unit vectors "
                 "(--hops 0: one relaxation to a local minimum).",
                 program);
    HopCommandLine line;
    double gradientTolerance = 0;
    long long hops = 0;
    Words words;
    describe(app, line.settings, gradientTolerance, hops, words, program);
    // For a text to print, the settings are left as they are: NP and METRIC may be missing then,
    // and readWords would fail on the empty metric.
    if (std::optional<std::string> text = parseOrText(app, arguments)) {
        line.action = HopCommandLine::Action::Print;
        line.text = std::move(*text);
        return line;
    }
    // A typed 0 is a tolerance of its own and differs from none at all, which leaves the
    // relaxation's relative default in force.
    if (app.count("--gtol")) line.settings.gradientTolerance = gradientTolerance;
    // The same holds here: 0 hops asks for one relaxation, while an empty value leaves the budget
    // to the search.
    if (app.count("--hops")) line.settings.hops = hops;
    readWords(words, app, line.settings, line.notes);
    return line;
}

std::string defaultHopOutputName(const PairMetric& metric, int pointCount) {
    return "S2" + metric.name() + "-" + std::to_string(pointCount) + ".hop";
}

}  // namespace vorlanix
