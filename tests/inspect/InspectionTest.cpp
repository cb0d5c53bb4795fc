// The inspection itself: neighbours, areas, covering, close pairs and energies.
#include "tests/inspect/inspectFixtures.h"

using namespace inspect_fixtures;

// ---- Neighbour counts, areas and covering on configurations whose answer
// is known in closed form.

struct KnownConfiguration {
    const char* name;
    std::vector<Vec3> points;
    std::vector<std::pair<int, int>> pointsByNeighbours;  // (neighbour count, points)
    double coveringCosine;  // of the circumradius of every Delaunay face
    int facesWithMoreCorners;
};

TEST(Inspection, RegularConfigurations) {
    const std::vector<KnownConfiguration> cases = {
        {"tetrahedron", tetrahedron(), {{3, 4}}, 1.0 / 3, 0},
        {"octahedron", octahedron(), {{4, 6}}, 1 / std::sqrt(3.0), 0},
        // Six squares: every Voronoi cell is a triangle. A split of each
        // square by a diagonal would give four 3s and four 6s.
        {"cube", cube(), {{3, 8}}, 1 / std::sqrt(3.0), 6},
        {"icosahedron", icosahedron(), {{5, 12}}, std::sqrt((5 + 2 * std::sqrt(5.0)) / 15), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int n = static_cast<int>(c.points.size());
        const Inspection inspection = inspect(unitVectorsOf(c.points), quick());
        ASSERT_TRUE(inspection.cells) << inspection.whyNoCells;
        const CellMeasures& cells = *inspection.cells;
        for (const auto& [count, points] : c.pointsByNeighbours)
            EXPECT_EQ(cells.pointsWithNeighbours(count), points) << count << " neighbours";
        EXPECT_EQ(cells.facesWithMoreThanThreeCorners(), c.facesWithMoreCorners);
        // Euler: 12, and 2 more for every corner of a face beyond the third.
        EXPECT_EQ(cells.charge, 12 + 2 * c.facesWithMoreCorners);
        // Equal cells, 4 pi / N each.
        for (double area : cells.cellArea) EXPECT_NEAR(area, 4 * kPi / n, 1e-13);
        EXPECT_NEAR(cells.cellAreaMin, 1, 1e-13);
        EXPECT_NEAR(cells.cellAreaMax, 1, 1e-13);
        EXPECT_NEAR(cells.cellAreaStdDev, 0, 1e-13);
        EXPECT_NEAR(cells.coveringAngle, std::acos(c.coveringCosine), 1e-14);
        EXPECT_NEAR(cells.coveringChord, std::sqrt(2 - 2 * c.coveringCosine), 1e-14);
        EXPECT_NEAR(inspection.nearestChordMin, inspection.nearestChordMax, 1e-14);
        EXPECT_NEAR(inspection.meshRatio(),
                    cells.coveringChord / (inspection.nearestChordMin / 2), 1e-15);
        // Nothing but equal defects, each alone.
        EXPECT_TRUE(cells.scars.empty());
        EXPECT_EQ(cells.isolatedFives, c.pointsByNeighbours[0].first == 5 ? n : 0);
    }
}

TEST(Inspection, IcosahedronClosedForms) {
    const Inspection inspection = inspect(unitVectorsOf(icosahedron()));
    // Edge chord of the unit icosahedron: 4 / sqrt(10 + 2 sqrt 5).
    const double edge = 4 / std::sqrt(10 + 2 * std::sqrt(5.0));
    EXPECT_NEAR(inspection.nearestChordMin, edge, 1e-15);
    EXPECT_NEAR(energyOf(inspection, "H"), 39, 1e-12);
    EXPECT_NEAR(energyOf(inspection, "G"), 28.5, 1e-12);
    // 30 edges, 30 pairs at distance 2/sqrt(phi+2)... sum of 1/d over the
    // 66 pairs: 30 at the edge, 30 at the diagonal, 6 antipodal at 2.
    const double diagonal = std::sqrt(4 - edge * edge);
    EXPECT_NEAR(energyOf(inspection, "C"), 30 / edge + 30 / diagonal + 6 / 2.0, 1e-12);
    EXPECT_EQ(inspection.shortestPairs.size(), 5u);
    for (const ClosePair& p : inspection.shortestPairs) EXPECT_NEAR(p.chord, edge, 1e-15);
}

TEST(Inspection, ProgramStartsOfKnownStructure) {
    // The polar start of 400 points has rings with aligned points, whose
    // rectangles are faces of four corners: its Voronoi cells have 60 fives,
    // 328 sixes and 12 sevens.
    const Inspection polar = inspectAngles(polarStart(400), quick());
    ASSERT_TRUE(polar.cells);
    EXPECT_EQ(polar.cells->pointsWithNeighbours(5), 60);
    EXPECT_EQ(polar.cells->pointsWithNeighbours(6), 328);
    EXPECT_EQ(polar.cells->pointsWithNeighbours(7), 12);
    EXPECT_EQ(polar.cells->charge, 12 + 2 * polar.cells->facesWithMoreThanThreeCorners());

    // The icosahedral lattice: twelve lone fives, the rest sixes.
    const Inspection lattice = inspectAngles(latticeStart(3, 1), quick());
    ASSERT_TRUE(lattice.cells);
    EXPECT_EQ(lattice.pointCount, 132);
    EXPECT_EQ(lattice.cells->pointsWithNeighbours(5), 12);
    EXPECT_EQ(lattice.cells->pointsWithNeighbours(6), 120);
    EXPECT_EQ(lattice.cells->isolatedFives, 12);
    EXPECT_TRUE(lattice.cells->scars.empty());
    EXPECT_EQ(lattice.cells->charge, 12);
}

// Points that each have a coincident twin reach their nearest neighbour at
// chord 0; the pairs are still all listed, and the list ends.
TEST(Inspection, CoincidentTwinsStillListEveryPair) {
    InspectOptions options = quick();
    options.shortestPairs = 10;
    const double pole = std::numbers::pi / 2;
    const std::vector<double> twins = {0, pole, 0, -pole, 0, pole, 0, -pole};
    const Inspection inspection = inspectAngles(twins, options);
    ASSERT_EQ(inspection.shortestPairs.size(), 6u);
    EXPECT_EQ(inspection.shortestPairs[0].chord, 0);
    EXPECT_EQ(inspection.shortestPairs[1].chord, 0);
    EXPECT_EQ(inspection.shortestPairs[5].chord, 2);
}

TEST(Inspection, RandomPointsAgreeWithBruteForce) {
    const int n = 1000;
    InspectOptions options = quick();
    options.shortestPairs = 20;
    const Inspection inspection = inspectAngles(pseudoRandomAngles(n), options);
    ASSERT_TRUE(inspection.cells);
    const CellMeasures& cells = *inspection.cells;
    const UnitVectors& u = inspection.points;
    EXPECT_EQ(cells.charge, 12);
    EXPECT_EQ(cells.delaunay.faces.size(), static_cast<std::size_t>(2 * n - 4));

    // Nearest neighbours and the closest pairs, against all pairs.
    std::vector<double> nearest(n, 4.0);
    std::vector<std::tuple<double, int, int>> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (j != i) {
                const double d2 = squaredChord(u, i, j);
                nearest[i] = std::min(nearest[i], d2);
                if (i < j) pairs.push_back({d2, i, j});
            }
    for (int k = 0; k < n; ++k) ASSERT_EQ(inspection.nearestChord[k], std::sqrt(nearest[k])) << k;
    std::sort(pairs.begin(), pairs.end());
    ASSERT_EQ(inspection.shortestPairs.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(inspection.shortestPairs[i].first, std::get<1>(pairs[i]));
        EXPECT_EQ(inspection.shortestPairs[i].second, std::get<2>(pairs[i]));
    }

    // The cells tile the sphere.
    double total = 0;
    for (double area : cells.cellArea) total += area;
    EXPECT_NEAR(total, 4 * kPi, 1e-11);

    // Empty circles, and the covering radius as the farthest any Voronoi
    // corner is from its nearest point.
    double covering = 0;
    for (std::size_t f = 0; f < cells.delaunay.faces.size(); ++f) {
        const Vec3& c = cells.delaunay.centres[f];
        const double level = dot(c, pointOf(u, cells.delaunay.faces[f][0]));
        double closest = 4;
        for (int k = 0; k < n; ++k) {
            ASSERT_LE(dot(c, pointOf(u, k)), level + 1e-12) << "face " << f;
            closest = std::min(closest, norm(c - pointOf(u, k)));
        }
        covering = std::max(covering, closest);
    }
    EXPECT_NEAR(cells.coveringChord, covering, 1e-13);

    // Defects: every one is in exactly one group; no defect is bound (a
    // neighbour of opposite charge) to one outside its group.
    int defects = 0, groupCharge = 0;
    for (int k = 0; k < n; ++k)
        if (cells.neighbourCount(k) != 6) ++defects, groupCharge += 6 - cells.neighbourCount(k);
    int members = cells.isolatedFives + cells.isolatedSevens + cells.isolatedOthers;
    for (const DefectGroup& scar : cells.scars) {
        EXPECT_GE(scar.points.size(), 2u);
        members += static_cast<int>(scar.points.size());
        int charge = 0;
        for (int v : scar.points) {
            charge += 6 - cells.neighbourCount(v);
            for (int w : cells.delaunay.neighbours[v]) {
                if ((6 - cells.neighbourCount(w)) * (6 - cells.neighbourCount(v)) < 0) {
                    EXPECT_EQ(cells.scarOf[w], cells.scarOf[v]);
                }
            }
        }
        EXPECT_EQ(charge, scar.charge);
    }
    EXPECT_EQ(members, defects);
    EXPECT_EQ(groupCharge, 12);
}

TEST(Inspection, LuneCellsOfNearlyThreePoints) {
    // Three points and a fourth 1e-9 from one of them: the cells are nearly
    // the lunes of three points, with edges of almost half a circle between
    // almost antipodal corners. Found by the fuzzer: the areas added up to
    // 4 pi only to 2e-7.
    const std::vector<double> angles = {0, 0, 13, 1, 4, -1.2, 0, 1e-9};
    const Inspection inspection = inspectAngles(angles, quick());
    ASSERT_TRUE(inspection.cells) << inspection.whyNoCells;
    double total = 0;
    for (double area : inspection.cells->cellArea) total += area;
    EXPECT_NEAR(total, 4 * kPi, 1e-13);
    // Three points on the equator and one at the north pole: the three
    // equal cells reach round the south pole, with edges longer than a
    // quarter circle.
    std::vector<Vec3> points;
    for (int k = 0; k < 3; ++k) points.push_back({std::cos(2 * kPi * k / 3), std::sin(2 * kPi * k / 3), 0});
    points.push_back({0, 0, 1});
    const Inspection pole = inspect(unitVectorsOf(points), quick());
    ASSERT_TRUE(pole.cells) << pole.whyNoCells;
    total = 0;
    for (double area : pole.cells->cellArea) total += area;
    EXPECT_NEAR(total, 4 * kPi, 1e-13);
    EXPECT_NEAR(pole.cells->cellArea[0], pole.cells->cellArea[1], 1e-13);
    EXPECT_NEAR(pole.cells->cellArea[1], pole.cells->cellArea[2], 1e-13);
}

// ---- Fault: close pairs measured from the angle formula.

TEST(Inspection, ClosePairsKeepTheirDigits) {
    const std::vector<double> base = pseudoRandomAngles(40);
    for (double shift : {1e-7, 3e-8, 1e-8}) {
        SCOPED_TRACE(shift);
        std::vector<double> angles = base;
        const double longitude = angles[10], latitude = angles[11];
        angles.insert(angles.end(), {longitude + shift, latitude});
        const int n = 41;
        const Inspection inspection = inspectAngles(angles);
        // The true chord, from long double unit vectors.
        auto vector = [](long double l, long double p) {
            return std::array<long double, 3>{std::cos(p) * std::cos(l), std::cos(p) * std::sin(l),
                                              std::sin(p)};
        };
        const auto a = vector(longitude, latitude), b = vector(longitude + shift, latitude);
        const long double chord = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) +
                                            (a[1] - b[1]) * (a[1] - b[1]) +
                                            (a[2] - b[2]) * (a[2] - b[2]));
        EXPECT_NEAR(inspection.nearestChordMin / chord, 1, 1e-8);
        ASSERT_FALSE(inspection.shortestPairs.empty());
        EXPECT_EQ(inspection.shortestPairs[0].first, 5);
        EXPECT_EQ(inspection.shortestPairs[0].second, n - 1);
        // G is dominated by the close pair, so it carries its error 4-fold.
        const UnitVectors others = fromAngles(std::span(angles).first(2 * (n - 1)));
        const double rest = referenceEnergy(others, {PairMetric::Kind::G, 4});
        const long double pairG = 1 / (chord * chord * chord * chord);
        EXPECT_NEAR(energyOf(inspection, "G") / (pairG + rest), 1, 1e-7);
        // Too close for the hull, perhaps, but never "coincident".
        if (!inspection.cells) {
            EXPECT_EQ(inspection.whyNoCells.find("coincide"), std::string::npos);
            EXPECT_NE(inspection.whyNoCells.find("points 5 and 40"), std::string::npos)
                << inspection.whyNoCells;
        }
    }
}

