// The random and polar starting configurations.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <vector>

#include "sphere/configurations.h"
#include "sphere/uniS2.h"
#include "tests/support/programRun.h"

namespace {
// The nearest doubles to pi, 2 pi and pi/2. They enter exact comparisons, such as the poles of the
// one- and two-point layouts, so a digit dropped here fails those tests.
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// A draw r from 0 to 32767 maps onto [0, 2 pi], both ends included. Tests compare the result with
// EXPECT_EQ, so the order of the multiplication and division matters: regrouping could change the
// last bit.
double randomLongitude(int r) { return r * kTwoPi / 32767; }
// The sine of the latitude, not the latitude, is uniform in r, which spreads points evenly over
// the sphere's area. For r = 10982 the sine is 21964 / 32767 - 1 = -0.3297, and the latitude
// -0.3360.
double randomLatitude(int r) { return std::asin(2 * r / 32767.0 - 1); }

// Each point owns two angles, so the vectors the optimizer works on must all hold 2 * count
// entries, also after a layout has changed the number of points.
void expectAllVectorsSized(const uniS2& points, int count) {
    EXPECT_EQ(points.pointCount, count);
    EXPECT_EQ(points.dim, 2 * count);
    for (const std::vector<double>* v :
         {&points.x, &points.gx, &points.xBase, &points.direction, &points.gBase})
        EXPECT_EQ(v->size(), static_cast<std::size_t>(2 * count));
}

// The points of ring layout (K, h) in the order polarRings gives them, as
// angle pairs.
std::vector<double> ringLayout(int ringParameter, double ringShift) {
    // The total sizes the buffers before polarRings fills them through bare pointers, so the two
    // must agree. EXPECT is used because an ASSERT cannot stand in a function that returns a
    // value.
    const int count = polarRingTotal(ringParameter, ringShift);
    std::vector<double> longitudes(count), latitudes(count);
    EXPECT_EQ(polarRings(ringParameter, ringShift, longitudes.data(), latitudes.data()), count);
    // Interleaved as in uniS2::x: longitude at even indices, latitude at odd ones, which lets
    // callers compare whole vectors.
    std::vector<double> angles;
    for (int k = 0; k < count; ++k) {
        angles.push_back(longitudes[k]);
        angles.push_back(latitudes[k]);
    }
    return angles;
}
}  // namespace

TEST(Random, GeneratorSequenceFromTheRunStart) {
    resetRandom();
    for (int expected : {130, 10982, 1090, 11656, 7117, 17595, 6415}) EXPECT_EQ(nextRandom(), expected);
    resetRandom();
    EXPECT_EQ(nextRandom(), 130);
}

TEST(Random, ConfigurationDrawsLongitudeThenLatitudePerPoint) {
    struct Row {
        int count;
        std::vector<double> angles;  // from the generator's first draws
    };
    const Row rows[] = {
        {1, {randomLongitude(130), randomLatitude(10982)}},
        {2, {randomLongitude(130), randomLatitude(10982), randomLongitude(1090),
             randomLatitude(11656)}},
    };
    // The generator is reset before the object is built, so a draw made by the constructor would
    // shift the angles and fail the exact comparison.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        resetRandom();
        uniS2 points(row.count, 0, kInitMethod, 3);
        points.randomConfiguration();
        expectAllVectorsSized(points, row.count);
        EXPECT_EQ(points.x, row.angles);
    }
    // The rows above are built with the two helpers themselves; these literals check the helpers
    // independently.
    EXPECT_NEAR(randomLongitude(130), 0.0249279, 1e-7);
    EXPECT_NEAR(randomLatitude(10982), -0.3359767, 1e-7);
}

TEST(Random, SameConfigurationInEveryRun) {
    resetRandom();
    uniS2 first(300, 1, kInitMethod, 3);
    first.randomConfiguration();
    // Without this second reset the second object would go on from draw 601, since 300 points take
    // two draws each.
    resetRandom();
    uniS2 second(300, 1, kInitMethod, 3);
    second.randomConfiguration();
    EXPECT_EQ(first.x, second.x);
    // Longitudes in [0, 2 pi], latitudes in [-pi/2, pi/2]: a point whose
    // longitude had been overwritten before it was moved would show here.
    for (int k = 0; k < 300; ++k) {
        EXPECT_GE(first.x[2 * k], 0.0);
        EXPECT_LE(first.x[2 * k], kTwoPi);
        EXPECT_LE(std::fabs(first.x[2 * k + 1]), kHalfPi);
    }
}

