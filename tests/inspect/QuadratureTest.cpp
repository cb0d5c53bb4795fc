// Quadrature on the sphere: the real harmonics against closed forms and the
// addition theorem, and the design strengths of the Platonic solids.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "inspect/inspection.h"
#include "inspect/quadrature.h"
#include "common/runError.h"
#include "tests/support/programRun.h"
#include "threads/threadRule.h"

using namespace vorlanix;

namespace {

UnitVectors vectorsOf(const std::vector<std::array<double, 3>>& rows) {
    UnitVectors u(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        u.x[i] = rows[i][0];
        u.y[i] = rows[i][1];
        u.z[i] = rows[i][2];
    }
    normalise(u);
    return u;
}

UnitVectors tetrahedron() { return vectorsOf({{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}); }
UnitVectors octahedron() {
    return vectorsOf({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}});
}
UnitVectors cube() {
    std::vector<std::array<double, 3>> rows;
    for (double x : {-1, 1})
        for (double y : {-1, 1})
            for (double z : {-1, 1}) rows.push_back({x, y, z});
    return vectorsOf(rows);
}
UnitVectors icosahedron() {
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<std::array<double, 3>> rows;
    for (double a : {-1.0, 1.0})
        for (double b : {-g, g}) {
            rows.push_back({0, a, b});
            rows.push_back({a, b, 0});
            rows.push_back({b, 0, a});
        }
    return vectorsOf(rows);
}
// Eight cube corners and the 12 cyclic permutations of (0, ±h, ±g); before scaling all 20 lie at
// distance √3 from the centre, since h² + g² = 3.
UnitVectors dodecahedron() {
    const double g = (1 + std::sqrt(5.0)) / 2, h = 1 / g;
    std::vector<std::array<double, 3>> rows;
    for (double x : {-1, 1})
        for (double y : {-1, 1})
            for (double z : {-1, 1}) rows.push_back({x, y, z});
    for (double a : {-h, h})
        for (double b : {-g, g}) {
            rows.push_back({0, a, b});
            rows.push_back({a, b, 0});
            rows.push_back({b, 0, a});
        }
    return vectorsOf(rows);
}

std::vector<double> equalWeights(std::size_t n) { return std::vector<double>(n, 1.0); }

// The Legendre polynomial P_l(t) by its own recurrence.
double legendre(int l, double t) {
    // Entering step k, previous holds P_(k-2) and current P_(k-1), so degree 1 returns t without a
    // step. For l = 2 and t = 0.8 the one step gives (3 * 0.64 - 1) / 2 = 0.46.
    double previous = 1, current = t;
    if (l == 0) return 1;
    for (int k = 2; k <= l; ++k) {
        const double next = ((2 * k - 1) * t * current - (k - 1) * previous) / k;
        previous = current;
        current = next;
    }
    return current;
}

}  // namespace

TEST(Harmonics, LowDegreesAreTheirClosedForms) {
    // Already of length 1, and with three different non-zero coordinates, so that a swapped pair
    // or a lost sign changes the values.
    const double x = 0.36, y = -0.48, z = 0.8;
    const std::vector<double> y2 = realHarmonics(x, y, z, 2);
    const double pi = std::numbers::pi;
    // Degree l fills the entries l² to l² + 2l with m rising from -l to l, so Y_lm sits at l² + l
    // + m; (2, 0) is entry 6.
    const double expected[] = {
        0.5 / std::sqrt(pi),
        std::sqrt(3 / (4 * pi)) * y, std::sqrt(3 / (4 * pi)) * z, std::sqrt(3 / (4 * pi)) * x,
        std::sqrt(15 / (4 * pi)) * x * y, std::sqrt(15 / (4 * pi)) * y * z,
        std::sqrt(5 / (16 * pi)) * (3 * z * z - 1), std::sqrt(15 / (4 * pi)) * x * z,
        std::sqrt(15 / (16 * pi)) * (x * x - y * y)};
    ASSERT_EQ(y2.size(), 9u);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(y2[k], expected[k], 1e-15) << k;
}