// ---- Fault: N = 2, 3 and coplanar sets are refused outright.

TEST(Inspection, WhatIsDefinedWithoutCells) {
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        double nearestChord;
        const char* why;
    };
    std::vector<Vec3> equator;
    for (int k = 0; k < 6; ++k) equator.push_back({std::cos(k * kPi / 3), std::sin(k * kPi / 3), 0});
    const Case cases[] = {
        {"two antipodal points", {{0, 0, 1}, {0, 0, -1}}, 2, "only 2"},
        {"three on the equator", {{1, 0, 0}, {-0.5, std::sqrt(0.75), 0}, {-0.5, -std::sqrt(0.75), 0}},
         std::sqrt(3.0), "only 3"},
        {"hexagon on the equator", equator, 1, "one plane"},
        {"coincident", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}, {-1, -1, -1}}, 0, "coincide"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UnitVectors points = unitVectorsOf(c.points);
        const Inspection inspection = inspect(points);
        EXPECT_FALSE(inspection.cells);
        EXPECT_NE(inspection.whyNoCells.find(c.why), std::string::npos) << inspection.whyNoCells;
        EXPECT_NEAR(inspection.nearestChordMin, c.nearestChord, 1e-15);
        const double expected = referenceEnergy(points, {PairMetric::Kind::H, 2});
        if (std::isinf(expected)) EXPECT_EQ(energyOf(inspection, "H"), expected);
        else EXPECT_NEAR(energyOf(inspection, "H") / expected, 1, 1e-14);
    }
}

