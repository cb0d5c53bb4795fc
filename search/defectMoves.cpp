#include "search/defectMoves.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "cartesian/defectMap.h"
#include "cartesian/delaunay.h"
#include "cartesian/vec3.h"

namespace vorlanix {

namespace {

// The prior share of the first three moves aimed at defects, split evenly
// among them; the rest goes to displacements and re-placements as the mix
// splits them. A carried patch, the fourth, has the weight of each of the
// three (the weights are normalised), so that a search without it makes the
// others as it did.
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

// The rotation about a unit axis with the given cosine and sine (Rodrigues).
struct Turn {
    Vec3 axis;
    double cosine, sine;
    Vec3 operator()(const Vec3& p) const {
        return cosine * p + sine * cross(axis, p) + ((1 - cosine) * dot(axis, p)) * axis;
    }
};

// The turn about the axis normal to both that takes unit vector a to b.
Turn turnTaking(const Vec3& a, const Vec3& b) {
    const Vec3 normal = cross(a, b);
    const double sine = norm(normal);
    if (sine > 1e-12) return {(1 / sine) * normal, dot(a, b), sine};
    // Parallel or opposite: for opposite ends, half a turn about any axis normal to a.
    return {tangentBasis(a).first, dot(a, b) < 0 ? -1.0 : 1.0, 0.0};
}

Vec3 groupCentre(const UnitVectors& u, const DefectGroup& group) {
    Vec3 sum;
    for (int p : group.points) sum = sum + pointOf(u, static_cast<std::size_t>(p));
    return onSphere(sum);
}

// The `count` points nearest to `centre`, nearest first (ties to the lower index).
std::vector<int> nearestPoints(const UnitVectors& u, const Vec3& centre, std::size_t count) {
    std::vector<std::pair<double, int>> byDistance(u.size());
    for (std::size_t i = 0; i < u.size(); ++i)
        byDistance[i] = {norm(pointOf(u, i) - centre), static_cast<int>(i)};
    std::partial_sort(byDistance.begin(), byDistance.begin() + static_cast<std::ptrdiff_t>(count),
                      byDistance.end());
    std::vector<int> nearest(count);
    for (std::size_t k = 0; k < count; ++k) nearest[k] = byDistance[k].second;
    return nearest;
}

std::size_t pointsWithin(const UnitVectors& u, const Vec3& centre, double reach) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < u.size(); ++i) count += norm(pointOf(u, i) - centre) < reach;
    return count;
}

// The points of patch `from` carried onto the place of patch `to`: turned so
// that the one centre lies on the other, then spun about it into the
// orientation in which they lie closest to the points they replace (the
// sum over them of the squared chord to the nearest replaced point), among
// the spins that put the moved patch's second point in line with one of
// the replaced patch's.
std::vector<Vec3> carried(const UnitVectors& u, const std::vector<int>& from, const Vec3& fromCentre,
                          const std::vector<int>& to, const Vec3& toCentre) {
    const Turn onto = turnTaking(fromCentre, toCentre);
    std::vector<Vec3> moved, replaced;
    for (int p : from) moved.push_back(onto(pointOf(u, static_cast<std::size_t>(p))));
    for (int p : to) replaced.push_back(pointOf(u, static_cast<std::size_t>(p)));
    auto tangent = [&](const Vec3& p) { return p - dot(p, toCentre) * toCentre; };
    auto misfit = [&](const std::vector<Vec3>& points) {
        double sum = 0;
        for (const Vec3& p : points) {
            double nearest = 4;
            for (const Vec3& q : replaced) nearest = std::min(nearest, dot(p - q, p - q));
            sum += nearest;
        }
        return sum;
    };
    std::vector<Vec3> best = moved;
    double bestMisfit = misfit(moved);
    const Vec3 lead = tangent(moved[1]);
    for (std::size_t k = 1; k < replaced.size(); ++k) {
        const Vec3 target = tangent(replaced[k]);
        const double lengths = norm(lead) * norm(target);
        if (!(lengths > 0)) continue;
        const Turn spin{toCentre, dot(lead, target) / lengths, dot(toCentre, cross(lead, target)) / lengths};
        std::vector<Vec3> spun;
        for (const Vec3& p : moved) spun.push_back(onSphere(spin(p)));
        const double m = misfit(spun);
        if (m < bestMisfit) {
            bestMisfit = m;
            best = std::move(spun);
        }
    }
    return best;
}

