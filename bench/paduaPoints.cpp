#include "bench/paduaPoints.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vorlanix::padua {

namespace {

// The interpolant at the Padua points of degree n is
//   sum over nodes x of f(x) w(x) (K(x, p) - T^_n(x_1) T^_n(p_1) / 2),
// K(x, p) = sum over j + k <= n of T^_j(x_1) T^_k(x_2) T^_j(p_1) T^_k(p_2),
// with the normalised T^_0 = 1, T^_j = sqrt(2) T_j, and the weights
// w = 1 / (n (n + 1)) times 1/2 at the square's corners, 1 on its sides
// and 2 inside.
NodeSet makeNodeSet(int n) {
    NodeSet set;
    set.degree = n;
    std::vector<int> firstIndex, secondIndex;
    for (int m = 0; m <= n; ++m)
        for (int k = 0; k <= n + 1; ++k) {
            if ((m + k) % 2 != 0) continue;
            set.node.push_back({std::cos(m * std::numbers::pi / n), std::cos(k * std::numbers::pi / (n + 1))});
            firstIndex.push_back(m), secondIndex.push_back(k);
        }
    const std::size_t count = set.count();
    set.lagrange.resize(count * count);
    const auto normalised = [](int j, double angle) {
        return j == 0 ? 1.0 : std::numbers::sqrt2 * std::cos(j * angle);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const double a = firstIndex[i] * std::numbers::pi / n, b = secondIndex[i] * std::numbers::pi / (n + 1);
        const bool side1 = firstIndex[i] == 0 || firstIndex[i] == n;
        const bool side2 = secondIndex[i] == 0 || secondIndex[i] == n + 1;
        const double weight = (side1 && side2 ? 0.5 : side1 || side2 ? 1.0 : 2.0) / (n * (n + 1.0));
        double* row = set.lagrange.data() + i * count;
        for (int j = 0; j <= n; ++j)
            for (int k = 0; k <= n - j; ++k) {
                // The moments are plain T_j T_k: the normalisation of p's
                // factors goes into the weight.
                const double scale = (j == 0 ? 1.0 : std::numbers::sqrt2) * (k == 0 ? 1.0 : std::numbers::sqrt2);
                double term = normalised(j, a) * normalised(k, b);
                if (j == n) term /= 2;
                *row++ = weight * scale * term;
            }
    }
    return set;
}

struct Table {
    std::array<NodeSet, kMostDegree + 1> sets;
    Table() {
        for (int n = 1; n <= kMostDegree; ++n) sets[n] = makeNodeSet(n);
    }
};

}  // namespace

const NodeSet& nodeSet(int degree) {
    static const Table table;
    if (degree < 1 || degree > kMostDegree) throw std::invalid_argument("Padua points: degree 1 to 20");
    return table.sets[degree];
}

void chargesFromMoments(const NodeSet& set, const double* moments, double* charges) {
    const std::size_t count = set.count();
    for (std::size_t i = 0; i < count; ++i) {
        const double* row = set.lagrange.data() + i * count;
        double sum = 0;
        for (std::size_t m = 0; m < count; ++m) sum += row[m] * moments[m];
        charges[i] = sum;
    }
}

void coefficientsFromValues(const NodeSet& set, const double* values, double* coefficients) {
    const std::size_t count = set.count();
    for (std::size_t m = 0; m < count; ++m) coefficients[m] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double* row = set.lagrange.data() + i * count;
        const double value = values[i];
        for (std::size_t m = 0; m < count; ++m) coefficients[m] += row[m] * value;
    }
}

}  // namespace vorlanix::padua
