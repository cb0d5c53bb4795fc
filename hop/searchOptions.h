#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace vorlanix {

// The basin-hopping options of vorlanix-hop (the hop count is --hops).
struct HopSearchOptions {
    std::optional<int> walkers;  // none: the search's default (fewer where it does not fit)
    std::optional<double> temperature;  // none: the search's default for NP and METRIC
    std::optional<double> seconds;      // --time
    std::optional<double> target;       // stop at an energy <= target
    std::optional<int> stalledRounds;   // --stall-rounds
    bool targetBest = false;            // --target best: the best known's
    std::optional<std::string> minimaFile, checkpointFile, resumeFile;
    std::optional<std::string> storeFile;  // --db

    // The first option given that only a search uses, or none.
    std::optional<std::string> searchOnlyOption() const;
};

// The options as words, converted afterwards with one-line messages.
struct SearchWords {
    std::string walkers, temperature, time, target, minima, checkpoint, resume, stalledRounds, store;
};

void describeSearchOptions(CLI::App& app, SearchWords& words);
// Throws RunError for a bad value.
HopSearchOptions searchOptionsOf(const SearchWords& words, const CLI::App& app);

}  // namespace vorlanix
