/*
 * Refuses search settings that are out of range and works out how much memory a search takes. The
 * single-setting rules lead to two range checks, one for real numbers and one for integers, which
 * return silently or end in outOfRange with the finished message. requireUsableSearch runs the
 * rules one after another, so the first broken one is reported. The memory functions all start
 * from the configuration count of searchConfigurations, so the check before a search and the
 * fitting of walkers follow the same formula.
 */
#include "search/searchRules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "cartesian/startChecks.h"
#include "common/runError.h"

namespace vorlanix {

namespace {

// The shortest text that reads back as the value: what the caller typed,
// for what a caller types.
std::string shortest(double value) {
    // The longest shortest-form doubles, such as -2.2250738585072014e-308, have 24 characters, so
    // the buffer always suffices and the error code needs no test. to_chars writes no terminating
    // zero, hence the string built up to `end`.
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end);
}

[[noreturn]] void outOfRange(std::string_view name, const std::string& range,
                             const std::string& given) {
    throw RunError(std::string(name) + " must be " + range + ", got '" + given + "'");
}

std::string givenOr(std::string_view given, const std::string& value) {
    return given.empty() ? value : std::string(given);
}

// NaN and both infinities fail whatever the sign rule; -0.0 passes as nonnegative.
void requireFinite(double value, bool nonNegative, std::string_view name, std::string_view given) {
    if (std::isfinite(value) && (!nonNegative || value >= 0)) return;
    outOfRange(name, nonNegative ? "a finite number >= 0" : "a finite number",
               givenOr(given, shortest(value)));
}

void requireCount(long long value, long long least, long long most, std::string_view name,
                  std::string_view given = {}) {
    if (value >= least && value <= most) return;
    outOfRange(name, "an integer from " + std::to_string(least) + " to " + std::to_string(most),
               givenOr(given, std::to_string(value)));
}

}  // namespace

void requireWalkers(long long walkers, std::string_view name, std::string_view given) {
    requireCount(walkers, 1, kMostWalkers, name, given);
}

void requireTemperature(double temperature, std::string_view name, std::string_view given) {
    requireFinite(temperature, true, name, given);
}

void requireSeconds(double seconds, std::string_view name, std::string_view given) {
    requireFinite(seconds, true, name, given);
}

void requireTarget(double target, std::string_view name, std::string_view given) {
    requireFinite(target, false, name, given);
}

void requireHops(long long hops, std::string_view name, std::string_view given) {
    // The upper bound is the largest 64-bit value, so only negative counts are refused; 0 hops is
    // valid.
    requireCount(hops, 0, INT64_MAX, name, given);
}

void requireTolerance(double tolerance, std::string_view name, std::string_view given) {
    requireFinite(tolerance, true, name, given);
}

PairMetric metricNamed(std::string_view word, std::string_view name) {
    // No return follows outOfRange: it is [[noreturn]], and would have to stay so.
    if (const std::optional<PairMetric> metric = PairMetric::parse(word)) return *metric;
    outOfRange(name, "L, H, G, C or s=<value> with a finite value > 0", std::string(word));
}

void requireUsableSearch(const SearchSettings& settings, const SearchStops& stops,
                         const SearchSettingNames& names) {
    requireWalkers(settings.walkers, names.walkers);
    // These tests ask whether the optional is set, not whether it is nonzero, so a temperature or
    // time of 0 is still checked.
    if (settings.temperature) requireTemperature(*settings.temperature, names.temperature);
    if (stops.hops) requireHops(*stops.hops, names.hops);
    if (stops.seconds) requireSeconds(*stops.seconds, names.seconds);
    if (stops.target) requireTarget(*stops.target, names.target);
    const double p = settings.moves.replaceProbability;
    // Written as a negated range because every comparison with NaN is false: `p < 0 || p > 1`
    // would let NaN through.
    if (!(p >= 0 && p <= 1)) outOfRange(names.replaceProbability, "a number from 0 to 1", shortest(p));
    const double a = settings.targetAcceptance;
    // The ends are excluded because AdaptiveStepSize grows its step when accepted > target *
    // trials: a target of 1 could never be exceeded, and the step would only shrink.
    if (!(a > 0 && a < 1))
        outOfRange(names.targetAcceptance, "a number between 0 and 1 (neither)", shortest(a));
    requireCount(settings.syncInterval, 1, INT32_MAX, names.syncInterval);
    requireCount(settings.patience, 1, INT32_MAX, names.patience);
    requireTolerance(settings.relax.gradientTolerance, names.gradientTolerance);
    requireTolerance(settings.relax.relativeGradientTolerance, names.relativeGradientTolerance);
    requireCount(settings.relax.maxIterations, 0, INT32_MAX, names.maxIterations);
}

namespace {

// A relaxation's trial copy beside its own vectors, for each relaxation that
// runs at once (one per thread side by side, one at a time from
// control.parallelWalkersBelow on); the walkers' current and best; the
// search's best and its start.
long double searchConfigurations(std::size_t points, std::size_t walkers,
                                 const SearchControl& control) {
    // With 8 threads, 20 walkers give 8 relaxations at once and 3 walkers give 3; a thread count
    // of 0 or less counts as one.
    const std::size_t atOnce =
        points < control.parallelWalkersBelow
            ? std::min<std::size_t>(walkers, static_cast<std::size_t>(std::max(control.threads, 1)))
            : 1;
    // With K configurations per relaxation, 4 walkers on 8 threads need 4(K + 1) + 8 + 2 = 4K +
    // 14.
    return (kConfigurationsPerRelaxation + 1.0L) * static_cast<long double>(atOnce) +
           2.0L * static_cast<long double>(walkers) + 2;
}

}  // namespace

void requireSearchMemory(const SearchSettings& settings, int walkersHere,
                         const SearchControl& control) {
    // Clamped before the cast, which would turn -1 into an enormous unsigned count.
    const std::size_t walkers = static_cast<std::size_t>(std::max(walkersHere, 0));
    requireConfigurationMemory(searchConfigurations(settings.points, walkers, control), settings.points,
                               std::to_string(settings.points) + " points in " +
                                   std::to_string(walkers) + (walkers == 1 ? " walker need" : " walkers need"));
}

unsigned long long searchMemoryBytes(std::size_t points, int walkers, const SearchControl& control) {
    // Multiplied in long double because an integer product could wrap around to a small number and
    // make a huge search seem to fit.
    const long double bytes =
        searchConfigurations(points, static_cast<std::size_t>(std::max(walkers, 0)), control) *
        configurationBytes(points);
    const auto most = static_cast<long double>(std::numeric_limits<unsigned long long>::max());
    return static_cast<unsigned long long>(std::min(bytes, most));
}

// Drops one walker at a time. While walkers run side by side, one beyond the thread count frees
// only its two minima; one within it also frees a relaxation's share. A count of 1 or less comes
// back unchanged.
int walkersThatFit(std::size_t points, int walkers, const SearchControl& control,
                   unsigned long long bytes) {
    while (walkers > 1 && searchMemoryBytes(points, walkers, control) > bytes) --walkers;
    return walkers;
}

}  // namespace vorlanix
