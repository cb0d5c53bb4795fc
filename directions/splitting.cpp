/*
 * Finds directions cut into consecutive parts by minimising a weighted sum of antipodal energies,
 * one term per part and one for the union. splitDirections checks the settings, relaxes random
 * starts side by side with SplitObjective as the function to minimise, keeps the lowest, then sets
 * the energies of the parts and the whole beside reference energies. The functions share one
 * layout: a part begins where the sizes before it end, and the union comes last in weights and
 * energies.
 */
#include "directions/splitting.h"

#include <cmath>
#include <limits>
#include <numeric>

#include "cartesian/antipodal.h"
#include "common/runError.h"
#include "search/searchRandom.h"

namespace vorlanix {

namespace {

// The stream of a split's starts, apart from the references' (0, 1, ...).
constexpr std::uint64_t kSplitStreams = std::uint64_t{1} << 32;

std::size_t totalOf(const std::vector<std::size_t>& sizes) {
    // The size_t zero makes the sum run in size_t; a plain 0 would make it an int.
    return std::accumulate(sizes.begin(), sizes.end(), std::size_t{0});
}

}  // namespace

// The count of weights is settled before they are read by index, so weights[k] is a part's and
// weights.back() the union's. An empty list passes, because splitWeights fills it with ones.
void checkSplitSettings(const SplitSettings& settings) {
    const std::vector<std::size_t>& sizes = settings.sizes;
    if (sizes.size() < 2) throw RunError("a split needs at least two parts");
    for (std::size_t n : sizes)
        if (n == 0) throw RunError("every part needs at least one direction");
    if (!settings.weights.empty() && settings.weights.size() != sizes.size() + 1)
        throw RunError("a split into " + std::to_string(sizes.size()) + " parts needs " +
                       std::to_string(sizes.size() + 1) +
                       " weights, one per part and then the union's, not " +
                       std::to_string(settings.weights.size()));
    const std::vector<double> weights = splitWeights(settings);
    for (double w : weights)
        if (!std::isfinite(w) || w < 0)
            throw RunError("a weight must be a finite number >= 0");
    // Sizes 6, 6 with weights 1, 0, 0 are refused here: no term would hold the last six
    // directions, so their gradient would be zero wherever they started.
    if (weights.back() == 0)
        for (std::size_t k = 0; k < sizes.size(); ++k)
            if (weights[k] == 0)
                throw RunError("with the union's weight 0 every part needs a weight above 0, "
                               "or its directions are free");
    if (settings.starts < 1) throw RunError("a split needs at least one start");
}

std::vector<double> splitWeights(const SplitSettings& settings) {
    if (!settings.weights.empty()) return settings.weights;
    return std::vector<double>(settings.sizes.size() + 1, 1.0);
}

// The engine is kept by reference and must outlive the objective. There must be one weight more
// than sizes, and the sizes must add up to the number of directions passed to energyAndGradient.
SplitObjective::SplitObjective(PairEngine& engine, std::vector<std::size_t> sizes,
                               std::vector<double> weights)
    : engine_(engine), sizes_(std::move(sizes)), weights_(std::move(weights)) {}

double SplitObjective::energyAndGradient(const UnitVectors& directions, UnitVectors& gradient) {
    AntipodalObjective antipodal(engine_);
    const double unionWeight = weights_.back();
    // The union goes first because its call fills gradient; the parts then add their shares to it.
    double total = unionWeight * antipodal.energyAndGradient(directions, gradient);
    for (std::size_t i = 0; i < gradient.size(); ++i) {
        gradient.x[i] *= unionWeight;
        gradient.y[i] *= unionWeight;
        gradient.z[i] *= unionWeight;
    }
    // Offset of the current part: sizes 3, 4, 5 give 0, 3, 7, so entry i of partGradient_ belongs
    // to entry first + i of gradient.
    std::size_t first = 0;
    for (std::size_t k = 0; k < sizes_.size(); ++k) {
        const std::size_t n = sizes_[k];
        const double w = weights_[k];
        // part_ and partGradient_ are scratch members overwritten for each part, so two threads
        // must not share one objective.
        part_ = slice(directions, first, n);
        total += w * antipodal.energyAndGradient(part_, partGradient_);
        for (std::size_t i = 0; i < n; ++i) {
            gradient.x[first + i] += w * partGradient_.x[i];
            gradient.y[first + i] += w * partGradient_.y[i];
            gradient.z[first + i] += w * partGradient_.z[i];
        }
        first += n;
    }
    return total;
}

// The energies are unweighted, so a part of weight 0 still gets its own value.
std::vector<double> partEnergies(const UnitVectors& directions,
                                 const std::vector<std::size_t>& sizes, PairEngine& engine) {
    std::vector<double> energies;
    std::size_t first = 0;
    for (std::size_t n : sizes) {
        energies.push_back(antipodalEnergy(slice(directions, first, n), engine));
        first += n;
    }
    energies.push_back(antipodalEnergy(directions, engine));
    return energies;
}

SplitResult splitDirections(const SplitSettings& settings) {
    checkSplitSettings(settings);
    const DirectionSettings& common = settings.directions;
    const std::vector<double> weights = splitWeights(settings);
    const std::size_t total = totalOf(settings.sizes);

    // The starts side by side, each on one thread; the lowest objective
    // wins, the earlier start on a tie, so the result is the same for
    // every thread count.
    struct Start {
        UnitVectors directions;
        double objective = std::numeric_limits<double>::infinity();
        bool interrupted = false;
    };
    std::vector<Start> starts(settings.starts);
    // Each start is charged K + 1 relaxations of the full size: two parts and 16 starts make 3 *
    // 16 = 48.
    const double seconds = relaxationSeconds(total) * (settings.sizes.size() + 1) * settings.starts;
    runSideBySide(starts.size(), threadsFor(seconds, common.threads), [&](std::size_t s) {
        // Engine, objective and random generator belong to one start, and the result goes to slot
        // s alone, so the starts need no lock. The engine gets one thread because the starts
        // already run in parallel.
        PairEngine engine(common.metric, 1);
        SplitObjective objective(engine, settings.sizes, weights);
        SearchRandom random(common.seed, kSplitStreams + s);
        UnitVectors directions(total);
        for (std::size_t i = 0; i < total; ++i)
            random.pointOnSphere(directions.x[i], directions.y[i], directions.z[i]);
        InterruptionMonitor monitor(common.interrupted);
        const RelaxResult relaxed = relax(directions, objective, common.relax, &monitor);
        starts[s] = {std::move(directions), relaxed.energy, relaxed.stop == RelaxStop::Interrupted};
    });

    SplitResult result;
    result.objective = std::numeric_limits<double>::infinity();
    for (Start& start : starts) {
        // One start cut short marks the whole result, even if the winner ran to its end.
        result.interrupted = result.interrupted || start.interrupted;
        if (start.objective < result.objective) {
            result.objective = start.objective;
            result.directions = std::move(start.directions);
        }
    }
    // The flip keeps each axis. It comes before partEnergies so that the energies are those of the
    // directions returned.
    toUpperHemisphere(result.directions);

    PairEngine engine(common.metric, common.threads);
    const std::vector<double> energies = partEnergies(result.directions, settings.sizes, engine);
    std::vector<std::size_t> sizes = settings.sizes;
    // The total goes last to match partEnergies, so references[k] and energies[k] speak of the
    // same set.
    sizes.push_back(total);
    const std::vector<double> references = referenceEnergies(sizes, settings.referenceStarts, common);
    for (std::size_t k = 0; k < settings.sizes.size(); ++k)
        result.parts.push_back({settings.sizes[k], energies[k], references[k]});
    result.whole = {total, energies.back(), references.back()};
    return result;
}

}  // namespace vorlanix
