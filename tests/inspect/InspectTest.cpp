#include <dirent.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "inspect/inspection.h"
#include "optim/RunError.h"
#include "sphere/energy.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

// A fresh directory per test, so that the files of one never meet another's.
std::string freshDirectory() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string dir = ::testing::TempDir() + "inspect-" + info->test_suite_name() + "-" +
                            info->name();
    std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str());
    return dir;
}

std::string writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path) << contents;
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

std::vector<double> anglesOf(const std::vector<Vec3>& points) {
    std::vector<double> angles;
    for (const Vec3& p : points) {
        const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        angles.push_back(std::atan2(p.y, p.x));
        angles.push_back(std::asin(p.z / r));
    }
    return angles;
}

std::string configurationText(const std::vector<double>& angles) {
    std::string text;
    char line[80];
    for (std::size_t k = 0; k + 1 < angles.size(); k += 2) {
        std::snprintf(line, sizeof line, "%30.25g %30.25g\n", angles[k], angles[k + 1]);
        text += line;
    }
    return text;
}

std::vector<Vec3> icosahedron() {
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<Vec3> v;
    for (double a : {-1.0, 1.0})
        for (double b : {-g, g}) {
            v.push_back({0, a, b});
            v.push_back({a, b, 0});
            v.push_back({b, 0, a});
        }
    return v;
}

// The 12 vertices of the icosahedron and the centres of its 20 faces.
std::vector<Vec3> icosahedronWithFaceCentres() {
    std::vector<Vec3> v = icosahedron();
    const std::vector<Vec3> corners = v;
    auto edge = [&](int i, int j) {
        const double dx = corners[i].x - corners[j].x, dy = corners[i].y - corners[j].y,
                     dz = corners[i].z - corners[j].z;
        return std::fabs(dx * dx + dy * dy + dz * dz - 4) < 1e-9;
    };
    for (int i = 0; i < 12; ++i)
        for (int j = i + 1; j < 12; ++j)
            for (int k = j + 1; k < 12; ++k)
                if (edge(i, j) && edge(j, k) && edge(i, k))
                    v.push_back({corners[i].x + corners[j].x + corners[k].x,
                                 corners[i].y + corners[j].y + corners[k].y,
                                 corners[i].z + corners[j].z + corners[k].z});
    return v;
}

std::vector<Vec3> cube() {
    std::vector<Vec3> v;
    for (double a : {-1.0, 1.0})
        for (double b : {-1.0, 1.0})
            for (double c : {-1.0, 1.0}) v.push_back({a, b, c});
    return v;
}

// Points uniform on the sphere from a fixed linear congruential generator.
std::vector<double> pseudoRandomAngles(int count) {
    unsigned long long state = 20261222;
    auto uniform = [&]() {
        state = (state * 6364136223846793005ULL + 1442695040888963407ULL);
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<double> angles;
    for (int k = 0; k < count; ++k) {
        angles.push_back(2 * kPi * uniform() - kPi);
        angles.push_back(std::asin(2 * uniform() - 1));
    }
    return angles;
}

struct CommandResult {
    int status;
    std::string out, err;
};

CommandResult runInspect(const std::string& dir, const std::string& arguments) {
    const std::string out = dir + "/stdout.txt", err = dir + "/stderr.txt";
    const int raw = std::system((std::string("'") + VORLANIX_INSPECT_EXECUTABLE + "' " +
                                 arguments + " >'" + out + "' 2>'" + err + "'")
                                    .c_str());
    CommandResult run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(out), readFile(err)};
    std::remove(out.c_str());
    std::remove(err.c_str());
    return run;
}

