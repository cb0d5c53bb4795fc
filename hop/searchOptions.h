#pragma once

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace vorlanix {

// The basin-hopping options of vorlanix-hop (the hop count is --hops).
struct HopSearchOptions {
    std::optional<int> walkers;  // none: the search's default
    std::optional<double> temperature;  // none: the search's default for NP and METRIC
    std::optional<double> seconds;      // --time
    std::optional<double> target;       // stop at an energy <= target
    std::optional<std::string> minimaFile, checkpointFile, resumeFile;

    // Whether these options ask for a search at all (a hop count > 0 does too).
    bool anyStopOrResume() const { return seconds || target || resumeFile; }
    // The first option given that only a search uses, or none.
    std::optional<std::string> searchOnlyOption() const;
};

// The options as words, converted afterwards with one-line messages.
struct SearchWords {
    std::string walkers, temperature, time, target, minima, checkpoint, resume;
};

void describeSearchOptions(CLI::App& app, SearchWords& words);
// Throws RunError for a bad value.
HopSearchOptions searchOptionsOf(const SearchWords& words, const CLI::App& app);

}  // namespace vorlanix