TEST(PolarRings, RingSizesDecidedInExtendedPrecision) {
    struct Row {
        int ringParameter;
        std::vector<int> sizes;
    };
    const Row rows[] = {
        {1, {1, 1}},
        {3, {1, 5, 5, 1}},  // 4.5 at +-pi/6 goes to 5
        {9, {1, 5, 10, 14, 15, 15, 14, 10, 5, 1}},  // 13.5 at +-pi/6 goes to 14
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ringParameter);
        const std::vector<double> angles = ringLayout(row.ringParameter, 0.0);
        std::vector<int> sizes;
        // Walks the latitudes alone, at odd indices, and counts runs of equal values. This relies
        // on the points of a ring sharing one latitude to the last bit.
        for (std::size_t k = 1; k < angles.size(); k += 2) {
            // The test for k == 1 must come first: k is unsigned, so k - 2 would wrap around
            // there.
            const bool newRing = k == 1 || angles[k] != angles[k - 2];
            if (newRing) sizes.push_back(0);
            ++sizes.back();
        }
        EXPECT_EQ(sizes, row.sizes);
        // Checks the total against the literal sizes: 1 + 5 + 5 + 1 = 12 for parameter 3, and 90
        // for parameter 9. Had 4.5 gone to 4, parameter 3 would give 10 points.
        int total = 0;
        for (int size : row.sizes) total += size;
        EXPECT_EQ(polarRingTotal(row.ringParameter, 0.0), total);
    }
}

TEST(PolarConfiguration, PolesAndRingsOfSmallCounts) {
    // Five points to a ring, 72 degrees apart. The southern ring starts half a step round, at
    // pi/5, and the northern at 0, so the two are staggered.
    const double step = kTwoPi / 5;
    std::vector<double> twelve = {0.0, -kHalfPi};
    for (int p = 0; p < 5; ++p) twelve.insert(twelve.end(), {kPi / 5 + p * step, -kPi / 6});
    for (int p = 0; p < 5; ++p) twelve.insert(twelve.end(), {p * step, kPi / 6});
    twelve.insert(twelve.end(), {kPi, kHalfPi});
    struct Row {
        int count;
        std::vector<double> angles;  // exact at the poles, to rounding on the rings
        int ringParameter;
    };
    const Row rows[] = {
        {1, {0.0, -kHalfPi}, 0},                // the south pole alone
        {2, {0.0, -kHalfPi, kPi, kHalfPi}, 1},  // both poles
        {12, twelve, 3},                        // four rings: 1, 5, 5, 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.count);
        uniS2 points(row.count, 0, kInitMethod, 3);
        points.polarConfiguration();
        expectAllVectorsSized(points, row.count);
        // Poles alone can be matched exactly; the ring angles are computed here by another route
        // and may differ by rounding.
        if (row.count <= 2) {
            EXPECT_EQ(points.x, row.angles);
        }
        for (std::size_t k = 0; k < row.angles.size(); ++k)
            EXPECT_NEAR(points.x[k], row.angles[k], 1e-14) << k;
        // Ties the object's angles to polarRings bit for bit, with the ring parameter expected for
        // this count and no shift.
        EXPECT_EQ(points.x, ringLayout(row.ringParameter, 0.0));
    }
    // Both start at values the search must not return here, so an output left unwritten is
    // noticed.
    int ringParameter = -1;
    double ringShift = 1.0;
    EXPECT_EQ(polarRingSearch(1, ringParameter, ringShift), 1);
    EXPECT_EQ(ringParameter, 0);
    EXPECT_EQ(ringShift, 0.0);
}

TEST(PolarRingSearch, NearestCountWithTiesToTheLarger) {
    struct Row {
        int asked;
        int found;
        int ringParameter;
        // Hexadecimal literals give the exact double, which the test compares without tolerance.
        double ringShift;
    };
    // 192 (found by the shift interpolation) and 1675 are the layouts of
    // golden runs; the shift pins the order of the trial rules.
    const Row rows[] = {
        {2, 2, 1, 0.0},
        {12, 12, 3, 0.0},
        {90, 90, 9, 0.0},
        {1675, 1675, 39, 0.0},
        {192, 192, 13, 0x1.9f28ddb309a44p-4},
        {34, 35, 6, -0x1.41a439b7e44acp-1},    // 33 and 35 equally near
        {146, 145, 11, 0x1.0bc4c6f401f99p-2},  // between 145 and 149
        {147, 149, 12, -0x1.24717c5fe49cep-2},
    };
    // Distances decide first: 146 is 1 from 145 and 3 from 149, so 145 wins. For 147 both are 2
    // away, and the larger, 149, is taken.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.asked);
        int ringParameter = -1;
        double ringShift = 1.0;
        EXPECT_EQ(polarRingSearch(row.asked, ringParameter, ringShift), row.found);
        EXPECT_EQ(ringParameter, row.ringParameter);
        EXPECT_EQ(ringShift, row.ringShift);
        EXPECT_EQ(polarRingTotal(ringParameter, ringShift), row.found);
    }
}

