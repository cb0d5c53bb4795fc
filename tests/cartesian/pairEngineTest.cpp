#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cartesian/energyKinds.h"
#include "cartesian/pairEngine.h"
#include "cartesian/preciseReference.h"
#include "tests/support/programRun.h"
#include "threads/threadRule.h"

namespace vorlanix {
namespace {

double uniform(std::uint64_t& state) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
}

// Uniform on the sphere (z uniform, longitude uniform), its own generator.
UnitVectors spreadPoints(std::size_t n, std::uint64_t seed) {
    UnitVectors u(n);
    const double pi = std::acos(-1.0);
    for (std::size_t k = 0; k < n; ++k) {
        const double z = 2 * uniform(seed) - 1, longitude = 2 * pi * uniform(seed);
        const double r = std::sqrt(1 - z * z);
        u.x[k] = r * std::cos(longitude), u.y[k] = r * std::sin(longitude), u.z[k] = z;
    }
    return u;
}

void append(UnitVectors& u, double x, double y, double z) {
    u.x.push_back(x), u.y.push_back(y), u.z.push_back(z);
}

// Spread points with a near-coincident pair (1e-3 apart), a near-antipodal
// pair, and a point at a pole.
UnitVectors awkwardPoints(std::size_t n, std::uint64_t seed) {
    UnitVectors u = spreadPoints(n, seed);
    append(u, 0, 0, 1);
    append(u, 0.6, 0.8, 0);
    append(u, -0.6, -0.8, 1e-4);
    append(u, 0.6, 0.8 - 1e-3, 0);
    normalise(u);
    return u;
}

const char* const kMetrics[] = {"L", "H", "G", "C", "s=3", "s=0.5", "s=6.5"};

bool sameBits(const UnitVectors& a, const UnitVectors& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

struct Evaluation {
    double energy;
    UnitVectors gradient;
};

Evaluation evaluate(const PairMetric& metric, const UnitVectors& u, int threads, VectorPath path) {
    const threads::FixedThreads fixed(threads);
    PairEngine engine(metric, threads, path);
    Evaluation e;
    e.energy = engine.energyAndGradient(u, e.gradient);
    return e;
}

// --- Determinism ---------------------------------------------------------

// Point counts around the chunk (8) and part (64 rows, then N/16) boundaries,
// with one, two and sixteen parts.
const std::size_t kCounts[] = {0, 1, 2, 3, 7, 8, 9, 31, 63, 64, 65, 130, 517, 1030};

TEST(PairEngine, SameBitsOnEveryPathAndThreadCount) {
    const int all = omp_get_num_procs();
    std::vector<VectorPath> paths{VectorPath::Baseline};
    for (VectorPath wider : {VectorPath::Avx2, VectorPath::Avx512})
        if (vectorPathAvailable(wider))
            paths.push_back(wider);
        else
            std::printf("this processor has not every vector path: tested on those it has\n");
    for (const char* word : kMetrics)
        for (std::size_t n : kCounts) {
            SCOPED_TRACE(std::string(word) + ", N = " + std::to_string(n));
            const PairMetric metric = *PairMetric::parse(word);
            const UnitVectors u = spreadPoints(n, 11 + n);
            const Evaluation first = evaluate(metric, u, 1, VectorPath::Baseline);
            for (VectorPath path : paths)
                for (int threads : {1, 2, 3, all}) {
                    const Evaluation e = evaluate(metric, u, threads, path);
                    EXPECT_EQ(e.energy, first.energy) << "threads " << threads;
                    EXPECT_TRUE(sameBits(e.gradient, first.gradient)) << "threads " << threads;
                    const threads::FixedThreads fixed(threads);
                    EXPECT_EQ(PairEngine(metric, threads, path).energy(u), first.energy)
                        << "energy alone, threads " << threads;
                }
        }
}

TEST(PairEngine, RepeatedEvaluationsGiveTheSameBits) {
    const UnitVectors u = spreadPoints(700, 5);
    PairEngine engine(*PairMetric::parse("L"));
    UnitVectors g1, g2;
    const double e1 = engine.energyAndGradient(u, g1);
    const double e2 = engine.energyAndGradient(u, g2);
    EXPECT_EQ(e1, e2);
    EXPECT_TRUE(sameBits(g1, g2));
}

// The tiles computed in pieces by separate engines, as processes would, and
// combined afterwards.
TEST(PairEngine, TilesInPiecesCombineToTheWholeEvaluation) {
    const std::size_t n = 1030;
    const UnitVectors u = spreadPoints(n, 3);
    for (const char* word : {"L", "H", "s=3"}) {
        SCOPED_TRACE(word);
        const PairMetric metric = *PairMetric::parse(word);
        PairEngine whole(metric);
        UnitVectors expected;
        const double energy = whole.energyAndGradient(u, expected);
        EXPECT_EQ(whole.energy(u), energy);

        PairEngine::TileSums sums{PairEngine::Tiling(n)};
        const std::size_t tiles = sums.tiling().tiles();
        const std::size_t cuts[] = {0, 1, 7, 20, tiles};
        for (std::size_t piece = 0; piece + 1 < std::size(cuts); ++piece) {
            PairEngine part(metric, static_cast<int>(piece) + 1);
            part.evaluateTiles(u, cuts[piece], cuts[piece + 1], sums);
        }
        UnitVectors gradient;
        EXPECT_EQ(PairEngine(metric, 3).combineTiles(u, sums, gradient), energy);
        EXPECT_TRUE(sameBits(gradient, expected));
    }
}

// The tiles hold every pair once, their parts every row once, and their
// buffers follow each other.
TEST(PairEngine, TilesCoverEveryPairOnce) {
    for (std::size_t n : {0, 1, 5, 64, 65, 1000, 1024, 1030, 20000}) {
        SCOPED_TRACE(n);
        const PairEngine::Tiling tiling(n);
        EXPECT_LE(tiling.parts(), PairEngine::kMostParts);
        std::size_t rows = 0;
        for (std::size_t p = 0; p < tiling.parts(); ++p) {
            const PairEngine::Rows r = tiling.rowsOfPart(p);
            EXPECT_EQ(r.begin, rows);
            EXPECT_EQ(r.begin % 8, 0u);
            EXPECT_GT(r.end, r.begin);
            rows = r.end;
        }
        EXPECT_EQ(rows, n);
        double pairs = 0;
        std::size_t offset = 0;
        for (std::size_t t = 0; t < tiling.tiles(); ++t) {
            const auto& tile = tiling.tile(t);
            EXPECT_EQ(tiling.tileOf(tile.rowPart, tile.columnPart), t);
            EXPECT_LE(tile.rowPart, tile.columnPart);
            EXPECT_EQ(tile.offset, offset);
            const PairEngine::Rows r = tiling.rowsOfPart(tile.rowPart);
            offset += 3 * (r.end - r.begin) + 3 * tiling.strideOfPart(tile.columnPart);
            pairs += tiling.pairsOf(t);
        }
        EXPECT_EQ(offset, tiling.gradientDoubles());
        EXPECT_EQ(pairs, 0.5 * static_cast<double>(n) * (static_cast<double>(n) - 1));
        // Each part's terms: one in every tile it is in (two in its own), in
        // tile order, which lets processes holding ranges of tiles add them
        // up in turn.
        for (std::size_t p = 0; p < tiling.parts(); ++p) {
            const auto terms = tiling.termsOfPart(p);
            ASSERT_EQ(terms.size(), tiling.parts() + 1);
            for (std::size_t k = 0; k < terms.size(); ++k) {
                const auto& tile = tiling.tile(terms[k].tile);
                EXPECT_TRUE(tile.rowPart == p || tile.columnPart == p);
                if (k > 0) {
                    EXPECT_LE(terms[k - 1].tile, terms[k].tile);
                }
            }
        }
    }
}

TEST(PairEngine, RejectsTilesOutsideThePoints) {
    const UnitVectors u = spreadPoints(40, 1);
    PairEngine engine(*PairMetric::parse("H"));
    PairEngine::TileSums sums{PairEngine::Tiling(40)}, other{PairEngine::Tiling(41)};
    UnitVectors g;
    EXPECT_THROW(engine.evaluateTiles(u, 0, sums.tiling().tiles() + 1, sums), std::invalid_argument);
    EXPECT_THROW(engine.evaluateTiles(u, 0, 1, other), std::invalid_argument);
    EXPECT_THROW(engine.combineTiles(u, other, g), std::invalid_argument);
}

// s = 1, 2, 4 are C, H and G, bit for bit.
TEST(PairEngine, IntegerRieszExponentsAreTheNamedMetrics) {
    const UnitVectors u = spreadPoints(300, 8);
    for (auto [riesz, named] : {std::pair{"s=1", "C"}, {"s=2", "H"}, {"s=4", "G"}}) {
        UnitVectors g1, g2;
        EXPECT_EQ(PairEngine(*PairMetric::parse(riesz)).energyAndGradient(u, g1),
                  PairEngine(*PairMetric::parse(named)).energyAndGradient(u, g2));
        EXPECT_TRUE(sameBits(g1, g2)) << riesz;
    }
}

// --- Accuracy ------------------------------------------------------------

// N = 1000 here; N = 10000 in bench/cartesianAccuracy (too slow for the suite
// under the sanitizers in long double).
TEST(PairEngine, AgreesWithALongDoubleReference) {
    for (const char* word : kMetrics)
        for (bool awkward : {false, true}) {
            SCOPED_TRACE(std::string(word) + (awkward ? ", awkward pairs" : ", spread"));
            const PairMetric metric = *PairMetric::parse(word);
            const UnitVectors u = awkward ? awkwardPoints(996, 21) : spreadPoints(1000, 20);
            const PreciseEvaluation r = preciseReference(u, metric);
            PairEngine engine(metric);
            UnitVectors g;
            const double energy = engine.energyAndGradient(u, g);
            EXPECT_LT(r.energyError(energy), 1e-13);
            EXPECT_LT(r.gradientError(g), 1e-12);
        }
}

// The directional derivative of the energy along a great circle through one
// point, by central differences, against the gradient: the point moved along
// t (tangent at u_k) as cos(h) u_k + sin(h) t.
struct DifferenceCase {
    const char* name;
    UnitVectors points;
    std::vector<std::size_t> moved;  // the points whose derivative is checked
    double h;  // small against their nearest partner, large against rounding
};

std::vector<DifferenceCase> differenceCases() {
    std::vector<DifferenceCase> cases;
    const UnitVectors spread = spreadPoints(15, 4);
    auto withSpread = [&](UnitVectors u) {
        for (std::size_t k = 0; k < spread.size(); ++k) append(u, spread.x[k], spread.y[k], spread.z[k]);
        normalise(u);
        return u;
    };
    UnitVectors close(0);
    append(close, 0.6, 0.8, 0);
    append(close, 0.6, 0.8 - 1e-3, 0);
    cases.push_back({"a pair 1e-3 apart", withSpread(close), {0, 1}, 1e-7});
    UnitVectors opposite(0);
    append(opposite, 0, 0.6, 0.8);
    append(opposite, 1e-5, -0.6, -0.8);
    append(opposite, 0, 0, 1);
    cases.push_back({"a near-antipodal pair and a pole", withSpread(opposite), {0, 1, 2, 7}, 1e-5});
    return cases;
}

TEST(PairEngine, GradientMatchesCentralDifferences) {
    for (const DifferenceCase& c : differenceCases())
        for (const char* word : kMetrics) {
            SCOPED_TRACE(std::string(word) + ", " + c.name);
            const UnitVectors& u = c.points;
            PairEngine engine(*PairMetric::parse(word));
            UnitVectors g;
            engine.energyAndGradient(u, g);
            for (std::size_t k : c.moved) {
                // A tangent direction at u_k: u_k x a fixed axis, normalised.
                const double ax = 0.3, ay = -0.5, az = 0.81;
                double tx = u.y[k] * az - u.z[k] * ay, ty = u.z[k] * ax - u.x[k] * az,
                       tz = u.x[k] * ay - u.y[k] * ax;
                const double length = std::sqrt(tx * tx + ty * ty + tz * tz);
                tx /= length, ty /= length, tz /= length;
                auto energyAt = [&](double h) {
                    UnitVectors moved = u;
                    moved.x[k] = std::cos(h) * u.x[k] + std::sin(h) * tx;
                    moved.y[k] = std::cos(h) * u.y[k] + std::sin(h) * ty;
                    moved.z[k] = std::cos(h) * u.z[k] + std::sin(h) * tz;
                    return engine.energy(moved);
                };
                const double difference = (energyAt(c.h) - energyAt(-c.h)) / (2 * c.h);
                const double derivative = g.x[k] * tx + g.y[k] * ty + g.z[k] * tz;
                const double norm = std::sqrt(g.x[k] * g.x[k] + g.y[k] * g.y[k] + g.z[k] * g.z[k]);
                EXPECT_NEAR(difference, derivative, 1e-6 * norm) << "point " << k;
                // Tangential: no component along u_k.
                EXPECT_NEAR(g.x[k] * u.x[k] + g.y[k] * u.y[k] + g.z[k] * u.z[k], 0, 1e-15 * norm)
                    << "point " << k;
            }
        }
}

// Pairs too close for the fast forms of the terms (L's product of the d2,
// C's shared division, the Riesz power's range): their rows are computed
// with the plain forms, so the energy still agrees with the plain reference;
// coincident points give +inf as the reference does.
TEST(PairEngine, ExtremelyClosePairsFallBackToThePlainTerms) {
    for (const char* word : kMetrics)
        for (double apart : {1e-100, 1e-160, 1e-200})
            for (VectorPath path : {VectorPath::Baseline, VectorPath::Automatic}) {
                SCOPED_TRACE(std::string(word) + ", " + std::to_string(apart));
                const PairMetric metric = *PairMetric::parse(word);
                UnitVectors u = spreadPoints(40, 2);
                u.x[3] = 1, u.y[3] = 0, u.z[3] = 0;
                u.x[17] = 1, u.y[17] = 0, u.z[17] = apart;
                PairEngine engine(metric, 0, path);
                const double reference = referenceEnergy(u, metric);
                const double energy = engine.energy(u);
                if (std::isinf(reference))
                    EXPECT_EQ(energy, reference);
                else
                    EXPECT_NEAR(energy, reference, 1e-13 * std::abs(reference));
                u.z[17] = 0;
                EXPECT_EQ(engine.energy(u), INFINITY);
                EXPECT_EQ(referenceEnergy(u, metric), INFINITY);
            }
}

// Pairs so close that a pair's weight (1/d2 for L, 1/d^3 for C, 1/d2^2 for
// H) overflows although its gradient term, about the weight times d, is
// still a double: the gradient is finite where the energy is, and points the
// pair apart with its closed-form size.
TEST(PairEngine, CloseTermsThatFitGiveAFiniteGradient) {
    struct Case {
        const char* metric;
        double apart;
        double termSize;  // |gradient| of the pair's points
        double tolerance;  // relative: L's d2 is subnormal there
    };
    const Case cases[] = {{"L", 1e-160, 2e160, 1e-4},
                          {"C", 1e-120, 1e240, 1e-12},
                          {"H", 1e-90, 2e270, 1e-12},
                          {"s=3", 1e-70, 3e280, 1e-12}};
    for (const Case& c : cases)
        for (VectorPath path : {VectorPath::Baseline, VectorPath::Automatic}) {
            SCOPED_TRACE(std::string(c.metric) + ", " + std::to_string(int(path)));
            UnitVectors u;
            append(u, 1, 0, 0);
            append(u, 1, 0, c.apart);
            append(u, 0, 1, 0);
            const Evaluation e = evaluate(*PairMetric::parse(c.metric), u, 1, path);
            ASSERT_TRUE(std::isfinite(e.energy));
            EXPECT_NEAR(e.gradient.z[0], c.termSize, c.tolerance * c.termSize);
            EXPECT_NEAR(e.gradient.z[1], -c.termSize, c.tolerance * c.termSize);
            for (std::size_t i = 0; i < u.size(); ++i)
                EXPECT_TRUE(std::isfinite(e.gradient.x[i]) && std::isfinite(e.gradient.y[i]) &&
                            std::isfinite(e.gradient.z[i]));
        }
}

// The energy of a file, as the exact program evaluates it. The points are
// spread evenly (a spiral): the exact program computes d2 from cosines of
// angle sums and differences, which loses digits for close pairs (on 500
// random points, whose closest pair has d2 = 1.7e-5, it is 2e-12 (H) and
// 1e-11 (G) away from a long-double evaluation, this engine 3e-15 and 2e-14).
TEST(PairEngine, FileEnergyAgreesWithTheExactProgram) {
    ScratchDirectory directory;
    const int n = 500;
    std::vector<double> angles;
    std::string text;
    const double pi = std::acos(-1.0), golden = (3 - std::sqrt(5.0)) * pi;
    for (int k = 0; k < n; ++k) {
        angles.push_back(std::remainder(golden * k, 2 * pi));
        angles.push_back(std::asin(1 - (2 * k + 1.0) / n));
        char line[80];
        std::snprintf(line, sizeof line, "%.17g %.17g\n", angles[2 * k], angles[2 * k + 1]);
        text += line;
    }
    writeFile(directory / "start.txt", text);
    const UnitVectors u = fromAngles(angles);
    for (const char* metric : {"L", "H", "G"}) {
        SCOPED_TRACE(metric);
        const ProgramRun run = runVorlanix(
            {std::to_string(n), metric, "init", "RSSEARCH", "start.txt", "out.txt"}, directory.path());
        const std::vector<double> numbers = numbersIn(run.out);
        ASSERT_FALSE(numbers.empty()) << run.out << run.err;
        const double exact = numbers.back();
        const double energy = PairEngine(*PairMetric::parse(metric)).energy(u);
        EXPECT_NEAR(energy, exact, 1e-12 * std::abs(exact));
    }
}

// --- The kinds' definitions ---------------------------------------------

// Each kind's phi against its closed form, phi' against a central difference
// of phi in long double, the guarded gradient term against 2 phi' delta, and
// the stiffness against d2 |phi'|, at chords from close to antipodal.
TEST(EnergyKind, DefinitionsAgreeWithTheirClosedForms) {
    struct Case {
        const char* metric;
        long double (*phi)(long double d2);
    };
    const Case cases[] = {
        {"L", [](long double d2) { return -logl(d2 / 2); }},
        {"H", [](long double d2) { return 1 / d2; }},
        {"G", [](long double d2) { return 1 / (d2 * d2); }},
        {"C", [](long double d2) { return 1 / sqrtl(d2); }},
        {"s=3", [](long double d2) { return powl(d2, -1.5L); }},
        {"s=0.5", [](long double d2) { return powl(d2, -0.25L); }},
    };
    for (const Case& c : cases)
        for (double d2 : {1e-6, 0.01, 0.5, 1.0, 2.0, 3.9, 4.0}) {
            SCOPED_TRACE(std::string(c.metric) + ", d2 = " + std::to_string(d2));
            const PairMetric metric = *PairMetric::parse(c.metric);
            const PairTerm<double> term = pairTermOf(metric, d2);
            const PairTerm<long double> precise = pairTermOf(metric, static_cast<long double>(d2));
            const long double h = 1e-6L * d2;
            const long double slope = (c.phi(d2 + h) - c.phi(d2 - h)) / (2 * h);
            EXPECT_NEAR(term.value, c.phi(d2), 4e-16 * std::abs(term.value) + 1e-300);
            EXPECT_NEAR(term.slope, slope, 1e-9 * std::abs(term.slope));
            EXPECT_NEAR(precise.value, term.value, 4e-16 * std::abs(term.value) + 1e-300);
            EXPECT_NEAR(precise.slope, term.slope, 4e-16 * std::abs(term.slope));
            EXPECT_EQ(metric.pairEnergy(d2), term.value);
            const double delta = 0.3;
            withEnergyKind(metric.kind, [&](auto kind) {
                using Definition = EnergyKind<decltype(kind)::value>;
                EXPECT_NEAR(Definition::gradientTerm(d2, delta, metric.s), 2 * term.slope * delta,
                            1e-15 * std::abs(term.slope * delta));
                EXPECT_NEAR(Definition::stiffness(d2, metric.s), d2 * std::abs(term.slope),
                            1e-15 * d2 * std::abs(term.slope));
            });
        }
}

// --- Metrics and conversions ---------------------------------------------

TEST(PairMetric, ParsesItsWords) {
    using Kind = PairMetric::Kind;
    struct Case {
        const char* word;
        bool valid;
        Kind kind = Kind::L;
        double s = 0;
        const char* name = "";
    };
    const Case cases[] = {
        {"L", true, Kind::L, 0, "L"},        {"H", true, Kind::H, 2, "H"},
        {"G", true, Kind::G, 4, "G"},        {"C", true, Kind::C, 1, "C"},
        {"s=1", true, Kind::C, 1, "C"},      {"s=2", true, Kind::H, 2, "H"},
        {"s=4", true, Kind::G, 4, "G"},      {"s=2.0", true, Kind::H, 2, "H"},
        {"s=3", true, Kind::Riesz, 3, "s=3"}, {"s=0.5", true, Kind::Riesz, 0.5, "s=0.5"},
        {"s=1e-3", true, Kind::Riesz, 1e-3, "s=0.001"},
        {"", false}, {"l", false}, {"Hydrogen", false}, {"s=", false}, {"s=0", false},
        {"s=-1", false}, {"s=inf", false}, {"s=nan", false}, {"s=1x", false}, {"s= 1", false},
        {"S=2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const std::optional<PairMetric> metric = PairMetric::parse(c.word);
        ASSERT_EQ(metric.has_value(), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(metric->kind, c.kind);
        EXPECT_EQ(metric->s, c.s);
        EXPECT_EQ(metric->name(), c.name);
        const std::optional<PairMetric> again = PairMetric::parse(metric->name());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->kind, metric->kind);
        EXPECT_EQ(again->s, metric->s);
    }
    // A Riesz exponent with all its digits survives the name.
    const PairMetric third = *PairMetric::parse("s=0.33333333333333331");
    EXPECT_EQ(PairMetric::parse(third.name())->s, third.s);
}

// Vectors whose squared components underflow or overflow still come out
// of unit length; the zero vector stays zero.
TEST(UnitVectors, NormaliseAtTheEndsOfTheRange) {
    UnitVectors u(4);
    const double components[4][3] = {{3e-200, 4e-200, 0}, {0, 3e200, -4e200}, {0, 0, 0}, {3, 0, 4}};
    for (int k = 0; k < 4; ++k)
        u.x[k] = components[k][0], u.y[k] = components[k][1], u.z[k] = components[k][2];
    normalise(u);
    const double expected[4][3] = {{0.6, 0.8, 0}, {0, 0.6, -0.8}, {0, 0, 0}, {0.6, 0, 0.8}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(u.x[k], expected[k][0], 2.3e-16);
        EXPECT_NEAR(u.y[k], expected[k][1], 2.3e-16);
        EXPECT_NEAR(u.z[k], expected[k][2], 2.3e-16);
    }
}

TEST(UnitVectors, AnglesRoundTrip) {
    const double pi = std::acos(-1.0);
    std::vector<double> angles{0, 0, pi / 3, -pi / 2, -pi / 4, pi / 2, 3.0, 1e-9,
                               -3.0, -pi / 2 + 1e-7, 1.0, pi / 2 - 1e-12};
    std::uint64_t seed = 6;
    for (int k = 0; k < 100; ++k) {
        angles.push_back((2 * uniform(seed) - 1) * pi);
        angles.push_back(std::asin(2 * uniform(seed) - 1));
    }
    const UnitVectors u = fromAngles(angles);
    for (std::size_t k = 0; k < u.size(); ++k)
        EXPECT_NEAR(u.x[k] * u.x[k] + u.y[k] * u.y[k] + u.z[k] * u.z[k], 1, 4e-16);
    const UnitVectors back = fromAngles(toAngles(u));
    for (std::size_t k = 0; k < u.size(); ++k) {
        SCOPED_TRACE(k);
        // The same point: the longitude of a pole is arbitrary, so compare
        // the vectors, not the angles.
        EXPECT_NEAR(back.x[k], u.x[k], 4e-16);
        EXPECT_NEAR(back.y[k], u.y[k], 4e-16);
        EXPECT_NEAR(back.z[k], u.z[k], 4e-16);
    }
    const std::vector<double> again = toAngles(u);
    // Past the poles of the first three points.
    for (std::size_t k = 6; k < angles.size(); ++k) EXPECT_NEAR(again[k], angles[k], 1e-15) << k;
}

TEST(UnitVectors, NormaliseScalesToUnitLengthAndKeepsZero) {
    UnitVectors u(0);
    append(u, 3, 4, 0);
    append(u, 0, 0, 0);
    append(u, -2, 2, 1);
    normalise(u);
    EXPECT_EQ(u.x[0], 0.6);
    EXPECT_EQ(u.y[0], 0.8);
    EXPECT_EQ(u.x[1], 0);
    EXPECT_EQ(u.z[1], 0);
    for (std::size_t k : {0, 2})
        EXPECT_NEAR(u.x[k] * u.x[k] + u.y[k] * u.y[k] + u.z[k] * u.z[k], 1, 4e-16) << k;
}

}  // namespace
}  // namespace vorlanix