TEST(Harmonics, AdditionTheoremAtHighDegreeAndNearThePoles) {
    // sum_m Y_lm(u) Y_lm(v) = (2l+1)/(4 pi) P_l(u.v). At degree 2700 and
    // sin(theta) = 0.3 the sectoral values of high order are far below the
    // smallest double and still carry terms of size 1 at l = 2700.
    struct Case {
        std::array<double, 3> u, v;
        int degree;
    };
    const double s = 0.3, c = std::sqrt(1 - s * s);
    // Where u equals v, P_l is 1 and the sum is (2l+1)/(4 pi), about 430 at degree 2700. The
    // second pair starts at the pole itself, the third lies close to the opposite one, and the
    // last pair is perpendicular: 0.288 - 0.288 = 0.
    const Case cases[] = {
        {{s, 0, c}, {s, 0, c}, 2700},
        {{0, 0, 1}, {0.6, 0, 0.8}, 300},
        {{1e-9, 0, -1}, {1e-9, 0, -1}, 500},
        {{0.36, -0.48, 0.8}, {0.8, 0.6, 0}, 200},
    };
    for (const Case& k : cases) {
        const std::vector<double> a = realHarmonics(k.u[0], k.u[1], k.u[2], k.degree);
        const std::vector<double> b = realHarmonics(k.v[0], k.v[1], k.v[2], k.degree);
        // One call returns the lower degrees along with the one asked for, so both are read from
        // the same arrays: 900 and 2700 in the first case.
        for (int l : {k.degree / 3, k.degree}) {
            double sum = 0;
            for (int m = -l; m <= l; ++m) sum += a[l * l + l + m] * b[l * l + l + m];
            const double dot = k.u[0] * k.v[0] + k.u[1] * k.v[1] + k.u[2] * k.v[2];
            const double expected = (2 * l + 1) / (4 * std::numbers::pi) * legendre(l, dot);
            // The allowance grows with 2l+1, as the sum itself can.
            EXPECT_NEAR(sum, expected, 1e-10 * (2 * l + 1)) << l;
        }
    }
}

TEST(Quadrature, PlatonicSolidsAreDesignsOfTheirStrength) {
    struct Case {
        const char* name;
        UnitVectors points;
        int strength;
    };
    const Case cases[] = {{"tetrahedron", tetrahedron(), 2}, {"octahedron", octahedron(), 3},
                          {"cube", cube(), 3},               {"icosahedron", icosahedron(), 5},
                          {"dodecahedron", dodecahedron(), 5}};
    for (const Case& c : cases) {
        // Degree 8 leaves room above the strongest solids, whose strength is 5: the entry strength
        // + 1 read below has to exist.
        const QuadratureErrors errors =
            quadratureErrors(c.points, equalWeights(c.points.size()), 8, "equal");
        EXPECT_EQ(errors.strength, c.strength) << c.name;
        // The next degree must fail clearly, so that the strength found does not hinge on a
        // threshold close to rounding.
        EXPECT_GT(errors.worstError[c.strength + 1], 1e-3) << c.name;
        // The weights' sum as given; the rule uses them scaled to 4 pi.
        EXPECT_EQ(errors.weightSum, static_cast<double>(c.points.size())) << c.name;
    }
}

TEST(Quadrature, AreaWeightsOfThePlatonicSolidsAreEqual) {
    // Symmetry gives every vertex of a Platonic solid a cell of the same area, 4 pi / n, so the
    // area rule has to match the equal one: for the octahedron 4 pi / 6, about 2.094.
    for (const UnitVectors& points : {tetrahedron(), octahedron(), cube(), icosahedron(), dodecahedron()}) {
        InspectOptions options;
        options.energies = false;
        options.quadratureDegree = 6;
        const Inspection inspection = inspect(points, options);
        // Ends the test here if there are no cells, before they are dereferenced.
        ASSERT_TRUE(inspection.cells);
        for (double area : inspection.cells->cellArea)
            EXPECT_NEAR(area, 4 * std::numbers::pi / points.size(), 1e-14);
        ASSERT_EQ(inspection.quadrature.size(), 2u);
        EXPECT_EQ(inspection.quadrature[1].weights, "area");
        EXPECT_EQ(inspection.quadrature[1].strength, inspection.quadrature[0].strength);
    }
}

