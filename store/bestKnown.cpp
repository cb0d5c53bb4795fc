#include "store/bestKnown.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

#include "store/bestKnownTableText.h"
#include "store/minimaStore.h"

namespace vorlanix {

namespace {

// The table's energies carry 9 decimals: each stands for an interval of
// half a unit of the last place on either side.
constexpr double kTableRounding = 5e-10;

struct TableRow {
    double energy;
    ReferenceSource source;
};

// Parsed once from the text compiled into the program; the file is the
// project's own and a test reads every row, so a malformed line is a
// build's fault, skipped here rather than reported to a user.
const std::map<std::size_t, TableRow>& table() {
    static const std::map<std::size_t, TableRow> rows = [] {
        std::map<std::size_t, TableRow> parsed;
        std::istringstream text{std::string(bestKnownTable())};
        for (std::string line; std::getline(text, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::size_t n = 0;
            std::string energy, source;
            if (!(fields >> n >> energy >> source)) continue;
            char* end = nullptr;
            const double value = std::strtod(energy.c_str(), &end);
            if (*end != '\0') continue;  // the header line "N energy source"
            parsed[n] = {value, source == "refined" ? ReferenceSource::Refined
                                                    : ReferenceSource::Published};
        }
        return parsed;
    }();
    return rows;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

std::string_view sourceName(ReferenceSource source) {
    switch (source) {
        case ReferenceSource::Published: return "published";
        case ReferenceSource::Refined: return "refined";
        case ReferenceSource::Store: return "store";
    }
    return "";
}

std::string_view bestKnownTable() { return kBestKnownThomsonTable; }

std::optional<BestKnown> publishedBest(const PairMetric& metric, std::size_t points) {
    if (metric.kind != PairMetric::Kind::C) return std::nullopt;
    const auto row = table().find(points);
    if (row == table().end()) return std::nullopt;
    return BestKnown{row->second.energy, row->second.source, kTableRounding};
}

std::optional<BestKnown> referenceBest(const std::optional<BestKnown>& published,
                                       const std::optional<BestKnown>& stored) {
    if (!published) return stored;
    if (stored && stored->energy < published->energy - published->rounding) return stored;
    return published;
}

EnergyGap gapTo(const BestKnown& best, double energy) {
    const double absolute = energy - best.energy;
    return {absolute, best.energy != 0 ? absolute / std::abs(best.energy) : absolute};
}

std::string referenceReport(const BestKnown& best, double energy) {
    // The table's values as printed there; a store's to every digit.
    const char* format = best.source == ReferenceSource::Store ? "%.17g" : "%.9f";
    const EnergyGap gap = gapTo(best, energy);
    return "best known: " + formatted(format, best.energy) + " (" +
           std::string(sourceName(best.source)) + ")\n" + "gap: " +
           formatted("%.3g", gap.absolute) + " (" + formatted("%.3g", gap.relative) +
           " relative)\n";
}

double targetOf(const BestKnown& best) {
    // A table's value is also reached by the same minimum relaxed here: the
    // engine's sum and the relaxation's stop leave its energy up to about
    // 1e-12 relative above the exact one, more than the table's rounding
    // from a few thousand in energy on (at 200 points the published minimum,
    // found and relaxed here, lay about 1e-13 relative above the table's
    // value, two to four times its rounding), so the margin that tells
    // minima apart is added. A store's rounding is that margin already.
    const double margin =
        best.source == ReferenceSource::Store ? 0 : kSameMinimumTolerance * std::max(std::abs(best.energy), 1.0);
    return best.energy + best.rounding + margin;
}

}  // namespace vorlanix