// K pairs whatever K: more than half the points' worth (where the nearest
// chords no longer bound them), more than there are (all of them).
TEST(Inspection, ListsTheClosestPairsAskedFor) {
    const struct {
        int points, asked;
        std::size_t listed;
    } rows[] = {{6, 1000, 15}, {100, 1000, 1000}, {100, 60, 60}, {100, 4950, 4950}, {2, 3, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.points) + " points, " + std::to_string(row.asked) + " pairs");
        InspectOptions options = quick();
        options.shortestPairs = row.asked;
        const Inspection inspection = inspectAngles(pseudoRandomAngles(row.points), options);
        std::vector<std::tuple<double, int, int>> pairs;
        for (int i = 0; i < row.points; ++i)
            for (int j = i + 1; j < row.points; ++j)
                pairs.push_back({squaredChord(inspection.points, i, j), i, j});
        std::sort(pairs.begin(), pairs.end());
        ASSERT_EQ(inspection.shortestPairs.size(), row.listed);
        for (std::size_t k = 0; k < row.listed; ++k) {
            EXPECT_EQ(inspection.shortestPairs[k].first, std::get<1>(pairs[k])) << k;
            EXPECT_EQ(inspection.shortestPairs[k].second, std::get<2>(pairs[k])) << k;
            EXPECT_EQ(inspection.shortestPairs[k].chord, std::sqrt(std::get<0>(pairs[k]))) << k;
        }
    }
}