// The patch of a defect group, the points within 1.5 to 2.5 spacings of its
// centre, carried elsewhere, which the relaxation of a hop does not do:
// minima of one funnel differ from the lowest in which of their twelve
// sites hold a scar and which a lone five (a dislocation more or fewer, or
// at another site), or in where some fives sit, a spacing apart. One of
// three, at random:
// - two groups of the same charge and unlike make (a scar and a lone five)
//   exchange their patches;
// - one takes a copy of the other's patch, which stays as it was (a scar
//   made a lone five, or a lone five a scar);
// - one group's patch is moved a spacing, its centre onto a neighbour of
//   the group's first point.
// The patches exchanged or copied lie apart; every carried point goes to a
// point of the patch it replaces, so that the count stays.
bool carryDefectPatch(UnitVectors& u, const SphericalDelaunay& d, double spacing,
                      SearchRandom& random) {
    const std::vector<DefectGroup> groups = defectGroups(d);
    if (groups.empty()) return false;
    const double reach = (1.5 + random.uniform()) * spacing;
    const std::uint64_t kind = random.below(3);
    std::vector<Vec3> centres;
    for (const DefectGroup& g : groups) centres.push_back(groupCentre(u, g));

    auto patch = [&](const Vec3& centre, std::size_t count) { return nearestPoints(u, centre, count); };
    if (kind == 2) {
        const std::size_t g = random.below(groups.size());
        const int first = groups[g].points.front();
        const std::vector<int>& ring = d.neighbours[first];
        const Vec3 target = pointOf(u, static_cast<std::size_t>(ring[random.below(ring.size())])) +
                            (centres[g] - pointOf(u, static_cast<std::size_t>(first)));
        const Vec3 to = onSphere(target);
        const std::size_t count = pointsWithin(u, centres[g], reach);
        if (count < 2) return false;
        const std::vector<int> from = patch(centres[g], count), onto = patch(to, count);
        const std::vector<Vec3> moved = carried(u, from, centres[g], onto, to);
        for (std::size_t k = 0; k < count; ++k) put(u, onto[k], moved[k]);
        return true;
    }

    auto make = [&](const DefectGroup& g) {
        std::vector<int> counts;
        for (int p : g.points) counts.push_back(d.neighbourCount(p));
        std::sort(counts.begin(), counts.end());
        return counts;
    };
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t i = 0; i < groups.size(); ++i)
        for (std::size_t j = 0; j < groups.size(); ++j)
            if (i != j && groups[i].charge == groups[j].charge && make(groups[i]) != make(groups[j]) &&
                norm(centres[i] - centres[j]) > 2 * reach)
                pairs.push_back({i, j});
    if (pairs.empty()) return false;
    // Group j's patch goes to group i's place; in a swap i's to j's too.
    const auto [i, j] = pairs[random.below(pairs.size())];
    const std::size_t count =
        std::min(pointsWithin(u, centres[i], reach), pointsWithin(u, centres[j], reach));
    if (count < 2) return false;
    const std::vector<int> atI = patch(centres[i], count), atJ = patch(centres[j], count);
    const std::vector<Vec3> toI = carried(u, atJ, centres[j], atI, centres[i]);
    const std::vector<Vec3> toJ = carried(u, atI, centres[i], atJ, centres[j]);
    for (std::size_t k = 0; k < count; ++k) {
        put(u, atI[k], toI[k]);
        if (kind == 0) put(u, atJ[k], toJ[k]);
    }
    return true;
}

}  // namespace

bool usesDefectMoves(std::size_t points, bool antipodal) {
    return !antipodal && points >= kDefectMovesFrom;
}

bool usesCarriedPatches(std::size_t points, const MoveMix& mix) {
    return mix.carryPatches && points >= kCarriedPatchesFrom;
}

MoveKind chooseMove(const MoveMix& mix, bool defectMoves, const MoveTallies& tallies,
                    SearchRandom& random) {
    const double u = random.uniform();
    if (!defectMoves) return u < mix.replaceProbability ? MoveKind::Replace : MoveKind::Displace;
    const std::size_t kinds = mix.carryPatches ? kMoveKinds : kMoveKinds - 1;
    const std::array<double, kMoveKinds> prior = {
        (1 - kAimedShare) * (1 - mix.replaceProbability), (1 - kAimedShare) * mix.replaceProbability,
        kAimedShare / 3, kAimedShare / 3, kAimedShare / 3, kAimedShare / 3};
    std::array<double, kMoveKinds> weight{};
    double total = 0;
    for (std::size_t k = 0; k < kinds; ++k) {
        const double rate = (1.0 + static_cast<double>(tallies[k].lower)) /
                            (2.0 + static_cast<double>(tallies[k].tries));
        weight[k] = prior[k] * rate;
        total += weight[k];
    }
    double below = u * total;
    for (std::size_t k = 0; k + 1 < kinds; ++k) {
        if (below < weight[k]) return static_cast<MoveKind>(k);
        below -= weight[k];
    }
    return static_cast<MoveKind>(kinds - 1);
}

MoveKind moveDefects(UnitVectors& points, MoveKind move, double step, SearchRandom& random) {
    const DelaunayOutcome outcome = sphericalDelaunay(points);
    if (outcome.tessellation) {
        const SphericalDelaunay& d = *outcome.tessellation;
        const double spacing = neighbourDistance(points.size());
        if (move == MoveKind::ReplaceScar && replaceScar(points, d, spacing, random)) return move;
        if (move == MoveKind::Glide && glide(points, d, spacing, random)) return move;
        if (move == MoveKind::CarryPatch && carryDefectPatch(points, d, spacing, random)) return move;
        if (rotateCap(points, d, spacing, random)) return MoveKind::RotateCap;
    }
    displaceAll(points, step, random);
    return MoveKind::Displace;
}

}  // namespace vorlanix
