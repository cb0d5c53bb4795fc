// The picture of the cells.
#include "tests/inspect/inspectFixtures.h"

using namespace inspect_fixtures;

// ---- The picture.

TEST(Picture, IsWellFormedWithACellForEveryPoint) {
    const std::vector<std::pair<const char*, std::vector<double>>> cases = {
        {"icosahedron", anglesOf(icosahedron())},
        {"cube", anglesOf(cube())},
        {"polar <400> & more", polarStart(400)},
    };
    for (const auto& [name, angles] : cases)
        for (CellColouring colouring : {CellColouring::Neighbours, CellColouring::Area}) {
            SCOPED_TRACE(name);
            const Inspection inspection = inspectAngles(angles, quick());
            const std::string svg = svgPicture(inspection, name, colouring);
            std::string why;
            EXPECT_TRUE(wellFormedXml(svg, why)) << why;
            const std::set<int> drawn = pointsWithCells(svg);
            EXPECT_EQ(drawn.size(), static_cast<std::size_t>(inspection.pointCount));
            EXPECT_GE(occurrences(svg, "class=\"point"), static_cast<std::size_t>(inspection.pointCount));
            // Scars are outlined, and only where there are some.
            EXPECT_EQ(svg.find("class=\"scar\"") != std::string::npos,
                      !inspection.cells->scars.empty());
        }
}

// The area scale leaves out the most extreme cells: an end beyond which some
// lie has an arrow and a sign, and the count is told; an end that holds
// every cell has neither.
TEST(Picture, TheAreaScaleMarksTheEndsThatCellsLieBeyond) {
    const std::string even =
        svgPicture(inspect(unitVectorsOf(icosahedron()), quick()), "ico", CellColouring::Area);
    EXPECT_EQ(even.find("<polygon class=\"swatch\""), std::string::npos);
    EXPECT_EQ(even.find("beyond the scale"), std::string::npos);
    EXPECT_EQ(even.find("\u2264"), std::string::npos);

    const Inspection random = inspectAngles(pseudoRandomAngles(2000), quick());
    const std::string svg = svgPicture(random, "random", CellColouring::Area);
    std::string why;
    EXPECT_TRUE(wellFormedXml(svg, why)) << why;
    const double mean = 4 * kPi / random.pointCount;
    const auto [low, high] =
        std::minmax_element(random.cells->cellArea.begin(), random.cells->cellArea.end());
    // The scale's ends as drawn, and the cells beyond them.
    std::smatch ends;
    ASSERT_TRUE(std::regex_search(svg, ends, std::regex("y=\"66\">(\u2264 )?([0-9.]+)</text>")));
    const double lowEnd = std::stod(ends[2]);
    ASSERT_TRUE(std::regex_search(svg, ends, std::regex("y=\"66\">(\u2265 )?([0-9.]+)</text>\n<text[^>]*>cell area")));
    const double highEnd = std::stod(ends[2]);
    const bool clippedLow = *low / mean < lowEnd * (1 - 1e-3), clippedHigh = *high / mean > highEnd * (1 + 1e-3);
    ASSERT_TRUE(clippedLow || clippedHigh);
    EXPECT_EQ(svg.find("\u2264 ") != std::string::npos, clippedLow);
    EXPECT_EQ(svg.find("\u2265 ") != std::string::npos, clippedHigh);
    EXPECT_EQ(occurrences(svg, "<polygon class=\"swatch\""), std::size_t{clippedLow} + clippedHigh);
    EXPECT_TRUE(std::regex_search(svg, std::regex("[0-9]+ cells? beyond the scale"))) << svg.substr(0, 3000);
}

TEST(Picture, DotsStandOutOnDarkCells) {
    // Every cell of the cube has three neighbours, the darkest fill.
    const Inspection inspection = inspect(unitVectorsOf(cube()), quick());
    const std::string svg = svgPicture(inspection, "cube");
    EXPECT_EQ(occurrences(svg, "class=\"point light\""), 8u);
    // White dots on the blue fives, dark ones on the light grey sixes.
    const std::string ico =
        svgPicture(inspect(unitVectorsOf(icosahedronWithFaceCentres()), quick()), "ico");
    EXPECT_EQ(occurrences(ico, "class=\"point light\""), 12u);
    EXPECT_EQ(occurrences(ico, "class=\"point\""), 20u);
}

