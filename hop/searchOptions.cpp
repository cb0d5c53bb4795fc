/*
 * Turns the basin-hopping options of the command line into a HopSearchOptions, in two steps around
 * the CLI11 parse. Before it, describeSearchOptions binds each option to a string in SearchWords;
 * after it, searchOptionsOf converts the words of the options that were given and leaves the rest
 * at their defaults. Keeping the values as text until then lets a bad one end in a RunError that
 * quotes the word as typed. The option names are spelled out in both steps and must agree, since
 * CLI11's count throws for a name it does not know.
 */
#include "hop/searchOptions.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <system_error>

#include "common/runError.h"
#include "search/searchRules.h"

namespace vorlanix {

namespace {

// Never returns, which the callers rely on: they dereference the optional right after the check
// that leads here.
[[noreturn]] void badValue(const std::string& option, const std::string& expected,
                           const std::string& given) {
    throw RunError(option + " must be " + expected + ", got '" + given + "'");
}

// The whole word as a number, or nothing; its range is the search's rule.
template <class Number>
std::optional<Number> numberOf(const std::string& word) {
    Number value{};
    const char* end = word.data() + word.size();
    // from_chars ignores the locale and skips no leading blanks or plus sign. It stops at the
    // first character that does not fit, so "12x" leaves stop short of end and is refused, as is
    // an int too large for its type. For a double it also reads "inf" and "nan", which therefore
    // reach the caller's rule.
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    if (error != std::errc() || stop != end || word.empty()) return std::nullopt;
    return value;
}

using DoubleRule = void (*)(double, std::string_view, std::string_view);

// nonNegative only chooses the wording for a word that is no number; the sign is not tested here.
// "-1" for --time parses and goes on to the rule.
double finiteOf(const std::string& option, const std::string& word, bool nonNegative,
                DoubleRule rule) {
    const std::optional<double> value = numberOf<double>(word);
    if (!value) badValue(option, nonNegative ? "a finite number >= 0" : "a finite number", word);
    rule(*value, option, word);
    return *value;
}

std::string fileOf(const std::string& option, const std::string& word) {
    if (word.empty()) badValue(option, "a file name", word);
    return word;
}

}  // namespace

// CLI11 keeps references to the strings, so `words` must outlive the parse.
void describeSearchOptions(CLI::App& app, SearchWords& words) {
    app.add_option("--walkers", words.walkers,
                   "basin hopping: independent walkers, sharing the best every 10 hops "
                   "(default 16, whatever the cores, so that a seed is the same search everywhere)")
        ->type_name("W");
    app.add_option("--temperature", words.temperature,
                   "basin hopping: Metropolis temperature (default: a tenth of a neighbour "
                   "bond's stiffness d2 |phi'(d2)| at NP's nearest-neighbour distance)")
        ->type_name("T");
    app.add_option("--time", words.time, "basin hopping: stop after this wall time")
        ->type_name("SECONDS");
    app.add_option("--target", words.target,
                   "basin hopping: stop once an energy <= E is found; best: once the best-known "
                   "energy is reached (the published table's within its rounding and the margin "
                   "that tells minima apart, or the store's best)")
        ->type_name("E|best");
    app.add_option("--stall-rounds", words.stalledRounds,
                   "basin hopping: stop once this many rounds (10 hops of every walker) in a row "
                   "find no lower minimum (default 10 when no other stop is given)")
        ->type_name("R");
    app.add_option("--minima", words.minima,
                   "basin hopping: write the distinct minima found, lowest first, with the hop and "
                   "walker that first found each and its hit count")
        ->type_name("FILE");
    app.add_option("--checkpoint", words.checkpoint,
                   "basin hopping: keep the whole search state in this file (every minute, at the "
                   "end and on SIGINT/SIGTERM)")
        ->type_name("FILE");
    app.add_option("--resume", words.resume,
                   "basin hopping: go on from a checkpoint written with the same options")
        ->type_name("FILE");
    app.add_option("--db", words.store,
                   "keep the distinct minima found in this store (created if missing) and "
                   "report the gap to its best; with --start db, start from its best")
        ->type_name("FILE");
}

// Call after the parse. The count, not an empty word, tells whether an option was given, so an
// empty value is refused rather than taken as absent.
HopSearchOptions searchOptionsOf(const SearchWords& words, const CLI::App& app) {
    HopSearchOptions options;
    if (app.count("--walkers")) {
        const std::optional<int> walkers = numberOf<int>(words.walkers);
        if (!walkers)
            badValue("--walkers", "an integer from 1 to " + std::to_string(kMostWalkers),
                     words.walkers);
        requireWalkers(*walkers, "--walkers", words.walkers);
        options.walkers = *walkers;
    }
    if (app.count("--stall-rounds")) {
        const std::optional<int> rounds = numberOf<int>(words.stalledRounds);
        // The upper bound needs no test of its own: a number above INT_MAX already fails to
        // convert.
        if (!rounds || *rounds < 1)
            badValue("--stall-rounds", "an integer from 1 to " + std::to_string(INT_MAX),
                     words.stalledRounds);
        options.stalledRounds = *rounds;
    }
    if (app.count("--temperature"))
        options.temperature =
            finiteOf("--temperature", words.temperature, true, requireTemperature);
    if (app.count("--time")) options.seconds = finiteOf("--time", words.time, true, requireSeconds);
    if (app.count("--target")) {
        // Only the exact word "best" sets the flag, and `target` then stays empty until the run
        // fills its stop from the reference energy.
        if (words.target == "best") options.targetBest = true;
        else options.target = finiteOf("--target", words.target, false, requireTarget);
    }
    if (app.count("--minima")) options.minimaFile = fileOf("--minima", words.minima);
    if (app.count("--checkpoint"))
        options.checkpointFile = fileOf("--checkpoint", words.checkpoint);
    if (app.count("--resume")) options.resumeFile = fileOf("--resume", words.resume);
    if (app.count("--db")) options.storeFile = fileOf("--db", words.store);
    return options;
}

// The order is fixed, not that of the command line: --resume with --walkers gives "--walkers".
// --time and --db are not tested, so either alone gives none. targetBest is tested beside target
// because "best" leaves target empty.
std::optional<std::string> HopSearchOptions::searchOnlyOption() const {
    if (walkers) return "--walkers";
    if (temperature) return "--temperature";
    if (minimaFile) return "--minima";
    if (checkpointFile) return "--checkpoint";
    if (target || targetBest) return "--target";
    if (resumeFile) return "--resume";
    if (stalledRounds) return "--stall-rounds";
    return std::nullopt;
}

}  // namespace vorlanix
