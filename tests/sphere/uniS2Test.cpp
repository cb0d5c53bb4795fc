/*
 * Checks a uniS2 point set in three respects: its energies and gradients, its configuration files,
 * and its search for coincident points. Angles go in as one flat list of longitude, latitude
 * pairs; evaluateF then leaves the energy in fx and evaluateG the gradient in gx, with metrics 0,
 * 1 and 2 standing for L, H and G. The file tests write and read inside a scratch directory of
 * their own and expect failures as RunError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "common/runError.h"
#include "sphere/energy.h"
#include "sphere/uniS2.h"
#include "tests/support/programRun.h"

namespace {
constexpr double kPi = 3.141592653589793;

// The list must have an even length, because the point count is half of it and x is then replaced
// as a whole.
std::unique_ptr<uniS2> pointSet(const std::vector<double>& angles, int metric) {
    auto points = std::make_unique<uniS2>(static_cast<int>(angles.size() / 2), metric, kInitMethod, 3);
    points->x = angles;
    return points;
}
}  // namespace

TEST(Energy, TwoPointCasesForEveryMetric) {
    struct Row {
        std::vector<double> angles;
        double expected[3];  // L, H, G
        double tolerance;
        bool balanced;  // no force: the gradient vanishes
    };
    // With d2 the squared chord, the expected columns equal -log(d2/2), 1/d2 and 1/d2^2, so d2 = 2
    // gives 0, 0.5 and 0.25. The first row can demand exact equality because its cosines are
    // exactly 1 and -1. In the last row the longitudes 1 and 2 differ without effect, since at a
    // pole the longitude does not move the point.
    const Row rows[] = {
        {{0, 0, kPi, 0}, {-std::log(2.0), 0.25, 0.0625}, 0.0, true},  // antipodal: d2 = 4 exactly
        {{0, 0, kPi / 2, 0}, {0.0, 0.5, 0.25}, 1e-15, false},         // right angle: d2 = 2
        {{1, -kPi / 2, 2, kPi / 2}, {-std::log(2.0), 0.25, 0.0625}, 1e-15, true},  // the poles
    };
    for (const Row& row : rows) {
        for (int metric = 0; metric < 3; ++metric) {
            const auto points = pointSet(row.angles, metric);
            points->evaluateF();
            EXPECT_NEAR(points->fx, row.expected[metric], row.tolerance) << metric;
            points->evaluateG();
            if (row.balanced) {
                for (double g : points->gx) EXPECT_NEAR(g, 0.0, 1e-15);
            }
        }
    }
}

// A single point leaves the sum over pairs empty, yet fx and both gradient entries must still be
// set to 0.
TEST(Energy, NoPairsNoEnergy) {
    for (int metric = 0; metric < 3; ++metric) {
        const auto one = pointSet({0.3, 0.2}, metric);
        one->evaluateF();
        one->evaluateG();
        EXPECT_EQ(one->fx, 0.0);
        EXPECT_EQ(one->gx, (std::vector<double>{0.0, 0.0}));
    }
}

TEST(Energy, GradientMatchesCentralDifferences) {
    // Points near both poles and angles far outside [-pi, pi].
    const std::vector<double> angles = {0.1, 1.5707, 2.0, -1.5706, -7.5, 0.3, 13.0, -0.9,
                                        4.0, 2.9, -3.3, -4.2};
    for (int metric = 0; metric < 3; ++metric) {
        const auto points = pointSet(angles, metric);
        // The gradient is computed once, before the loop, so the comparisons rely on evaluateF
        // leaving gx alone.
        points->evaluateG();
        for (int k = 0; k < points->dim; ++k) {
            const double h = 1e-6;
            const double saved = points->x[k];
            points->x[k] = saved + h;
            points->evaluateF();
            const double up = points->fx;
            points->x[k] = saved - h;
            points->evaluateF();
            const double down = points->fx;
            // Puts back the saved value; adding h again could miss the original bits and disturb
            // the later entries.
            points->x[k] = saved;
            const double difference = (up - down) / (2 * h);
            // The allowance is absolute for small derivatives and relative for large ones.
            EXPECT_NEAR(points->gx[k], difference, 1e-6 * (1 + std::fabs(difference)))
                << "metric " << metric << " entry " << k;
        }
    }
}

TEST(Energy, SquaredChordOrderOfOperations) {
    const double x[] = {0.7, -0.4, -1.9, 1.1};
    const double a = std::cos(-0.4 + 1.1), b = std::cos(-0.4 - 1.1), c = std::cos(0.7 - -1.9);
    EXPECT_EQ(squaredChord(x, 0, 1), ((1 - c) * a + 2) - (1 + c) * b);
    // For a point with itself c and b are 1, which leaves (0 + 2) - 2, exactly 0 at any latitude.
    // The coincidence search can rely on that.
    EXPECT_EQ(squaredChord(x, 0, 0), 0.0);
}

TEST(ConfigurationFile, RoundTripIsBitExact) {
    ScratchDirectory directory;
    // -1e6: the largest magnitude that a file may hold.
    const std::vector<double> angles = {0.1, -0.25, -1e-300, 1.0 / 3, 5e-5, -2.718281828459045, -1e6,
                                        kPi, -kPi / 2, 7};
    const auto written = pointSet(angles, 1);
    written->writeConfiguration((directory / "c.txt").c_str());
    uniS2 read(5, 1, kInitMethod, 3);
    read.readConfiguration((directory / "c.txt").c_str());
    EXPECT_EQ(read.x, angles);
    // Each line: two fields of 30 characters with one blank between.
    const std::string text = readFile(directory / "c.txt");
    // One line is 30 + 1 + 30 characters and the newline, 62 in all. The value 0.1 shows the
    // digits of its stored double, while -0.25 is exact and gets no trailing zeros.
    EXPECT_EQ(text.substr(0, 62),
              "   0.1000000000000000055511151                          -0.25\n");
}

TEST(ConfigurationFile, LayoutDoesNotMatterAndExtraNumbersAreIgnored) {
    ScratchDirectory directory;
    const std::vector<double> expected = {1.5, -0.25, 3e-3, 2.0};
    for (const char* text : {"1.5 -0.25\n3e-3 2\n", "1.5\n-0.25\n0.003\n2\n", "  1.5 -0.25 .003 2.0",
                             "1.5 -0.25\n\n\t0.003 2 99 100 garbage"}) {
        // Two points need four numbers, so reading must stop after the fourth; otherwise the word
        // at the end of the last text would be an error.
        writeFile(directory / "in.txt", text);
        uniS2 points(2, 0, kInitMethod, 3);
        points.readConfiguration((directory / "in.txt").c_str());
        EXPECT_EQ(points.x, expected) << text;
    }
}

TEST(ConfigurationFile, ShortOrBadFilesNameTheFileAndTheCount) {
    ScratchDirectory directory;
    struct Row {
        const char* text;
        const char* message;
    };
    const Row rows[] = {
        {"", "only 0 of 4 numbers"},
        {"1 2 3", "only 3 of 4 numbers"},
        {"1 2 x 4", "only 2 of 4 numbers, then something that is not a number"},
        {"1 nan 3 4", "number 2 is not finite"},
        {"1 2 inf 4", "number 3 is not finite"},
    };
    for (const Row& row : rows) {
        writeFile(directory / "in.txt", row.text);
        uniS2 points(2, 0, kInitMethod, 3);
        // A try block instead of EXPECT_THROW, because the message is compared too. Numbers are
        // counted from 1 in it.
        try {
            points.readConfiguration((directory / "in.txt").c_str());
            ADD_FAILURE() << "no error for '" << row.text << "'";
        } catch (const RunError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "cannot read '" + (directory / "in.txt").string() + "': " + row.message);
        }
    }
}

TEST(ConfigurationFile, FailedWriteLeavesTheExistingFileIntact) {
    ScratchDirectory directory;
    const auto points = pointSet({1, 2}, 0);
    EXPECT_THROW(points->writeConfiguration((directory / "missing" / "out.txt").c_str()), RunError);
    EXPECT_THROW(points->writeConfiguration(directory.path().c_str()), RunError);
    // Neither a missing parent directory nor a directory as the target may leave a partial or
    // temporary file behind.
    EXPECT_TRUE(directory.files().empty());
}

TEST(ConfigurationFile, LinkTargetIsReplacedAndTheLinkStays) {
    ScratchDirectory directory;
    writeFile(directory / "real.txt", "old");
    // The relative target is resolved from the link's own directory, not from the directory the
    // test runs in.
    std::filesystem::create_symlink("real.txt", directory / "link.txt");
    pointSet({1, 2}, 0)->writeConfiguration((directory / "link.txt").c_str());
    EXPECT_TRUE(std::filesystem::is_symlink(directory / "link.txt"));
    EXPECT_EQ(readFile(directory / "real.txt"),
              "                             1                              2\n");
    EXPECT_EQ(directory.files(), (std::vector<std::string>{"link.txt", "real.txt"}));
}

TEST(ConfigurationFile, DefaultNames) {
    // The second argument picks the letter L, H or G, and the third the ending: 3 gives prr, 1
    // bfgs and 6 init.
    EXPECT_EQ(uniS2(912, 0, 3, 3).defaultOutputName(), "S2L-912.opt.prr");
    EXPECT_EQ(uniS2(200, 1, 1, 3).defaultOutputName(), "S2H-200.opt.bfgs");
    EXPECT_EQ(uniS2(192, 2, 6, 3).defaultOutputName(), "S2G-192.opt.init");
}

TEST(CoincidentPoints, FoundByTheirSquaredChord) {
    EXPECT_FALSE(pointSet({0, 0, 1, 0, 2, 0}, 0)->coincidentPair().has_value());
    // Points 1 and 3, counted from 0, share the angles 1, 0.5; the lower index comes first in the
    // pair.
    const auto pair = pointSet({0, 0, 1, 0.5, 2, 0, 1, 0.5}, 0)->coincidentPair();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(*pair, std::make_pair(1, 3));
}