TEST(Quadrature, SumsAreTheSameForEveryThreadCount) {
    UnitVectors points(1001);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A spiral: any spread set will do.
        const double t = (i + 0.5) / points.size();
        // t stays strictly between 0 and 1, so z never reaches a pole and r stays above zero.
        const double z = 1 - 2 * t, r = std::sqrt(1 - z * z), phi = 2.399963229728653 * i;
        points.x[i] = r * std::cos(phi);
        points.y[i] = r * std::sin(phi);
        points.z[i] = z;
    }
    const std::vector<double> weights = equalWeights(points.size());
    const std::vector<double> one = weightedHarmonicSums(points, weights, 40, 1);
    const threads::FixedThreads fixed(5);
    // The comparison has no tolerance. Floating-point addition depends on the grouping, so the
    // sums must be grouped without regard to the thread count; 1001 points do not divide evenly
    // among 5 threads.
    EXPECT_EQ(weightedHarmonicSums(points, weights, 40, 0), one);
}

TEST(Quadrature, WeightsThatDefineNoRuleAreRefused) {
    const UnitVectors points = octahedron();
    // In turn: three weights for six points, a NaN, a sum of 1 + 1 + 1 - 1 - 1 - 1 = 0, and all
    // zeros. A zero sum cannot be scaled to 4 pi.
    const std::vector<std::vector<double>> bad = {
        {1, 1, 1}, {1, 1, 1, 1, 1, NAN}, {1, 1, 1, -1, -1, -1}, {0, 0, 0, 0, 0, 0}};
    for (const std::vector<double>& weights : bad)
        EXPECT_THROW(quadratureErrors(points, weights, 3, "file"), RunError);
}

TEST(InspectCommand, QuadratureWithFileWeightsAndAntipodalDirections) {
    ScratchDirectory dir;
    // The octahedron with weights of sum 12 (scaled to 4 pi), and its three
    // axes as directions: their 6 points are the octahedron again.
    writeFile(dir / "weighted.txt", "1 0 0 2\n-1 0 0 2\n0 1 0 2\n0 -1 0 2\n0 0 1 2\n0 0 -1 2\n");
    writeFile(dir / "axes.txt", "1 0 0\n0 1 0\n0 0 1\n");
    const ProgramRun weighted =
        runProgram(VORLANIX_INSPECT_EXECUTABLE, words("weighted.txt --quadrature 5 --no-energy"), dir.path());
    ASSERT_EQ(weighted.exitStatus, 0) << weighted.err;
    EXPECT_EQ(reported(weighted.out, "quadrature file weight sum"), "12");
    // Equal weights in the file describe the same rule as the other two, hence one strength for
    // all three.
    for (const char* rule : {"equal", "area", "file"})
        EXPECT_EQ(reported(weighted.out, std::string("quadrature ") + rule + " strength"), "3") << rule;
    // Degrees 0 to 5 make six values.
    EXPECT_EQ(words(reported(weighted.out, "quadrature file worst error per degree")).size(), 6u);

    const ProgramRun axes = runProgram(VORLANIX_INSPECT_EXECUTABLE,
                                       words("axes.txt --antipodal --quadrature 4"), dir.path());
    ASSERT_EQ(axes.exitStatus, 0) << axes.err;
    EXPECT_EQ(reported(axes.out, "points"), "6");
    EXPECT_EQ(reported(axes.out, "directions"), "3");
    EXPECT_NEAR(std::stod(reported(axes.out, "nearest axis angle min degrees")), 90, 1e-12);
    EXPECT_EQ(reported(axes.out, "quadrature equal strength"), "3");
    // Of the 15 pairs of the octahedron, 12 are √2 apart and 3 are antipodal at distance 2, which
    // gives 12/√2 + 3/2, about 9.985.
    EXPECT_NEAR(std::stod(reported(axes.out, "energy C")), 12 / std::sqrt(2.0) + 1.5, 1e-12);
}