// A small check of XML well-formedness: balanced and properly nested tags,
// quoted attributes without duplicates, known entities, no stray '<' or '&'.
bool wellFormedXml(const std::string& s, std::string& why) {
    std::vector<std::string> open;
    int roots = 0;
    std::size_t i = 0;
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
               c == '.';
    };
    auto entityOk = [&](std::size_t at) {
        static const std::regex entity("&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
        return std::regex_search(s.begin() + at, s.begin() + std::min(s.size(), at + 12), entity,
                                 std::regex_constants::match_continuous);
    };
    auto name = [&]() {
        const std::size_t start = i;
        while (i < s.size() && isNameChar(s[i])) ++i;
        return s.substr(start, i - start);
    };
    while (i < s.size()) {
        if (s[i] == '&') {
            if (!entityOk(i)) return why = "bad entity at " + std::to_string(i), false;
            ++i;
        } else if (s[i] != '<') {
            if (open.empty() && !std::isspace(static_cast<unsigned char>(s[i])))
                return why = "text outside the root at " + std::to_string(i), false;
            ++i;
        } else if (s.compare(i, 2, "<?") == 0 || s.compare(i, 4, "<!--") == 0) {
            const bool instruction = s[i + 1] == '?';
            const std::size_t end = s.find(instruction ? "?>" : "-->", i);
            if (end == std::string::npos) return why = "unclosed <? or <!--", false;
            i = end + (instruction ? 2 : 3);
        } else if (s.compare(i, 2, "</") == 0) {
            i += 2;
            const std::string tag = name();
            if (i >= s.size() || s[i] != '>') return why = "bad closing tag " + tag, false;
            if (open.empty() || open.back() != tag)
                return why = "closing " + tag + " does not match", false;
            open.pop_back();
            ++i;
        } else {
            ++i;
            const std::string tag = name();
            if (tag.empty()) return why = "empty tag name at " + std::to_string(i), false;
            if (open.empty()) ++roots;
            std::set<std::string> attributes;
            for (;;) {
                while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                if (i >= s.size()) return why = "unclosed tag " + tag, false;
                if (s.compare(i, 2, "/>") == 0) {
                    i += 2;
                    break;
                }
                if (s[i] == '>') {
                    open.push_back(tag);
                    ++i;
                    break;
                }
                const std::string attribute = name();
                if (attribute.empty() || !attributes.insert(attribute).second)
                    return why = "bad or repeated attribute in " + tag, false;
                if (i + 1 >= s.size() || s[i] != '=' || (s[i + 1] != '"' && s[i + 1] != '\''))
                    return why = "unquoted attribute " + attribute, false;
                const char quote = s[i + 1];
                i += 2;
                while (i < s.size() && s[i] != quote) {
                    if (s[i] == '<') return why = "'<' in attribute " + attribute, false;
                    if (s[i] == '&' && !entityOk(i)) return why = "bad entity in attribute", false;
                    ++i;
                }
                if (i >= s.size()) return why = "unclosed attribute " + attribute, false;
                ++i;
            }
        }
    }
    if (!open.empty()) return why = "unclosed element " + open.back(), false;
    if (roots != 1) return why = std::to_string(roots) + " root elements", false;
    return true;
}

// The points whose cells are drawn, each counted once however many pieces
// it has.
std::set<int> pointsWithCells(const std::string& svg) {
    static const std::regex cell("<path class=\"cell\" data-point=\"([0-9]+)\"");
    std::set<int> points;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell);
         it != std::sregex_iterator(); ++it)
        points.insert(std::stoi((*it)[1]));
    return points;
}

int neighbourTotal(const Inspection& inspection) {
    int total = inspection.pointsWithNeighboursFrom(9);
    for (int count = 3; count <= 8; ++count) total += inspection.pointsWithNeighbours(count);
    return total;
}
}  // namespace

struct Polyhedron {
    const char* name;
    std::vector<Vec3> points;
    std::vector<std::pair<int, int>> pointsByNeighbours;  // (neighbour count, points)
};

