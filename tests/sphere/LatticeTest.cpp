// The icosahedral lattice starting configuration.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <vector>

#include "common/runError.h"
#include "sphere/configurations.h"
#include "sphere/energy.h"
#include "sphere/uniS2.h"
#include "tests/support/programRun.h"

namespace {
// One latitude below is compared bit for bit with an expression in this constant, so a literal
// with more or fewer digits could shift the expected value.
constexpr double g = 1.61803398874989;

using Point = std::array<double, 3>;

// The lattice must exist: for rejected arguments latticePointCount gives -1, and three times that
// becomes an enormous size_t. A wrong count is reported with EXPECT and the points are still
// returned, since gtest's ASSERT macros need a function returning void.
std::vector<Point> unitPoints(int m, int n) {
    // Room for far more points than the lattice has, so that points
    // produced twice show in the count rather than past the arrays' end.
    const auto expected = static_cast<int>(latticePointCount(m, n));
    const auto room = static_cast<std::size_t>(3 * expected);
    std::vector<double> xs(room), ys(room), zs(room);
    const int count = latticeUnitPoints(m, n, xs.data(), ys.data(), zs.data());
    EXPECT_EQ(count, expected);
    std::vector<Point> points;
    for (int i = 0; i < count; ++i) points.push_back({xs[i], ys[i], zs[i]});
    return points;
}

double squaredDistance(const Point& p, const Point& q) {
    const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
    return dx * dx + dy * dy + dz * dz;
}

// Neighbouring lattice points of the largest lattice tested are about 0.1
// apart; a point produced twice is 0 away from its copy.
constexpr double kDistinct = 1e-6;

// The tolerance is needed because a reflected point and its partner may differ in the last bits;
// comparing squares, against 1e-12, saves the root.
bool containsPoint(const std::vector<Point>& points, const Point& p) {
    for (const Point& q : points)
        if (squaredDistance(p, q) < kDistinct * kDistinct) return true;
    return false;
}
}  // namespace

// The angles lie in x as longitude, latitude pairs. The count follows from 10*(m*m+m*n+n*n)+2,
// here 10*3+2 = 32. Points 1 and 2 lie on the equator as mirror images in the plane x = 0: their
// longitudes 1.2059324987 and 1.9356601549 add up to pi.
TEST(Lattice, OneOneIsVerticesAndFaceCentres) {
    uniS2 points(32, 1, kInitMethod, 3);
    points.latticeConfiguration(1, 1);
    EXPECT_EQ(points.pointCount, 32);
    EXPECT_EQ(points.x[0], 1.5707963268);
    EXPECT_EQ(points.x[1], std::asin(1 / std::sqrt(g * g + 1)));
    EXPECT_NEAR(points.x[1], 0.5535743589, 1e-10);
    EXPECT_NEAR(points.x[2], 1.2059324987, 1e-10);
    EXPECT_EQ(points.x[3], 0.0);
    EXPECT_NEAR(points.x[4], 1.9356601549, 1e-10);
    EXPECT_EQ(points.x[5], 0.0);
}

TEST(Lattice, EveryPointExactlyOnce) {
    struct Row {
        int m;
        int n;
        int count;
    };
    const Row rows[] = {
        {1, 1, 32},   {2, 1, 72},   {1, 2, 72},  {3, 1, 132}, {3, 2, 192}, {4, 3, 372},
        {4, 2, 282},  // has points on the polar axis
        {1, 0, 12},   {0, 1, 12},   {4, 0, 162}, {0, 3, 92},  {2, 0, 42},  {0, 5, 252},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "L " << row.m << " " << row.n);
        // Stops before the count is used: unitPoints sizes its arrays from it, and
        // latticeConfiguration throws when the sphere built below has another size.
        ASSERT_EQ(latticePointCount(row.m, row.n), row.count);
        const std::vector<Point> points = unitPoints(row.m, row.n);
        ASSERT_EQ(points.size(), static_cast<std::size_t>(row.count));
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_NEAR(squaredDistance(points[i], {0, 0, 0}), 1.0, 1e-15);
            for (std::size_t j = i + 1; j < points.size(); ++j)
                ASSERT_GT(squaredDistance(points[i], points[j]), kDistinct * kDistinct)
                    << i << " " << j;
        }
        // The angles name the same distinct points.
        uniS2 sphere(row.count, 1, kInitMethod, 3);
        sphere.latticeConfiguration(row.m, row.n);
        // On the polar axis x and y are both 0 and give no direction, so a longitude that came out
        // as NaN would be caught here and not as a failed distance.
        for (double angle : sphere.x) ASSERT_TRUE(std::isfinite(angle));
        for (int i = 0; i < row.count; ++i)
            for (int j = i + 1; j < row.count; ++j)
                ASSERT_GT(squaredChord(sphere.x.data(), i, j), kDistinct * kDistinct);
    }
}

