/*
 * Puts a set of axes into an order whose prefixes each have a low antipodal energy. Reference
 * energies for every prefix size are computed first; then a greedy order is grown from each of
 * several first directions, side by side, and scored against those references. The best-scoring
 * order is kept, and its prefix energies are computed afresh with the pair engine for the result.
 */
#include "directions/ordering.h"

#include <algorithm>
#include <limits>
#include <numeric>

#include "cartesian/antipodal.h"
#include "cartesian/pairEngine.h"
#include "common/runError.h"

namespace vorlanix {

namespace {

// Both pair terms of directions i and j: phi(|d_i - d_j|) + phi(|d_i + d_j|).
double axisPairEnergy(const UnitVectors& d, std::size_t i, std::size_t j, const PairMetric& metric) {
    // pairEnergy takes the squared distance. For unit vectors the two squares add up to 4:
    // perpendicular axes give 2 and 2.
    const double dx = d.x[i] - d.x[j], dy = d.y[i] - d.y[j], dz = d.z[i] - d.z[j];
    const double sx = d.x[i] + d.x[j], sy = d.y[i] + d.y[j], sz = d.z[i] + d.z[j];
    return metric.pairEnergy(dx * dx + dy * dy + dz * dz) +
           metric.pairEnergy(sx * sx + sy * sy + sz * sz);
}

struct Score {
    double worst, mean;
};

Score scoreOf(const GreedyOrder& greedy, const std::vector<double>& references,
              const PairMetric& metric) {
    Score score{0, 0};
    for (std::size_t k = 0; k < greedy.prefixPairSums.size(); ++k) {
        const std::size_t n = k + 1;
        // Each pair of axes gives four point pairs, two at each of its distances, hence the factor
        // 2; each axis adds its own two ends, at squared distance 4. For n = 3 that is 12 + 3 =
        // 15, all pairs of 6 points.
        const double energy =
            2 * greedy.prefixPairSums[k] + static_cast<double>(n) * metric.pairEnergy(4);
        const double ratio = energy / references[k];
        score.worst = std::max(score.worst, ratio);
        score.mean += ratio;
    }
    score.mean /= static_cast<double>(greedy.prefixPairSums.size());
    return score;
}

}  // namespace

double OrderResult::worstRatio() const {
    double worst = 0;
    for (const SetEnergy& prefix : prefixes) worst = std::max(worst, prefix.ratio());
    return worst;
}

// Needs first to be below the number of directions. Running sums in added mean that each step
// evaluates only pairs with the newest direction: 3 + 2 + 1 = 6 for four directions.
GreedyOrder greedyOrder(const UnitVectors& directions, const PairMetric& metric, std::size_t first) {
    const std::size_t n = directions.size();
    GreedyOrder greedy;
    std::vector<std::size_t> remaining(n);
    std::iota(remaining.begin(), remaining.end(), 0);
    // added[i]: the energy that direction i would add to the prefix so far.
    std::vector<double> added(n, 0.0);
    double pairSum = 0;
    std::size_t next = first;
    for (std::size_t step = 0; step < n; ++step) {
        greedy.order.push_back(next);
        // By now added[next] holds its terms with the whole prefix; for the first direction it is
        // 0.
        pairSum += added[next];
        greedy.prefixPairSums.push_back(pairSum);
        // Removed before the update so that a direction is not paired with itself; erase keeps the
        // rest in increasing order, which the tie rule needs.
        remaining.erase(std::find(remaining.begin(), remaining.end(), next));
        // The lowest addition next; on a tie the lowest index (remaining is
        // in increasing order).
        double lowest = std::numeric_limits<double>::infinity();
        // The front stays the choice if no sum compares below infinity, so next is still a
        // remaining index.
        std::size_t choice = remaining.empty() ? 0 : remaining.front();
        for (std::size_t i : remaining) {
            added[i] += axisPairEnergy(directions, i, next, metric);
            if (added[i] < lowest) {
                lowest = added[i];
                choice = i;
            }
        }
        next = choice;
    }
    return greedy;
}

OrderResult orderForPrefixes(const UnitVectors& directions, const OrderSettings& settings) {
    const std::size_t n = directions.size();
    if (n == 0) throw RunError("there are no directions to order");
    const DirectionSettings& common = settings.directions;
    std::vector<std::size_t> sizes(n);
    // Sizes run from 1 to n, so references[k] belongs to the prefix of k + 1 directions.
    std::iota(sizes.begin(), sizes.end(), 1);
    const std::vector<double> references = referenceEnergies(sizes, settings.referenceStarts, common);

    // A setting of 0 still tries one first direction, and 32 choices with 6 directions become 6.
    const std::size_t choices = std::clamp<std::size_t>(settings.firstChoices, 1, n);
    std::vector<GreedyOrder> orders(choices);
    std::vector<Score> scores(choices);
    // A rough cost estimate that only sets the thread count: 100 directions and 32 choices give
    // about 0.01 seconds.
    const double seconds = 3e-8 * static_cast<double>(n) * static_cast<double>(n) * choices;
    // Each task writes only the slots of its own index, so the two vectors need no lock.
    runSideBySide(choices, threadsFor(seconds, common.threads), [&](std::size_t first) {
        orders[first] = greedyOrder(directions, common.metric, first);
        scores[first] = scoreOf(orders[first], references, common.metric);
    });
    std::size_t best = 0;
    for (std::size_t k = 1; k < choices; ++k)
        if (scores[k].worst < scores[best].worst ||
            (scores[k].worst == scores[best].worst && scores[k].mean < scores[best].mean))
            best = k;

    // The reported energies from the engine, as every other energy.
    OrderResult result;
    result.order = std::move(orders[best].order);
    PairEngine engine(common.metric, common.threads);
    UnitVectors prefix;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = result.order[k];
        prefix.x.push_back(directions.x[i]);
        prefix.y.push_back(directions.y[i]);
        prefix.z.push_back(directions.z[i]);
        result.prefixes.push_back({k + 1, antipodalEnergy(prefix, engine), references[k]});
    }
    return result;
}

}  // namespace vorlanix
