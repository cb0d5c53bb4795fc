/*
 * Feeds findPointGroup with point sets whose symmetry is known beforehand and compares the symbol
 * it names, the deviation it reports or the number of operations it finds. The sets are either
 * coordinates of known solids or orbits that matrices generate from seed points. Both kinds are
 * tried as built and again turned by kTilt, so that an answer resting on the coordinate axes would
 * show. The last test moves a point against the tolerance and covers input that has to throw.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "inspect/pointGroup.h"
#include "cartesian/vec3.h"
#include "common/runError.h"

using namespace vorlanix;

namespace {

// Scales each vector to length 1 on its own, so the solids below can be written in their handiest
// coordinates: (1, 1, 1) becomes about (0.577, 0.577, 0.577).
UnitVectors unitVectorsOf(const std::vector<Vec3>& list) {
    UnitVectors points(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Vec3 u = normalised(list[k]);
        points.x[k] = u.x, points.y[k] = u.y, points.z[k] = u.z;
    }
    return points;
}

Vec3 times(const Matrix3& m, Vec3 v) {
    return {m[0] * v.x + m[1] * v.y + m[2] * v.z, m[3] * v.x + m[4] * v.y + m[5] * v.z,
            m[6] * v.x + m[7] * v.y + m[8] * v.z};
}

// Applying the result equals applying b first and a second. The zeroed start matters because the
// inner loop adds into m.
Matrix3 product(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return m;
}

// The rotation by `angle` about `axis` (Rodrigues).
Matrix3 rotation(Vec3 axis, double angle) {
    // The formula holds for a unit axis only, and callers pass others, such as (0, 1, kGolden).
    // With axis z and a quarter turn, c = 0, s = 1 and t = 1, so x goes to y.
    const Vec3 a = normalised(axis);
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {t * a.x * a.x + c,       t * a.x * a.y - s * a.z, t * a.x * a.z + s * a.y,
            t * a.x * a.y + s * a.z, t * a.y * a.y + c,       t * a.y * a.z - s * a.x,
            t * a.x * a.z - s * a.y, t * a.y * a.z + s * a.x, t * a.z * a.z + c};
}
Matrix3 turn(int order) { return rotation({0, 0, 1}, 2 * std::numbers::pi / order); }
// Its axis is at right angles to that of turn(n), so adding it to a cyclic group gives the
// dihedral one of twice the order: C5 with 5 maps becomes D5 with 10.
const Matrix3 kHalfTurnX = {1, 0, 0, 0, -1, 0, 0, 0, -1};
const Matrix3 kInversion = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
const Matrix3 kMirrorZ = {1, 0, 0, 0, 1, 0, 0, 0, -1};   // the horizontal plane
const Matrix3 kMirrorY = {1, 0, 0, 0, -1, 0, 0, 0, 1};   // a vertical plane
const Matrix3 kMirrorXY = {0, 1, 0, 1, 0, 0, 0, 0, 1};   // x <-> y, diagonal
// Carries the z axis to x and then to y, which is why one turn(2) or turn(4) about z is enough for
// the cubic groups.
const Matrix3 kThirdTurn111 = {0, 0, 1, 1, 0, 0, 0, 1, 0};  // x -> y -> z -> x
// Turns first, then mirrors. Applied twice, rotoreflection(4) is a plain half turn; applied three
// times, rotoreflection(6) is the inversion.
Matrix3 rotoreflection(int order) { return product(kMirrorZ, turn(order)); }

// The orbit of a few points in general position under the group the
// generators make: a point set whose symmetry is that group exactly.
std::vector<Vec3> orbit(const std::vector<Matrix3>& generators) {
    // Several seeds keep the set from having more symmetry than the generators give: one seed
    // alone with no generators would be a single point, which is C∞v and not C1.
    const std::vector<Vec3> seeds = {normalised({0.3, 0.5, 0.81}), normalised({-0.7, 0.2, 0.4}),
                                     normalised({0.1, -0.9, 0.35})};
    std::vector<Vec3> points;
    // Images come back with rounding errors, so an exact comparison could take a returning point
    // for a new one and the search might not end.
    const auto known = [&](Vec3 v) {
        for (const Vec3& p : points)
            if (norm(p - v) < 1e-9) return true;
        return false;
    };
    // Applies every generator to every new point until nothing new appears. Inverses need not be
    // listed, since in a finite group they are powers of the generators; generators of an infinite
    // group would keep the loop running. Under turn(5) each seed gives 5 points, 15 in all.
    for (const Vec3& seed : seeds) {
        std::vector<Vec3> fresh = {seed};
        points.push_back(seed);
        while (!fresh.empty()) {
            const Vec3 v = fresh.back();
            fresh.pop_back();
            for (const Matrix3& g : generators) {
                const Vec3 image = times(g, v);
                if (known(image)) continue;
                points.push_back(image);
                fresh.push_back(image);
            }
        }
    }
    return points;
}

std::vector<Vec3> turned(std::vector<Vec3> points, const Matrix3& m) {
    for (Vec3& p : points) p = times(m, p);
    return points;
}

const double kGolden = (1 + std::sqrt(5.0)) / 2;

// The cyclic permutations of (0, ±1, ±kGolden): 4 sign choices times 3 give 12 vertices, with edge
// 2.
std::vector<Vec3> icosahedron() {
    std::vector<Vec3> v;
    for (double a : {-1.0, 1.0})
        for (double b : {-kGolden, kGolden}) v.insert(v.end(), {{0, a, b}, {a, b, 0}, {b, 0, a}});
    return v;
}

std::vector<Vec3> dodecahedron() {
    std::vector<Vec3> v;
    for (double a : {-1.0, 1.0})
        for (double b : {-1.0, 1.0}) {
            for (double c : {-1.0, 1.0}) v.push_back({a, b, c});
            v.insert(v.end(), {{0, a / kGolden, b * kGolden},
                               {a / kGolden, b * kGolden, 0},
                               {b * kGolden, 0, a / kGolden}});
        }
    return v;
}

// The snub cube: the even permutations of (+-1, +-1/t, +-t) with an even
// number of plus signs and the odd ones with an odd number, t the
// tribonacci constant. Chiral: O, without mirrors.
std::vector<Vec3> snubCube() {
    const double t = (1 + std::cbrt(19 + 3 * std::sqrt(33.0)) + std::cbrt(19 - 3 * std::sqrt(33.0))) / 3;
    const double c[3] = {1, 1 / t, t};
    const int even[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    const int odd[3][3] = {{1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
    std::vector<Vec3> v;
    // Each bit of signs makes one coordinate negative. For signs = 1 two pluses remain, so the
    // even rows apply and the first vertex is (-1, 1/t, t); 8 sign patterns times 3 rows give 24
    // vertices.
    for (int signs = 0; signs < 8; ++signs) {
        const double s[3] = {signs & 1 ? -1.0 : 1.0, signs & 2 ? -1.0 : 1.0, signs & 4 ? -1.0 : 1.0};
        const int plus = (s[0] > 0) + (s[1] > 0) + (s[2] > 0);
        for (const auto& p : plus % 2 == 0 ? even : odd)
            v.push_back({s[0] * c[p[0]], s[1] * c[p[1]], s[2] * c[p[2]]});
    }
    return v;
}

// A rotation that puts no symmetry element on a coordinate axis.
const Matrix3 kTilt = rotation({0.2, -0.7, 0.5}, 0.9);

}  // namespace

TEST(PointGroup, ClosedForms) {
    const double s = 1 / std::sqrt(2.0);
    const struct {
        const char* name;
        std::vector<Vec3> points;
        const char* group;
    } cases[] = {
        {"tetrahedron", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, "Td"},
        {"octahedron", {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}}, "Oh"},
        {"cube",
         {{1, 1, 1}, {1, 1, -1}, {1, -1, 1}, {1, -1, -1},
          {-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}},
         "Oh"},
        {"icosahedron", icosahedron(), "Ih"},
        {"dodecahedron", dodecahedron(), "Ih"},
        {"triangular bipyramid",
         {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-0.5, std::sqrt(0.75), 0}, {-0.5, -std::sqrt(0.75), 0}},
         "D3h"},
        {"square antiprism",
         {{1, 0, 0.5}, {0, 1, 0.5}, {-1, 0, 0.5}, {0, -1, 0.5},
          {s, s, -0.5}, {-s, s, -0.5}, {-s, -s, -0.5}, {s, -s, -0.5}},
         "D4d"},
        {"snub cube", snubCube(), "O"},
        {"two antipodal points", {{0, 0, 1}, {0, 0, -1}}, "D∞h"},
        {"two points", {{0, 0, 1}, {1, 0, 0}}, "C2v"},
        {"one point", {{0, 1, 0}}, "C∞v"},
        {"an equilateral triangle", {{1, 0, 0}, {-0.5, std::sqrt(0.75), 0}, {-0.5, -std::sqrt(0.75), 0}}, "D3h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<Vec3>& points : {c.points, turned(c.points, kTilt)}) {
            const PointGroup group = findPointGroup(unitVectorsOf(points));
            EXPECT_EQ(group.symbol, c.group);
            EXPECT_LT(group.deviation, 1e-12);
        }
    }
}

// Every family of the classification, as the orbit of points in general
// position under generators of the group, also turned off the axes; the
// count of maps found is the group's order.
TEST(PointGroup, EveryFamilyFromItsGenerators) {
    // The axis runs through a vertex of icosahedron() above, a solid that kThirdTurn111 also maps
    // to itself. Axes that do not fit together like this could generate an infinite group, and
    // orbit() would not end.
    const Matrix3 fifthTurnAtAVertex = rotation({0, 1, kGolden}, 2 * std::numbers::pi / 5);
    const struct {
        std::vector<Matrix3> generators;
        const char* group;
        std::size_t order;
    } cases[] = {
        {{}, "C1", 1},
        {{kMirrorY}, "Cs", 2},
        {{kInversion}, "Ci", 2},
        {{turn(5)}, "C5", 5},
        {{turn(3), kMirrorY}, "C3v", 6},
        {{turn(4), kMirrorZ}, "C4h", 8},
        {{turn(3), kMirrorZ}, "C3h", 6},
        {{rotoreflection(4)}, "S4", 4},
        {{rotoreflection(6)}, "S6", 6},
        {{turn(2), kHalfTurnX}, "D2", 4},
        {{turn(5), kHalfTurnX}, "D5", 10},
        {{turn(2), kHalfTurnX, kMirrorZ}, "D2h", 8},
        {{turn(3), kHalfTurnX, kMirrorZ}, "D3h", 12},
        {{rotoreflection(4), kHalfTurnX}, "D2d", 8},
        {{turn(3), kHalfTurnX, kInversion}, "D3d", 12},
        {{turn(2), kThirdTurn111}, "T", 12},
        {{turn(2), kThirdTurn111, kMirrorXY}, "Td", 24},
        {{turn(2), kThirdTurn111, kInversion}, "Th", 24},
        {{turn(4), kThirdTurn111}, "O", 24},
        {{turn(4), kThirdTurn111, kInversion}, "Oh", 48},
        {{kThirdTurn111, fifthTurnAtAVertex}, "I", 60},
        {{kThirdTurn111, fifthTurnAtAVertex, kInversion}, "Ih", 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        const std::vector<Vec3> points = orbit(c.generators);
        for (const std::vector<Vec3>& set : {points, turned(points, kTilt)}) {
            const PointGroup group = findPointGroup(unitVectorsOf(set));
            EXPECT_EQ(group.symbol, c.group);
            EXPECT_EQ(group.operations.size(), c.order);
        }
    }
}

// The tolerance is on positions: a symmetric set moved by less keeps its
// group, moved by more loses it.
TEST(PointGroup, ToleranceIsADistance) {
    std::vector<Vec3> octahedron = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0},
                                    {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    octahedron[4] = normalised({2e-4, 0, 1});  // one point off by 2e-4
    EXPECT_EQ(findPointGroup(unitVectorsOf(octahedron)).symbol, "Oh");
    // At the tighter tolerance only the mirror through the moved point, y to -y, is left besides
    // the identity.
    EXPECT_EQ(findPointGroup(unitVectorsOf(octahedron), 1e-5).symbol, "Cs");
    // Three points within the tolerance of the pole (a float32 file a fuzzer
    // made): only improper maps are found, and no group is named.
    const std::vector<Vec3> crowdedPole = {
        {1.3563156426940112e-19, 1.3563156426940112e-19, 7.1835593597896335e+22},
        {1.3563156426940112e-19, 1.0842063083885672e-19, 2.581268532253489e-15},
        {1.3563156426940112e-19, 2.0847639773327095e-19, 1.0},
        {1.3563156426940112e-19, 1.130989672114717e-38, -0.800000011920929}};
    // Normalised, the first three rows crowd at the north pole, the second about 6.7e-5 away from
    // it, and the last lands at the south pole.
    EXPECT_EQ(findPointGroup(unitVectorsOf(crowdedPole)).symbol, "?");
    EXPECT_THROW(findPointGroup(UnitVectors()), RunError);
    EXPECT_THROW(findPointGroup(unitVectorsOf(octahedron), 0), RunError);
    EXPECT_THROW(findPointGroup(unitVectorsOf(octahedron), std::nan("")), RunError);
}