TEST(Lattice, SwappedArgumentsGiveTheMirrorImage) {
    // The plane x = 0 is a mirror plane of the icosahedron; reflecting in it
    // reverses the turn from the m steps to the n steps.
    const std::vector<Point> right = unitPoints(2, 1);
    const std::vector<Point> left = unitPoints(1, 2);
    int mirrored = 0;
    int unchanged = 0;
    for (const Point& p : right) {
        const Point reflected = {-p[0], p[1], p[2]};
        // The bool adds 0 or 1. Both sets hold 72 distinct points and reflection keeps them
        // distinct, so 72 hits mean that the sets match one to one.
        mirrored += containsPoint(left, reflected);
        // The icosahedron's vertices reflect onto vertices, so some hits are certain; the test is
        // for fewer than 72, not for none.
        unchanged += containsPoint(right, reflected);
    }
    EXPECT_EQ(mirrored, 72);
    // The lattice is chiral: its own reflection is a different point set.
    EXPECT_LT(unchanged, 72);
}

TEST(Lattice, VertexLongitudes) {
    struct Row {
        int vertex;
        double longitude;
    };
    const Row rows[] = {
        {0, 1.5707963268},
        {2, 1.5707963268},
        {3, 3.1415926536 - std::atan(1 / g)},
        {6, 4.7123889804},
        {11, 3.1415926536 + std::atan(1 / g)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.vertex);
        double v[3] = {icosahedronVertices[row.vertex][0], icosahedronVertices[row.vertex][1],
                       icosahedronVertices[row.vertex][2]};
        normaliseToSphere(1, &v[0], &v[1], &v[2]);
        EXPECT_DOUBLE_EQ(latticeLongitude(v[0], v[1]), row.longitude);
    }
    // Zeros of either sign must give 0, where a plain atan2 would give pi for a negative zero x.
    // For negative y the longitude runs on past pi, to 3/2 pi at 0, -1, instead of turning
    // negative.
    EXPECT_EQ(latticeLongitude(0.0, -0.0), 0.0);
    EXPECT_EQ(latticeLongitude(-0.0, 0.0), 0.0);
    EXPECT_EQ(latticeLongitude(-1.0, 0.0), 3.1415926536);
    EXPECT_EQ(latticeLongitude(0.0, -1.0), 4.7123889804);
}

TEST(Lattice, ArgumentsThatDoNotFitAreRejected) {
    uniS2 points(100, 1, kInitMethod, 3);
    EXPECT_THROW(points.latticeConfiguration(3, 2), RunError);
    EXPECT_THROW(points.latticeConfiguration(0, 0), RunError);
    EXPECT_THROW(points.latticeConfiguration(-1, 3), RunError);
    // The formula alone would accept these arguments: 0, 0 gives 2 and 2, -1 gives 10*3+2 = 32.
    // The -1 has to come from checking m and n themselves.
    EXPECT_EQ(latticePointCount(0, 0), -1);
    EXPECT_EQ(latticePointCount(2, -1), -1);
}

TEST(CommandLine, LatticeStart) {
    ScratchDirectory directory;
    const ProgramRun run = runVorlanix({"192", "H", "init", "RSSEARCH", "L", "3", "2"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(directory.files(), std::vector<std::string>{"S2H-192.opt.init"});
    uniS2 expected(192, 1, kInitMethod, 3);
    expected.latticeConfiguration(3, 2);
    // The comparison is exact, so the file must carry enough digits to restore the very doubles
    // computed in this process.
    EXPECT_EQ(numbersIn(readFile(directory / "S2H-192.opt.init")), expected.x);
    expected.evaluateF();
    EXPECT_EQ(run.out, initReport(expected.fx));
}

TEST(CommandLine, LatticeThatDoesNotFitNp) {
    struct Row {
        std::vector<std::string> arguments;
        std::string message;
    };
    // In the last row m*m is about 10^22, beyond 64 bits, so the size must be judged without
    // relying on a wrapped product.
    const Row rows[] = {
        {{"100", "H", "init", "RSSEARCH", "L", "3", "2"},
         "Vorlanix: the lattice L 3 2 has 192 points, but Np is 100 (Np must be "
         "10*(m*m+m*n+n*n)+2)\n"},
        {{"12", "L", "prr", "RSSEARCH", "L", "0", "0"},
         "Vorlanix: the lattice L 0 0 has no points: m and n must be non-negative and not both "
         "0\n"},
        {{"12", "L", "prr", "RSSEARCH", "L", "-1", "2"},
         "Vorlanix: the lattice L -1 2 has no points: m and n must be non-negative and not both "
         "0\n"},
        {{"12", "L", "prr", "RSSEARCH", "L", "99999999999", "1"},
         "Vorlanix: the lattice L 99999999999 1 has more than 10^18 points, but Np is 12 (Np "
         "must be 10*(m*m+m*n+n*n)+2)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        ScratchDirectory directory;
        const ProgramRun run = runVorlanix(row.arguments, directory.path());
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, row.message);
        // A rejected lattice must end the run before an output file appears.
        EXPECT_TRUE(directory.files().empty());
    }
}