TEST(Inspection, NeighbourCountsOfRegularConfigurations) {
    const std::vector<Polyhedron> cases = {
        {"tetrahedron", {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}, {{3, 4}}},
        {"octahedron", {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
         {{4, 6}}},
        {"icosahedron", icosahedron(), {{5, 12}}},
        {"icosahedron and face centres", icosahedronWithFaceCentres(), {{5, 12}, {6, 20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> angles = anglesOf(c.points);
        const int n = static_cast<int>(c.points.size());
        const Inspection inspection = inspectConfiguration(angles, c.name);
        EXPECT_EQ(inspection.pointCount, n);
        for (const auto& [count, points] : c.pointsByNeighbours)
            EXPECT_EQ(inspection.pointsWithNeighbours(count), points) << count << " neighbours";
        EXPECT_EQ(neighbourTotal(inspection), n);
        EXPECT_EQ(inspection.charge, 12);
        EXPECT_EQ(inspection.triangulation.triangles.size(), static_cast<std::size_t>(2 * n - 4));
        for (int metric = 0; metric < 3; ++metric)
            EXPECT_EQ(inspection.energy[metric], sequentialEnergy(angles.data(), n, metric));
        // Every point of these is as near its nearest neighbour as any other.
        EXPECT_NEAR(inspection.nearestChordMin, inspection.nearestChordMax, 1e-12);
    }
}

TEST(Inspection, CocircularPointsStillGiveATriangulation) {
    // The faces of the cube are squares: four points on one circle, whose
    // split into two triangles either way is Delaunay.
    const Inspection inspection = inspectConfiguration(anglesOf(cube()), "cube");
    EXPECT_EQ(inspection.triangulation.triangles.size(), 12u);
    EXPECT_EQ(inspection.charge, 12);
    EXPECT_EQ(neighbourTotal(inspection), 8);
    for (int k = 0; k < 8; ++k) {
        EXPECT_GE(inspection.neighbourCount(k), 3);
        EXPECT_LE(inspection.neighbourCount(k), 6);
    }
    EXPECT_NEAR(inspection.nearestChordMin, 2 / std::sqrt(3.0), 1e-12);
}

TEST(Inspection, PseudoRandomThousandPointsFormADelaunayTriangulation) {
    const int n = 1000;
    const std::vector<double> angles = pseudoRandomAngles(n);
    const Inspection inspection = inspectConfiguration(angles, "random");
    const SphereTriangulation& tri = inspection.triangulation;
    EXPECT_EQ(inspection.charge, 12);
    EXPECT_EQ(neighbourTotal(inspection), n);
    ASSERT_EQ(tri.triangles.size(), static_cast<std::size_t>(2 * n - 4));

    // Neighbours are mutual and distinct, and the nearest points found
    // among them are the nearest of all pairs.
    for (int k = 0; k < n; ++k) {
        const auto& around = tri.neighbours[k];
        EXPECT_EQ(std::set<int>(around.begin(), around.end()).size(), around.size());
        for (int j : around) {
            const auto& back = tri.neighbours[j];
            EXPECT_NE(std::find(back.begin(), back.end(), k), back.end());
        }
    }
    std::vector<double> nearest(n, 4.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (j != i) nearest[i] = std::min(nearest[i], squaredChord(angles.data(), i, j));
    EXPECT_EQ(inspection.nearestChordMin, std::sqrt(*std::min_element(nearest.begin(), nearest.end())));
    EXPECT_EQ(inspection.nearestChordMax, std::sqrt(*std::max_element(nearest.begin(), nearest.end())));

    // Empty circles: no point lies beyond the plane of a triangle, that is
    // inside its circumcircle.
    for (std::size_t t = 0; t < tri.triangles.size(); ++t) {
        const Vec3& c = tri.circumcentres[t];
        const Vec3& a = inspection.positions[tri.triangles[t][0]];
        const double level = c.x * a.x + c.y * a.y + c.z * a.z;
        for (const Vec3& p : inspection.positions)
            ASSERT_LE(c.x * p.x + c.y * p.y + c.z * p.z, level + 1e-12) << "triangle " << t;
    }
}

TEST(Inspection, RejectsConfigurationsThatSpanNoSolid) {
    auto messageFor = [](const std::vector<double>& angles) {
        try {
            inspectConfiguration(angles, "case");
        } catch (const RunError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    std::vector<double> equator, smallCircle;
    for (int k = 0; k < 7; ++k) {
        equator.insert(equator.end(), {0.9 * k, 0.0});
        smallCircle.insert(smallCircle.end(), {0.9 * k, 0.6});
    }
    EXPECT_NE(messageFor(equator).find("one plane"), std::string::npos) << messageFor(equator);
    EXPECT_NE(messageFor(smallCircle).find("one plane"), std::string::npos);
    EXPECT_NE(messageFor({0, 0, 1, 1, 2, 0.5, 1, 1, -1, -1}).find("points 2 and 4"),
              std::string::npos);
    // Three points about 3e-8 apart along the equator: the energies still
    // see distinct points, but the middle one sinks into the hull by less
    // than rounding and is no corner of it.
    const std::string near =
        messageFor({0, 0, 3e-8, 0, -3e-8, 0, 1, 1, 2, 0.5, -1, -1, 0.3, -0.2});
    EXPECT_NE(near.find("too close together to triangulate"), std::string::npos) << near;
}

TEST(InspectCommand, ReportsOneItemALine) {
    const std::string dir = freshDirectory();
    const std::vector<double> angles = anglesOf(icosahedron());
    const std::string file = writeFile(dir + "/ico.txt", configurationText(angles));
    const CommandResult run = runInspect(dir, "'" + file + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // 25 significant digits carry every angle through the file exactly.
    char energies[200];
    std::snprintf(energies, sizeof energies, "energy L: %.17g\nenergy H: %.17g\nenergy G: %.17g\n",
                  sequentialEnergy(angles.data(), 12, 0), sequentialEnergy(angles.data(), 12, 1),
                  sequentialEnergy(angles.data(), 12, 2));
    const std::regex layout(std::string("points: 12\n") + energies +
                            "nearest neighbour chord min: [0-9.e+-]+\n"
                            "nearest neighbour chord max: [0-9.e+-]+\n"
                            "neighbours 3: 0\nneighbours 4: 0\nneighbours 5: 12\n"
                            "neighbours 6: 0\nneighbours 7: 0\nneighbours 8: 0\n"
                            "neighbours 9 or more: 0\ntriangles: 20\ncharge: 12\n");
    EXPECT_TRUE(std::regex_match(run.out, layout)) << run.out;
}

TEST(InspectCommand, BadInputGivesOneLineAndStatusTwo) {
    const std::string dir = freshDirectory();
    struct Case {
        const char* name;
        const char* contents;  // nullptr: no file at all
        const char* expected;
    };
    const Case cases[] = {
        {"two points", "0 0\n3.14159 0\n", "holds 2 points: a triangulation of the sphere needs at least 4"},
        {"three points", "0 0 2 0\n4 1\n", "holds 3 points"},
        {"empty", "", "holds 0 points"},
        {"odd count", "0 0\n1 1\n2\n", "holds 5 numbers, an odd count"},
        {"not a number", "0 0\n1 one\n2 1\n3 1\n", "line 2: 'one' is not a number"},
        {"trailing letters", "0 0\n1 1.5x\n2 1\n3 1\n", "'1.5x' is not a number"},
        {"nan", "0 0\n1 nan\n2 1\n3 1\n", "'nan' is not a finite number"},
        {"infinity", "0 0\n1 -inf\n2 1\n3 1\n", "'-inf' is not a finite number"},
        {"overflow", "0 0\n1 1e999\n2 1\n3 1\n", "'1e999' is not a finite number"},
        {"one plane", "0 0\n1 0\n2 0\n3 0\n4 0\n", "all points lie on one plane"},
        {"coincident", "0 0\n1 1\n2 0.5\n1 1\n-1 -1\n", "points 2 and 4 (counted from 1) coincide"},
        {"missing", nullptr, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/input.txt";
        std::remove(file.c_str());
        if (c.contents != nullptr) writeFile(file, c.contents);
        const CommandResult run = runInspect(dir, "'" + file + "' --svg '" + dir + "/out.svg'");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("vorlanix-inspect: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Qhull's own messages stay out of sight.
        EXPECT_EQ(run.err.find("QH"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(dir + "/out.svg"), "");
    }
}

TEST(InspectCommand, UsageErrors) {
    const std::string dir = freshDirectory();
    for (const char* arguments : {"", "--svg", "a.txt b.txt", "a.txt --png x"}) {
        SCOPED_TRACE(arguments);
        const CommandResult run = runInspect(dir, arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("usage: vorlanix-inspect FILE [--svg OUT.svg]"), std::string::npos);
    }
    const CommandResult help = runInspect(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, "usage: vorlanix-inspect FILE [--svg OUT.svg]\n");
}

TEST(Picture, IsWellFormedWithACellForEveryPoint) {
    const std::vector<std::pair<const char*, std::vector<double>>> cases = {
        {"icosahedron", anglesOf(icosahedron())},
        {"cube", anglesOf(cube())},
        {"random <1000> & more", pseudoRandomAngles(1000)},
    };
    for (const auto& [name, angles] : cases) {
        SCOPED_TRACE(name);
        const Inspection inspection = inspectConfiguration(angles, name);
        const std::string svg = svgPicture(inspection, name);
        std::string why;
        EXPECT_TRUE(wellFormedXml(svg, why)) << why;
        const std::set<int> drawn = pointsWithCells(svg);
        EXPECT_EQ(drawn.size(), static_cast<std::size_t>(inspection.pointCount));
        EXPECT_TRUE(drawn.empty() || *drawn.rbegin() == inspection.pointCount - 1);
        // Each visible point has a dot.
        std::size_t dots = 0;
        for (std::size_t at = svg.find("class=\"point\""); at != std::string::npos;
             at = svg.find("class=\"point\"", at + 1))
            ++dots;
        EXPECT_GE(dots, static_cast<std::size_t>(inspection.pointCount));
    }
}

TEST(Picture, CellsTileEachDiscExactly) {
    // Clipped at the limb and closed along it, the cells of each view lie
    // within its disc (350 or 1050 across, 418 down, radius 300) and cover
    // it without gaps or overlaps: their areas add up to the disc's.
    for (int n : {12, 300}) {
        SCOPED_TRACE(n);
        const std::vector<double> angles =
            n == 12 ? anglesOf(icosahedron()) : pseudoRandomAngles(n);
        const std::string svg = svgPicture(inspectConfiguration(angles, "case"), "case");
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

TEST(InspectCommand, WritesThePictureWholeAndNothingElse) {
    const std::string dir = freshDirectory();
    const std::vector<double> angles = anglesOf(icosahedronWithFaceCentres());
    const std::string file = writeFile(dir + "/p32.txt", configurationText(angles));
    const std::string picture = dir + "/p32.svg";
    writeFile(picture, "old contents");
    const CommandResult run = runInspect(dir, "'" + file + "' --svg '" + picture + "'");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("neighbours 6: 20\n"), std::string::npos);
    const std::string svg = readFile(picture);
    std::string why;
    EXPECT_TRUE(wellFormedXml(svg, why)) << why;
    EXPECT_EQ(pointsWithCells(svg).size(), 32u);
    std::vector<std::string> files = filesIn(dir);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"p32.svg", "p32.txt"}));

    // An unwritable target: one message, and the report is not printed.
    const CommandResult failed = runInspect(dir, "'" + file + "' --svg '" + dir + "/no/such/dir/x.svg'");
    EXPECT_EQ(failed.status, 2);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err.rfind("vorlanix-inspect: cannot write", 0), 0u) << failed.err;
}