TEST(Picture, MarksScaleWithThePointCountAndTheLegendDoesNotOverlap) {
    auto edgeWidth = [](const std::string& svg) {
        static const std::regex group("<g stroke-width=\"([0-9.]+)\">");
        std::smatch m;
        return std::regex_search(svg, m, group) ? std::stod(m[1]) : -1.0;
    };
    auto dotRadius = [](const std::string& svg) {
        static const std::regex dot("class=\"point[^\"]*\" cx=\"[0-9.]+\" cy=\"[0-9.]+\" r=\"([0-9.]+)\"");
        std::smatch m;
        return std::regex_search(svg, m, dot) ? std::stod(m[1]) : -1.0;
    };
    const std::string small = svgPicture(inspectAngles(pseudoRandomAngles(400), quick()), "a");
    const std::string large = svgPicture(inspectAngles(pseudoRandomAngles(40000), quick()), "b");
    EXPECT_LT(edgeWidth(large), 0.5 * edgeWidth(small));
    EXPECT_LT(dotRadius(large), 0.5 * dotRadius(small));
    // A dot and an edge never cover more than a fifth of a cell's width.
    const double spacing = 300 * std::sqrt(4 * kPi / 40000);
    EXPECT_LT(2 * dotRadius(large), 0.2 * spacing + 0.5);

    // Legend entries: each swatch starts after the previous text ends, the
    // text taken at 0.64 em a character, more than DejaVu Sans needs.
    static const std::regex entry(
        "<rect class=\"swatch\" x=\"([0-9.]+)\"[^>]*/>\n<text class=\"legend\" x=\"[0-9.]+\" "
        "y=\"66\">([^<]*)</text>");
    double end = 0;
    int entries = 0;
    for (auto it = std::sregex_iterator(large.begin(), large.end(), entry);
         it != std::sregex_iterator(); ++it, ++entries) {
        const double x = std::stod((*it)[1]);
        EXPECT_GE(x, end) << (*it)[2];
        end = x + 24 + 0.64 * 15 * (*it)[2].str().size();
    }
    EXPECT_GE(entries, 5);
    EXPECT_LE(end, 1400);
}

TEST(Picture, LoneDefectsAreRingedWhereTheirCellsAreSpecks) {
    // The lattice's twelve fives: plain cells at 12 002 points, ringed at
    // 32 672, where a cell is under 6 pixels across (the legend has a ring
    // too).
    const std::string plain = svgPicture(inspectAngles(latticeStart(20, 20), quick()), "a");
    EXPECT_EQ(occurrences(plain, "class=\"ring\""), 0u);
    const std::string ringed = svgPicture(inspectAngles(latticeStart(33, 33), quick()), "b");
    EXPECT_EQ(occurrences(ringed, "class=\"ring\""), 13u);
    EXPECT_NE(ringed.find("lone defect"), std::string::npos);
}

TEST(Picture, CellsTileEachDiscExactly) {
    // Clipped at the limb and closed along it, the cells of each view lie
    // within its disc (350 or 1050 across, 418 down, radius 300) and cover
    // it without gaps or overlaps: their areas add up to the disc's.
    for (int n : {8, 12, 300}) {
        SCOPED_TRACE(n);
        const std::vector<double> angles = n == 12  ? anglesOf(icosahedron())
                                           : n == 8 ? anglesOf(cube())
                                                    : pseudoRandomAngles(n);
        const std::string svg = svgPicture(inspectAngles(angles, quick()), "case");
        static const std::regex path("<path class=\"cell\"[^>]* d=\"([^\"]*)\"");
        static const std::regex corner("[ML]([0-9.-]+) ([0-9.-]+)");
        double area[2] = {0, 0};
        for (auto p = std::sregex_iterator(svg.begin(), svg.end(), path);
             p != std::sregex_iterator(); ++p) {
            const std::string d = (*p)[1];
            std::vector<std::pair<double, double>> corners;
            for (auto c = std::sregex_iterator(d.begin(), d.end(), corner);
                 c != std::sregex_iterator(); ++c)
                corners.push_back({std::stod((*c)[1]), std::stod((*c)[2])});
            ASSERT_GE(corners.size(), 3u);
            const int view = corners[0].first < 700 ? 0 : 1;
            double twice = 0;
            for (std::size_t i = 0; i < corners.size(); ++i) {
                const auto [x, y] = corners[i];
                const auto [nx, ny] = corners[(i + 1) % corners.size()];
                ASSERT_LE(std::hypot(x - (view == 0 ? 350 : 1050), y - 418), 300.01) << d;
                twice += x * ny - nx * y;
            }
            area[view] += std::fabs(twice) / 2;
        }
        const double disc = kPi * 300 * 300;
        EXPECT_NEAR(area[0], disc, 0.002 * disc);
        EXPECT_NEAR(area[1], disc, 0.002 * disc);
    }
}
