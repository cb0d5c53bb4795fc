#include "hop/storeUse.h"

#include <algorithm>
#include <cstdio>

#include "cartesian/pairEngine.h"
#include "cartesian/relaxation.h"
#include "common/errorLine.h"
#include "common/runError.h"
#include "vorlanixVersion.h"

namespace vorlanix {

std::optional<double> RunReference::target() const {
    std::optional<double> target;
    for (const auto& known : {published, stored})
        if (known) target = std::max(target.value_or(targetOf(*known)), targetOf(*known));
    return target;
}

RunReference referenceOf(const HopSettings& settings) {
    RunReference reference;
    const auto n = static_cast<std::size_t>(settings.pointCount);
    reference.published = publishedBest(settings.metric, n);
    if (settings.search.storeFile) {
        MinimaStore store(*settings.search.storeFile, MinimaStore::Access::ReadWrite);
        if (const auto best = store.best(settings.metric.name(), n))
            reference.stored = BestKnown{best->energy, ReferenceSource::Store,
                                         kSameMinimumTolerance * std::max(std::abs(best->energy), 1.0)};
    }
    if (settings.search.targetBest && !reference.target())
        throw RunError("--target best: no best-known energy of " + settings.metric.name() + " for " +
                       std::to_string(settings.pointCount) +
                       " points (the table holds C for 2 to 200 points; a store given with --db "
                       "holds what earlier runs found)");
    return reference;
}

UnitVectors storeStart(const HopSettings& settings) {
    MinimaStore store(*settings.search.storeFile, MinimaStore::Access::ReadWrite);
    const auto best = store.best(settings.metric.name(), static_cast<std::size_t>(settings.pointCount));
    if (!best)
        throw RunError("--start db: the store " + quotedName(store.path()) + " holds no minimum of " +
                       settings.metric.name() + " with " + std::to_string(settings.pointCount) +
                       " points");
    return best->points;
}

std::string referenceLines(const HopSettings& settings, const RunReference& reference,
                           double energy) {
    std::string lines;
    if (const auto best = reference.best()) lines = referenceReport(*best, energy);
    if (settings.search.targetBest) {
        const double target = *reference.target();
        char line[100];
        std::snprintf(line, sizeof line, "target: %.17g (%s)\n", target,
                      energy <= target ? "reached" : "not reached");
        lines += line;
    }
    return lines;
}

std::string storeMinima(const HopSettings& settings, const RunMinima& minima, int threads,
                        const std::string& how) {
    MinimaStore store(*settings.search.storeFile, MinimaStore::Access::ReadWrite);
    PairEngine engine(settings.metric, threads);
    std::size_t counts[4] = {};
    for (const RunMinima::Entry& entry : minima.entries()) {
        MinimumToStore minimum;
        minimum.metric = settings.metric;
        minimum.points = entry.points;
        UnitVectors gradient;
        minimum.energy = engine.energyAndGradient(entry.points, gradient);
        minimum.gradientNorm = tangentialNorm(gradient);
        minimum.found.program = "vorlanix-hop";
        minimum.found.version = vorlanixVersion;
        minimum.found.source = how;
        minimum.found.seed = static_cast<std::int64_t>(settings.seed);
        minimum.found.hop = entry.found.hop;
        minimum.found.walker = entry.found.walker;
        ++counts[static_cast<int>(store.add(minimum))];
    }
    char line[160];
    std::snprintf(line, sizeof line, "store: %zu added, %zu improved, %zu known, %zu dropped\n",
                  counts[0], counts[1], counts[2], counts[3]);
    return line;
}

}  // namespace vorlanix