TEST(PolarRingSearch, ReportedLayoutHasTheReportedCount) {
    for (int asked = 1; asked <= 600; ++asked) {
        int ringParameter = 0;
        double ringShift = 0.0;
        const int found = polarRingSearch(asked, ringParameter, ringShift);
        ASSERT_EQ(polarRingTotal(ringParameter, ringShift), found) << asked;
        // A loose bound with integer division: 34 may be missed by at most 4, and counts below 10
        // by at most 1.
        ASSERT_LE(std::abs(found - asked), asked / 10 + 1) << asked;
    }
}

TEST(PolarConfiguration, VectorsFollowAChangedCount) {
    for (const auto& [asked, found] : {std::pair{34, 35}, std::pair{146, 145}, std::pair{147, 149}}) {
        SCOPED_TRACE(asked);
        // Built for the asked count, then resized by the layout: 34 points become 35, so every
        // vector must grow from 68 to 70 entries, while 146 becomes 145 and must shrink.
        uniS2 points(asked, 1, kInitMethod, 3);
        points.polarConfiguration();
        expectAllVectorsSized(points, found);
        int ringParameter = 0;
        double ringShift = 0.0;
        polarRingSearch(asked, ringParameter, ringShift);
        EXPECT_EQ(points.x, ringLayout(ringParameter, ringShift));
        points.evaluateF();
        points.evaluateG();
        for (double g : points.gx) EXPECT_TRUE(std::isfinite(g));
    }
}

TEST(CommandLine, PolarStartWithAChangedCount) {
    ScratchDirectory directory;
    const ProgramRun run = runVorlanix({"34", "L", "init"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    // The file name carries the count found, 35, not the 34 asked for. The assertion also guards
    // the read below, and requires that no other file is left behind.
    ASSERT_EQ(directory.files(), std::vector<std::string>{"S2L-35.opt.init"});
    uniS2 expected(34, 0, kInitMethod, 3);
    expected.polarConfiguration();
    // Exact equality needs the file to hold enough digits for each double to be read back
    // unchanged.
    EXPECT_EQ(numbersIn(readFile(directory / "S2L-35.opt.init")), expected.x);
    // Fills fx, which the expected report is made from.
    expected.evaluateF();
    EXPECT_EQ(run.out, initReport(expected.fx));
}

TEST(CommandLine, RandomStartIsTheSameInEveryRun) {
    // The start is argument 5, after the line-search word.
    const std::vector<std::string> arguments = {"50", "G", "init", "RSSEARCH", "R"};
    // Separate directories keep the second run from meeting the first run's output.
    ScratchDirectory first;
    ScratchDirectory second;
    const ProgramRun run = runVorlanix(arguments, first.path());
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(runVorlanix(arguments, second.path()).out, run.out);
    ASSERT_EQ(first.files(), std::vector<std::string>{"S2G-50.opt.init"});
    const std::string file = readFile(first / "S2G-50.opt.init");
    EXPECT_EQ(readFile(second / "S2G-50.opt.init"), file);
    // The program's first draws are 130 and 10982, without any call by it.
    resetRandom();
    uniS2 expected(50, 2, kInitMethod, 3);
    expected.randomConfiguration();
    const std::vector<double> written = numbersIn(file);
    EXPECT_EQ(written, expected.x);
    // Stops the test before the two indexed reads if the file held too few numbers.
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], randomLongitude(130));
    EXPECT_EQ(written[1], randomLatitude(10982));
}

TEST(CommandLine, RInPlaceOfTheLineSearchNamesTheOutputFile) {
    // "50 G init R": R is tried as a line-search word, falls back to the
    // default and names the output file; the start is the polar one.
    ScratchDirectory directory;
    const ProgramRun run = runVorlanix({"50", "G", "init", "R"}, directory.path());
    EXPECT_EQ(run.exitStatus, 1);
    ASSERT_EQ(directory.files(), std::vector<std::string>{"R"});
    uniS2 expected(50, 2, kInitMethod, 3);
    expected.polarConfiguration();
    EXPECT_EQ(numbersIn(readFile(directory / "R")), expected.x);
}
