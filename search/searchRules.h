#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cartesian/pairMetric.h"
#include "search/basinHopping.h"

namespace vorlanix {

// The ranges of a search's settings, one rule each, for every caller: the
// options of vorlanix-hop and vorlanix-hop-mpi and the arguments of Python's
// hop(). Each throws RunError "<name> must be <range>, got '<value>'", with
// the setting named as the caller spells it ("--time", "seconds").

// More walkers than this are a typing error rather than a search.
constexpr int kMostWalkers = 4096;

// `given`, when not empty, is the caller's text of the value, for the
// message; otherwise the value's shortest text.
void requireWalkers(long long walkers, std::string_view name, std::string_view given = {});
// A temperature of 0 accepts only lower minima.
void requireTemperature(double temperature, std::string_view name, std::string_view given = {});
void requireSeconds(double seconds, std::string_view name, std::string_view given = {});
void requireTarget(double target, std::string_view name, std::string_view given = {});
void requireHops(long long hops, std::string_view name, std::string_view given = {});
void requireTolerance(double tolerance, std::string_view name, std::string_view given = {});
// "L", "H", "G", "C" or "s=<value>", the message naming the word's place.
PairMetric metricNamed(std::string_view word, std::string_view name);

// How a caller spells each setting in its messages.
struct SearchSettingNames {
    std::string walkers, temperature, seconds, target, hops;
    std::string replaceProbability, targetAcceptance, syncInterval, patience;
    std::string gradientTolerance, relativeGradientTolerance, maxIterations;
};

// Every rule above, and those of the settings that only Python sets (the
// commands keep the library's defaults of the move mix and the schedule).
void requireUsableSearch(const SearchSettings& settings, const SearchStops& stops,
                         const SearchSettingNames& names);

// The bytes of a search of `walkers` walkers (what requireSearchMemory
// asks for), and the most walkers, at most `walkers`, that fit in `bytes`
// (at least 1: a search of one walker that does not fit fails as any
// would).
unsigned long long searchMemoryBytes(std::size_t points, int walkers, const SearchControl& control);
int walkersThatFit(std::size_t points, int walkers, const SearchControl& control,
                   unsigned long long bytes);

// Before any work: the memory of every walker's configurations (its current
// and best minimum), the search's best, and the relaxations that run at once
// (one per thread side by side, one at a time from
// control.parallelWalkersBelow on). Throws MemoryShortage.
void requireSearchMemory(const SearchSettings& settings, int walkersHere,
                         const SearchControl& control);

}  // namespace vorlanix
