#include "inspect/pointGroup.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <optional>

#include "common/runError.h"

namespace vorlanix {

namespace {

struct Vec {
    double x, y, z;
};

Vec pointAt(const UnitVectors& p, std::size_t i) { return {p.x[i], p.y[i], p.z[i]}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec cross(Vec a, Vec b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec scaled(Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec minus(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double norm(Vec a) { return std::sqrt(dot(a, a)); }
Vec unit(Vec a) { return scaled(a, 1 / norm(a)); }

Vec apply(const Matrix3& m, Vec v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

// The orthonormal frame of two independent directions: a, then the part of
// b orthogonal to a, then their cross product (negated for a mirror image).
std::array<Vec, 3> frameOf(Vec a, Vec b, bool mirrored) {
    const Vec e2 = unit(minus(b, scaled(a, dot(a, b))));
    Vec e3 = cross(a, e2);
    if (mirrored) e3 = scaled(e3, -1);
    return {a, e2, e3};
}

// The map that carries frame `from` onto frame `to`: sum of to_k from_k^T.
Matrix3 mapBetween(const std::array<Vec, 3>& from, const std::array<Vec, 3>& to) {
    Matrix3 m{};
    for (int k = 0; k < 3; ++k) {
        const double t[3] = {to[k].x, to[k].y, to[k].z}, f[3] = {from[k].x, from[k].y, from[k].z};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) m[3 * r + c] += t[r] * f[c];
    }
    return m;
}

double determinant(const Matrix3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}
double trace(const Matrix3& m) { return m[0] + m[4] + m[8]; }

// The points sorted by z, for finding the point an image lands on.
class PointLookup {
public:
    explicit PointLookup(const UnitVectors& points) : points_(points), order_(points.size()) {
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::sort(order_.begin(), order_.end(),
                  [&](std::size_t a, std::size_t b) { return points.z[a] < points.z[b]; });
        z_.reserve(order_.size());
        for (std::size_t i : order_) z_.push_back(points.z[i]);
    }

    // Calls f(j, chord) for every point j within `radius` of v.
    template <class F>
    void within(Vec v, double radius, F&& f) const {
        auto k = static_cast<std::size_t>(std::lower_bound(z_.begin(), z_.end(), v.z - radius) -
                                          z_.begin());
        for (; k < z_.size() && z_[k] <= v.z + radius; ++k) {
            const double d = norm(minus(pointAt(points_, order_[k]), v));
            if (d <= radius) f(order_[k], d);
        }
    }

    // The nearest point within `tolerance` of v, and its distance.
    std::optional<std::pair<std::size_t, double>> near(Vec v, double tolerance) const {
        std::optional<std::pair<std::size_t, double>> best;
        within(v, tolerance, [&](std::size_t j, double d) {
            if (!best || d < best->second) best = {{j, d}};
        });
        return best;
    }

private:
    const UnitVectors& points_;
    std::vector<std::size_t> order_;
    std::vector<double> z_;
};

// The largest distance from an image to its point when m carries the set
// onto itself, one to one, within the tolerance; none otherwise.
std::optional<double> mapsOntoItself(const Matrix3& m, const UnitVectors& points,
                                     const PointLookup& lookup, double tolerance,
                                     std::vector<char>& taken) {
    std::fill(taken.begin(), taken.end(), 0);
    double deviation = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto hit = lookup.near(apply(m, pointAt(points, i)), tolerance);
        if (!hit || taken[hit->first]) return std::nullopt;
        taken[hit->first] = 1;
        deviation = std::max(deviation, hit->second);
    }
    return deviation;
}

// The chords from each point to its nearest neighbours, sorted: invariant
// under every symmetry, and a k-th smallest chord moves by no more than
// twice the positions do, so that equivalent points have signatures equal
// entry by entry within twice the tolerance. Local, so that finding them
// costs about N sqrt(N), not N^2.
constexpr std::size_t kSignatureLength = 12;

class CandidateImages {
public:
    CandidateImages(const UnitVectors& points, const PointLookup& lookup, double tolerance)
        : tolerance_(tolerance), length_(std::min(kSignatureLength, points.size() - 1)),
          signatures_(points.size() * length_), order_(points.size()) {
        // A cap of radius twice the mean spacing holds a dozen points.
        const double spacing = std::sqrt(16.0 / static_cast<double>(points.size()));
        std::vector<double> chords;
        for (std::size_t i = 0; i < points.size(); ++i) {
            for (double radius = 2 * spacing;; radius *= 2) {
                chords.clear();
                lookup.within(pointAt(points, i), radius, [&](std::size_t j, double chord) {
                    if (j != i) chords.push_back(chord);
                });
                if (chords.size() >= length_ || radius > 2) break;
            }
            std::partial_sort(chords.begin(), chords.begin() + static_cast<long>(length_),
                              chords.end());
            std::copy_n(chords.begin(), length_, signatures_.begin() + static_cast<long>(i * length_));
        }
        // Sorted by the sum of the signature, which equivalent points share
        // within 2 tolerance per entry.
        std::vector<double> sum(points.size());
        for (std::size_t i = 0; i < points.size(); ++i)
            for (std::size_t k = 0; k < length_; ++k) sum[i] += signature(i)[k];
        std::iota(order_.begin(), order_.end(), std::size_t{0});
        std::sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            return sum[a] < sum[b];
        });
        for (std::size_t i : order_) sums_.push_back(sum[i]);
    }

    // How many points share i's signature sum: a bound on the points that
    // i can be carried to, found in O(log N).
    std::size_t roughCount(std::size_t i) const {
        const auto [low, high] = sumWindow(i);
        return high - low;
    }

    // The points whose signature is i's, i among them.
    std::vector<std::size_t> of(std::size_t i) const {
        std::vector<std::size_t> images;
        const auto [low, high] = sumWindow(i);
        for (std::size_t k = low; k < high; ++k) {
            const std::size_t j = order_[k];
            bool same = true;
            for (std::size_t e = 0; e < length_ && same; ++e)
                same = std::abs(signature(i)[e] - signature(j)[e]) <= 2 * tolerance_;
            if (same) images.push_back(j);
        }
        return images;
    }

private:
    const double* signature(std::size_t i) const { return signatures_.data() + i * length_; }

    std::pair<std::size_t, std::size_t> sumWindow(std::size_t i) const {
        const double window = 2 * tolerance_ * static_cast<double>(length_);
        const double own = std::accumulate(signature(i), signature(i) + length_, 0.0);
        const auto low = std::lower_bound(sums_.begin(), sums_.end(), own - window);
        const auto high = std::upper_bound(low, sums_.end(), own + window);
        return {static_cast<std::size_t>(low - sums_.begin()),
                static_cast<std::size_t>(high - sums_.begin())};
    }

    double tolerance_;
    std::size_t length_;
    std::vector<double> signatures_;  // length_ per point
    std::vector<std::size_t> order_;  // by the sum of the signature
    std::vector<double> sums_;        // in that order
};

// Two reference points whose images fix a map: the first with the fewest
// candidate images, the second, away from the first's axis, likewise (then
// the one nearest a right angle to the first).
std::pair<std::size_t, std::size_t> referencePoints(const UnitVectors& points,
                                                    const CandidateImages& candidates) {
    const std::size_t n = points.size();
    std::vector<std::size_t> count(n);
    for (std::size_t i = 0; i < n; ++i) count[i] = candidates.roughCount(i);
    const std::size_t first = static_cast<std::size_t>(
        std::min_element(count.begin(), count.end()) - count.begin());
    const Vec a = pointAt(points, first);
    std::optional<std::size_t> second;
    const auto better = [&](std::size_t j, std::size_t k) {
        const bool jAway = std::abs(dot(a, pointAt(points, j))) <= 0.9;
        const bool kAway = std::abs(dot(a, pointAt(points, k))) <= 0.9;
        if (jAway != kAway) return jAway;
        if (count[j] != count[k]) return count[j] < count[k];
        return std::abs(dot(a, pointAt(points, j))) < std::abs(dot(a, pointAt(points, k)));
    };
    for (std::size_t j = 0; j < n; ++j)
        if (j != first && (!second || better(j, *second))) second = j;
    return {first, *second};
}

// --- Naming the group --------------------------------------------------------

struct Rotation {
    int order;  // 1 for the identity
    Vec axis;   // unit; arbitrary for the identity
};

// The order and axis of a proper rotation (determinant +1).
Rotation rotationOf(const Matrix3& m) {
    const double cosine = std::clamp((trace(m) - 1) / 2, -1.0, 1.0);
    const double angle = std::acos(cosine);
    if (angle < 1e-6) return {1, {0, 0, 1}};
    int order = 1;
    for (int n = 2; n <= 1000; ++n) {
        const double turns = n * angle / (2 * std::numbers::pi);
        if (std::abs(turns - std::round(turns)) < 1e-4 * n) {
            order = n;
            break;
        }
    }
    Vec axis{m[7] - m[5], m[2] - m[6], m[3] - m[1]};
    if (norm(axis) < 1e-6) {
        // A half turn: m + I = 2 a a^T; its largest column is along a.
        const Vec columns[3] = {{m[0] + 1, m[3], m[6]}, {m[1], m[4] + 1, m[7]},
                                {m[2], m[5], m[8] + 1}};
        axis = *std::max_element(std::begin(columns), std::end(columns),
                                 [](Vec p, Vec q) { return norm(p) < norm(q); });
    }
    return {order, unit(axis)};
}

bool isInversion(const Matrix3& m) {
    for (int k = 0; k < 9; ++k)
        if (std::abs(m[k] - (k % 4 == 0 ? -1.0 : 0.0)) > 1e-6) return false;
    return true;
}

// A mirror (determinant -1, eigenvalues 1, 1, -1): its normal, or none.
std::optional<Vec> mirrorNormal(const Matrix3& m) {
    if (determinant(m) > 0 || std::abs(trace(m) - 1) > 1e-6) return std::nullopt;
    // I - m = 2 n n^T.
    const Vec columns[3] = {{1 - m[0], -m[3], -m[6]}, {-m[1], 1 - m[4], -m[7]},
                            {-m[2], -m[5], 1 - m[8]}};
    return unit(*std::max_element(std::begin(columns), std::end(columns),
                                  [](Vec p, Vec q) { return norm(p) < norm(q); }));
}

bool parallel(Vec a, Vec b) { return std::abs(std::abs(dot(a, b)) - 1) < 1e-6; }

std::string schoenfliesSymbol(const std::vector<Matrix3>& operations) {
    // Not even the identity: points closer together than the tolerance,
    // which no map can tell apart.
    if (operations.empty()) return "?";
    std::vector<Rotation> rotations;
    bool inversion = false;
    std::vector<Vec> mirrors;
    for (const Matrix3& m : operations) {
        if (determinant(m) > 0) {
            rotations.push_back(rotationOf(m));
        } else {
            inversion = inversion || isInversion(m);
            if (auto normal = mirrorNormal(m)) mirrors.push_back(*normal);
        }
    }
    // Maps found but not the identity among them: points so close together
    // that the frame through the two reference points is ill-conditioned.
    if (rotations.empty()) return "?";
    const int proper = static_cast<int>(rotations.size());
    const bool improper = operations.size() > rotations.size();
    const auto principal = *std::max_element(
        rotations.begin(), rotations.end(),
        [](const Rotation& a, const Rotation& b) { return a.order < b.order; });
    const int n = principal.order;
    const bool oneAxis = std::all_of(rotations.begin(), rotations.end(), [&](const Rotation& r) {
        return r.order == 1 || parallel(r.axis, principal.axis);
    });
    const bool horizontalMirror = std::any_of(mirrors.begin(), mirrors.end(), [&](Vec normal) {
        return parallel(normal, principal.axis);
    });
    const std::string order = std::to_string(n);

    // The rotations alone: cyclic, dihedral or one of the solids' groups.
    if (oneAxis && proper == n) {
        if (!improper) return "C" + order;
        if (n == 1) return inversion ? "Ci" : "Cs";
        if (inversion) return n % 2 == 0 ? "C" + order + "h" : "S" + std::to_string(2 * n);
        if (horizontalMirror) return "C" + order + "h";
        if (!mirrors.empty()) return "C" + order + "v";
        return "S" + std::to_string(2 * n);
    }
    if (proper == 2 * n) {
        if (!improper) return "D" + order;
        if (inversion) return "D" + order + (n % 2 == 0 ? "h" : "d");
        return "D" + order + (horizontalMirror ? "h" : "d");
    }
    if (proper == 12 && n == 3) return improper ? (inversion ? "Th" : "Td") : "T";
    if (proper == 24 && n == 4) return improper ? "Oh" : "O";
    if (proper == 60 && n == 5) return improper ? "Ih" : "I";
    // Maps that are no group: the tolerance admits some near-symmetries and
    // not others.
    return "?";
}

}  // namespace

PointGroup findPointGroup(const UnitVectors& points, double tolerance) {
    if (points.size() == 0) throw RunError("the point group of an empty point set is undefined");
    if (!(tolerance > 0 && tolerance < 0.1))
        throw RunError("the point group's tolerance must be a number above 0 and below 0.1");
    const std::size_t n = points.size();
    PointGroup group;
    if (n == 1) {
        group.symbol = "C∞v";
        return group;
    }
    if (n == 2 && norm(minus(pointAt(points, 0), scaled(pointAt(points, 1), -1))) <= tolerance) {
        group.symbol = "D∞h";
        return group;
    }

    const PointLookup lookup(points);
    const CandidateImages candidates(points, lookup, tolerance);
    const auto [first, second] = referencePoints(points, candidates);
    const Vec a = pointAt(points, first), b = pointAt(points, second);
    const double angle = dot(a, b);
    std::vector<char> taken(n);
    const std::vector<std::size_t> secondImages = candidates.of(second);
    for (std::size_t imageOfFirst : candidates.of(first)) {
        const Vec qa = pointAt(points, imageOfFirst);
        for (std::size_t imageOfSecond : secondImages) {
            const Vec qb = pointAt(points, imageOfSecond);
            if (imageOfSecond == imageOfFirst || std::abs(dot(qa, qb) - angle) > 2 * tolerance)
                continue;
            for (bool mirrored : {false, true}) {
                const Matrix3 m = mapBetween(frameOf(a, b, false), frameOf(qa, qb, mirrored));
                if (auto deviation = mapsOntoItself(m, points, lookup, tolerance, taken)) {
                    group.operations.push_back(m);
                    group.deviation = std::max(group.deviation, *deviation);
                }
            }
        }
    }
    // The identity first.
    std::stable_partition(group.operations.begin(), group.operations.end(),
                          [](const Matrix3& m) { return trace(m) > 3 - 1e-9; });
    group.symbol = schoenfliesSymbol(group.operations);
    return group;
}

}  // namespace vorlanix
