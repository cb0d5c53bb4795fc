#include "search/defectMoves.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cartesian/defectMap.h"
#include "cartesian/delaunay.h"
#include "cartesian/vec3.h"

namespace vorlanix {

namespace {

// The prior share of the moves aimed at defects, split evenly among them;
// the rest goes to displacements and re-placements as the mix splits them.
constexpr double kAimedShare = 0.3;

// A cap turns by an angle between pi/10 and pi/5 either way (a fifth of a
// turn maps the ring of a five onto itself), taken as t = tan(angle / 2),
// from which the rotation follows by arithmetic alone.
constexpr double kLeastHalfTangent = 0.15838444032453627;  // tan(pi / 20)
constexpr double kMostHalfTangent = 0.32491969623290633;   // tan(pi / 10)

Vec3 onSphere(const Vec3& p) { return normalised(p); }

void put(UnitVectors& u, int k, const Vec3& p) {
    u.x[k] = p.x;
    u.y[k] = p.y;
    u.z[k] = p.z;
}

// Two unit vectors spanning the tangent plane at c.
std::pair<Vec3, Vec3> tangentBasis(const Vec3& c) {
    const Vec3 axis = std::abs(c.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 e1 = normalised(cross(c, axis));
    return {e1, cross(c, e1)};
}

std::vector<int> withNeighbours(const std::vector<int>& points, const SphericalDelaunay& d) {
    std::vector<int> all = points;
    for (int p : points) all.insert(all.end(), d.neighbours[p].begin(), d.neighbours[p].end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

// The points of a scar (a lone defect with its ring) put anew, uniformly
// in the cap that held them: the scar's length and shape start afresh
// where it lay.
bool replaceScar(UnitVectors& u, const SphericalDelaunay& d, double spacing, SearchRandom& random) {
    const std::vector<DefectGroup> groups = defectGroups(d);
    std::vector<const DefectGroup*> scars, all;
    for (const DefectGroup& g : groups) {
        all.push_back(&g);
        if (g.points.size() >= 2) scars.push_back(&g);
    }
    const std::vector<const DefectGroup*>& pool = scars.empty() ? all : scars;
    if (pool.empty()) return false;
    const DefectGroup& group = *pool[random.below(pool.size())];
    const std::vector<int> moved =
        group.points.size() == 1 ? withNeighbours(group.points, d) : group.points;

    Vec3 sum;
    for (int p : moved) sum = sum + pointOf(u, static_cast<std::size_t>(p));
    const Vec3 centre = onSphere(sum);
    double radius = 0;
    for (int p : moved) radius = std::max(radius, norm(pointOf(u, static_cast<std::size_t>(p)) - centre));
    radius += 0.5 * spacing;
    const auto [e1, e2] = tangentBasis(centre);
    for (int p : moved) {
        double a, b;
        do {
            a = random.uniformSigned();
            b = random.uniformSigned();
        } while (a * a + b * b >= 1);
        put(u, p, onSphere(centre + (radius * a) * e1 + (radius * b) * e2));
    }
    return true;
}

// A dislocation glides across its 5-7 bond: the pair and their rings
// shifted half a spacing that way or the other, so that the relaxation
// settles it a spacing further on or back where it was.
bool glide(UnitVectors& u, const SphericalDelaunay& d, double spacing, SearchRandom& random) {
    std::vector<std::pair<int, int>> pairs;
    for (int v = 0; v < static_cast<int>(d.neighbours.size()); ++v)
        if (d.neighbourCount(v) == 5)
            for (int w : d.neighbours[v])
                if (d.neighbourCount(w) == 7) pairs.push_back({v, w});
    if (pairs.empty()) return false;
    const auto [five, seven] = pairs[random.below(pairs.size())];
    const Vec3 p5 = pointOf(u, static_cast<std::size_t>(five));
    const Vec3 p7 = pointOf(u, static_cast<std::size_t>(seven));
    const Vec3 across = normalised(cross(onSphere(p5 + p7), p7 - p5));
    const double shift = (random.uniform() < 0.5 ? -0.5 : 0.5) * spacing;
    for (int p : withNeighbours({five, seven}, d))
        put(u, p, onSphere(pointOf(u, static_cast<std::size_t>(p)) + shift * across));
    return true;
}

// The points within one and a half to two and a half spacings of a five
// turned about it (Rodrigues' rotation with cos and sin from the half
// angle's tangent).
bool rotateCap(UnitVectors& u, const SphericalDelaunay& d, double spacing, SearchRandom& random) {
    std::vector<int> fives;
    for (int v = 0; v < static_cast<int>(d.neighbours.size()); ++v)
        if (d.neighbourCount(v) == 5) fives.push_back(v);
    if (fives.empty()) return false;
    const int five = fives[random.below(fives.size())];
    const Vec3 axis = pointOf(u, static_cast<std::size_t>(five));
    const double reach = (1.5 + random.uniform()) * spacing;
    const double t = (kLeastHalfTangent + (kMostHalfTangent - kLeastHalfTangent) * random.uniform()) *
                     (random.uniform() < 0.5 ? -1 : 1);
    const double cosine = (1 - t * t) / (1 + t * t), sine = 2 * t / (1 + t * t);
    for (std::size_t i = 0; i < u.size(); ++i) {
        const Vec3 p = pointOf(u, i);
        if (static_cast<int>(i) == five || !(norm(p - axis) < reach)) continue;
        const Vec3 turned = cosine * p + sine * cross(axis, p) + ((1 - cosine) * dot(axis, p)) * axis;
        put(u, static_cast<int>(i), onSphere(turned));
    }
    return true;
}

}  // namespace

bool usesDefectMoves(std::size_t points, bool antipodal) {
    return !antipodal && points >= kDefectMovesFrom;
}

MoveKind chooseMove(const MoveMix& mix, bool defectMoves, const MoveTallies& tallies,
                    SearchRandom& random) {
    const double u = random.uniform();
    if (!defectMoves) return u < mix.replaceProbability ? MoveKind::Replace : MoveKind::Displace;
    const std::array<double, kMoveKinds> prior = {
        (1 - kAimedShare) * (1 - mix.replaceProbability), (1 - kAimedShare) * mix.replaceProbability,
        kAimedShare / 3, kAimedShare / 3, kAimedShare / 3};
    std::array<double, kMoveKinds> weight{};
    double total = 0;
    for (std::size_t k = 0; k < kMoveKinds; ++k) {
        const double rate = (1.0 + static_cast<double>(tallies[k].lower)) /
                            (2.0 + static_cast<double>(tallies[k].tries));
        weight[k] = prior[k] * rate;
        total += weight[k];
    }
    double below = u * total;
    for (std::size_t k = 0; k + 1 < kMoveKinds; ++k) {
        if (below < weight[k]) return static_cast<MoveKind>(k);
        below -= weight[k];
    }
    return static_cast<MoveKind>(kMoveKinds - 1);
}

MoveKind moveDefects(UnitVectors& points, MoveKind move, double step, SearchRandom& random) {
    const DelaunayOutcome outcome = sphericalDelaunay(points);
    if (outcome.tessellation) {
        const SphericalDelaunay& d = *outcome.tessellation;
        const double spacing = neighbourDistance(points.size());
        if (move == MoveKind::ReplaceScar && replaceScar(points, d, spacing, random)) return move;
        if (move == MoveKind::Glide && glide(points, d, spacing, random)) return move;
        if (rotateCap(points, d, spacing, random)) return MoveKind::RotateCap;
    }
    displaceAll(points, step, random);
    return MoveKind::Displace;
}

}  // namespace vorlanix