// ---- Energies: the engine's for unit vectors, the program's exact ones
// beside them on request.

TEST(Inspection, EnergiesFromBothEvaluations) {
    const std::vector<double> angles = pseudoRandomAngles(50);
    InspectOptions options;
    options.exactEnergies = true;
    options.rieszExponents = {1.5, 2, 1};
    const Inspection inspection = inspectAngles(angles, options);
    const UnitVectors u = fromAngles(angles);
    std::vector<std::string> names;
    for (const EnergyValue& e : inspection.energies) {
        names.push_back(e.metric);
        // The engine's own evaluation: its bits, not the plain loop's.
        PairEngine engine(*PairMetric::parse(e.metric));
        EXPECT_EQ(e.value, engine.energy(u)) << e.metric;
        EXPECT_NEAR(e.value / referenceEnergy(u, *PairMetric::parse(e.metric)), 1, 1e-13);
    }
    // s = 2 and s = 1 are H and C: each has its line, with the kind's value.
    EXPECT_EQ(names, (std::vector<std::string>{"L", "H", "G", "C", "s=1.5", "s=2", "s=1"}));
    EXPECT_EQ(inspection.energies[5].value, inspection.energies[1].value);
    EXPECT_EQ(inspection.energies[6].value, inspection.energies[3].value);
    ASSERT_EQ(inspection.exactEnergies.size(), 3u);
    for (int metric = 0; metric < 3; ++metric) {
        EXPECT_EQ(inspection.exactEnergies[metric].value,
                  sequentialEnergy(angles.data(), 50, metric));
        EXPECT_NEAR(inspection.exactEnergies[metric].value / inspection.energies[metric].value, 1,
                    1e-13);
    }
    EXPECT_TRUE(inspect(u, quick()).energies.empty());
}
