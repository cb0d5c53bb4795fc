#pragma once

// Interpolation of total degree n on the square [-1, 1]^2 at the Padua
// points (Bos, Caliari, De Marchi, Vianello & Xu 2006; Caliari, De Marchi &
// Vianello 2008): (n + 1)(n + 2) / 2 nodes, the fewest that a polynomial of
// total degree n needs, unisolvent, with a Lebesgue constant that grows
// like log^2 n, as a tensor grid of Chebyshev points does with (n + 1)^2.
//
// The interpolant is a sum of products of Chebyshev polynomials
// T_j(u) T_k(v), j + k <= n (its moments, in the order j = 0 ... n, and
// within each j, k = 0 ... n - j). A node's Lagrange polynomial is a fixed
// combination of them, so a charge spread on the nodes is the product of
// one table with the charge's moments, and the interpolant of values at the
// nodes is the product of its transpose with the values: O(n^2) a point and
// O(n^4) a node set.

#include <array>
#include <cstddef>
#include <vector>

namespace vorlanix::padua {

inline constexpr int kMostDegree = 20;

constexpr std::size_t countFor(int degree) {
    return static_cast<std::size_t>(degree + 1) * static_cast<std::size_t>(degree + 2) / 2;
}

struct NodeSet {
    int degree = 0;
    // The nodes on [-1, 1]^2: (cos(m pi / n), cos(k pi / (n + 1))) for
    // m = 0 ... n, k = 0 ... n + 1 with m + k even.
    std::vector<std::array<double, 2>> node;
    // lagrange[i * count() + m]: the weight of moment m in node i's Lagrange
    // polynomial.
    std::vector<double> lagrange;
    std::size_t count() const { return node.size(); }
};

// The node set of a degree from 1 to kMostDegree, made once.
const NodeSet& nodeSet(int degree);

// T_0(u) ... T_degree(u).
inline void chebyshevValues(int degree, double u, double* values) {
    values[0] = 1;
    if (degree == 0) return;
    values[1] = u;
    for (int j = 2; j <= degree; ++j) values[j] = 2 * u * values[j - 1] - values[j - 2];
}

// A charge q at the point whose Chebyshev values are tu and tv, added to
// the moments.
inline void addMoments(int degree, const double* tu, const double* tv, double q, double* moments) {
    for (int j = 0; j <= degree; ++j) {
        const double qj = q * tu[j];
        for (int k = 0; k <= degree - j; ++k) *moments++ += qj * tv[k];
    }
}

// Moments' charges on the nodes: charges[i] = sum over m of
// lagrange[i][m] moments[m].
void chargesFromMoments(const NodeSet& set, const double* moments, double* charges);
// The interpolant's coefficients of values at the nodes: coefficients[m] =
// sum over i of lagrange[i][m] values[i], the nodes in order.
void coefficientsFromValues(const NodeSet& set, const double* values, double* coefficients);

}  // namespace vorlanix::padua
