/*
 * Checks the inspection of points on the sphere from the library calls up to the finished command.
 * Most checks start from a named solid or a fixed pseudo-random set, turn it into unit vectors or
 * angles, and compare the result with closed forms, with brute force over the pairs, or with a
 * slower reference sum. The command's checks write such points to a file in a fresh directory and
 * look at exit status, both output streams and the files left. The pictures are read back as text
 * through regular expressions. The helpers come first; a path from freshDirectory is good only
 * until its next call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cartesian/pairEngine.h"
#include "common/runError.h"
#include "inspect/inspection.h"
#include "inspect/phaseTicker.h"
#include "inspect/vec3.h"
#include "sphere/configurations.h"
#include "sphere/energy.h"
#include "sphere/uniS2.h"
#include "tests/support/programRun.h"

using namespace vorlanix;

namespace {
constexpr double kPi = std::numbers::pi;

// A fresh directory of its own for each test, and for each run of the
// suite beside another (ctest -j, another build): removed when the next
// test asks for one, or at the end.
std::string freshDirectory() {
    static std::unique_ptr<ScratchDirectory> current;
    // Reset first, so that the old directory is gone before the new one is made. Paths from an
    // earlier call then lead nowhere: a test should call this once and keep the string.
    current.reset();
    current = std::make_unique<ScratchDirectory>();
    return current->path().string();
}

std::string writeFile(const std::string& path, const std::string& contents) {
    // The temporary stream is closed at the end of the statement, so the contents are on file
    // before a command is run on it. An existing file is replaced. The path is given back so that
    // the call can stand where a file name is wanted.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened gives an empty string and no error. The tests below use this to
    // say that an output was not written, which also accepts an empty file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            // Names with a leading dot are kept, apart from the two directory entries, so a hidden
            // temporary file would show up in the comparisons.
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    // readdir promises no order; sorted names can be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The solids below are given with handy coordinates of various lengths, so they are brought to
// length 1 here. The order is kept: index k means the same point in both forms.
UnitVectors unitVectorsOf(const std::vector<Vec3>& list) {
    UnitVectors points(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Vec3 u = normalised(list[k]);
        points.x[k] = u.x, points.y[k] = u.y, points.z[k] = u.z;
    }
    return points;
}

std::vector<double> anglesOf(const std::vector<Vec3>& points) {
    return toAngles(unitVectorsOf(points));
}

std::string configurationText(const std::vector<double>& angles) {
    std::string text;
    char line[80];
    // Longitude and latitude of one point on each line. 25 significant digits are more than the 17
    // that bring a double back unchanged, so the command works on the same numbers as the test.
    // Two such fields with blank and newline stay below the 80 characters of the buffer.
    for (std::size_t k = 0; k + 1 < angles.size(); k += 2) {
        std::snprintf(line, sizeof line, "%30.25g %30.25g\n", angles[k], angles[k + 1]);
        text += line;
    }
    return text;
}

// Four corners of a cube, no two of them joined by an edge; they have length sqrt(3).
std::vector<Vec3> tetrahedron() { return {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}; }
std::vector<Vec3> octahedron() {
    return {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
}
std::vector<Vec3> cube() {
    std::vector<Vec3> v;
    for (double a : {-1.0, 1.0})
        for (double b : {-1.0, 1.0})
            for (double c : {-1.0, 1.0}) v.push_back({a, b, c});
    return v;
}
std::vector<Vec3> icosahedron() {
    // The golden ratio. The vertices are (0, a, b) and its cyclic shifts with a = +-1 and b = +-g:
    // four sign pairs times three positions make 12, with edges of length 2.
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
    // A copy of the 12 vertices, because v grows in the loop below while the corners are still
    // being read.
    const std::vector<Vec3> corners = v;
    auto edge = [&](int i, int j) {
        const Vec3 d = corners[i] - corners[j];
        // The squared edge is 4, while the next distance squared is 4 g^2, about 10.5, so the
        // tolerance has to cover rounding only.
        return std::fabs(dot(d, d) - 4) < 1e-9;
    };
    // With i < j < k a triangle is met once, and three vertices joined pairwise are a face of the
    // icosahedron. The sum of its corners points to the face's centre; its length does not matter,
    // as unitVectorsOf normalises it. Fixed order: vertices at 0 to 11, centres from 12 on.
    for (int i = 0; i < 12; ++i)
        for (int j = i + 1; j < 12; ++j)
            for (int k = j + 1; k < 12; ++k)
                if (edge(i, j) && edge(j, k) && edge(i, k))
                    v.push_back(corners[i] + corners[j] + corners[k]);
    return v;
}

// Points uniform on the sphere from a fixed linear congruential generator.
std::vector<double> pseudoRandomAngles(int count) {
    unsigned long long state = 20261222;
    auto uniform = [&]() {
        // The unsigned product wraps modulo 2^64, which is the generator's modulus. The shift
        // keeps the upper 53 bits, as many as a double holds, and the division by 2^53 brings them
        // into [0, 1). The fixed start gives the same points in each run, and a shorter set is the
        // beginning of a longer one.
        state = (state * 6364136223846793005ULL + 1442695040888963407ULL);
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<double> angles;
    for (int k = 0; k < count; ++k) {
        angles.push_back(2 * kPi * uniform() - kPi);
        // Area on the sphere goes with the sine of the latitude, so the sine is drawn uniformly; a
        // uniform latitude would crowd the poles.
        angles.push_back(std::asin(2 * uniform() - 1));
    }
    return angles;
}

// The program's own starts.
std::vector<double> polarStart(int count) {
    uniS2 points(count, 1, kInitMethod, 3);
    points.polarConfiguration();
    // Two angles a point lie at the front of x. The object's own pointCount is read after the
    // start was made, so the copy follows what is stored there.
    return std::vector<double>(points.x.begin(), points.x.begin() + 2 * points.pointCount);
}
std::vector<double> latticeStart(int m, int n) {
    // The number of points follows from m and n and has to be known before the object is made: 132
    // for (3, 1), 12 002 for (20, 20).
    const int count = static_cast<int>(latticePointCount(m, n));
    uniS2 points(count, 1, kInitMethod, 3);
    points.latticeConfiguration(m, n);
    return std::vector<double>(points.x.begin(), points.x.begin() + 2 * count);
}

// Cells, nearest chords and shortest pairs without the energies and the point group, for the tests
// that look at neither.
InspectOptions quick() {
    InspectOptions options;
    options.energies = false;
    options.pointGroup = false;
    return options;
}

double energyOf(const Inspection& inspection, const std::string& metric) {
    for (const EnergyValue& e : inspection.energies)
        if (e.metric == metric) return e.value;
    // Marks the test as failed but lets it go on. A fatal ASSERT is not possible in a function
    // that returns a value, so a 0 goes back to the caller.
    ADD_FAILURE() << "no energy " << metric;
    return 0;
}

struct CommandResult {
    int status;
    std::string out, err;
};

CommandResult runInspect(const std::string& dir, const std::vector<std::string>& arguments,
                         const ChildSetup& inChild = {}) {
    // inChild is passed on to runProgram; by default it is empty. Exit status and both streams are
    // copied into the small struct that the tests read.
    const ProgramRun run = runProgram(VORLANIX_INSPECT_EXECUTABLE, arguments, dir, inChild);
    return {run.exitStatus, run.out, run.err};
}

std::vector<std::string> withFirst(const std::string& first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), first);
    return rest;
}

// A small check of XML well-formedness: balanced and properly nested tags,
// quoted attributes without duplicates, known entities, no stray '<' or '&'.
bool wellFormedXml(const std::string& s, std::string& why) {
    // The names of the elements still open, innermost last. One index i walks through the text,
    // and each branch below moves it on. On failure "return why = ..., false" first stores the
    // reason and then, by the comma operator, returns false.
    std::vector<std::string> open;
    int roots = 0;
    std::size_t i = 0;
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
               c == '.';
    };
    auto entityOk = [&](std::size_t at) {
        static const std::regex entity("&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
        // match_continuous ties the match to the '&' itself; without it a later entity in the
        // window would excuse a bare '&'. The window of 12 characters is cut at the end of the
        // text.
        return std::regex_search(s.begin() + at, s.begin() + std::min(s.size(), at + 12), entity,
                                 std::regex_constants::match_continuous);
    };
    // Reads a name at i and leaves i behind it. The result is empty if no name character stands
    // there, which the callers take as an error.
    auto name = [&]() {
        const std::size_t start = i;
        while (i < s.size() && isNameChar(s[i])) ++i;
        return s.substr(start, i - start);
    };
    while (i < s.size()) {
        if (s[i] == '&') {
            if (!entityOk(i)) return why = "bad entity at " + std::to_string(i), false;
            // Steps over the '&' only; the rest of the entity then passes as plain text.
            ++i;
        } else if (s[i] != '<') {
            if (open.empty() && !std::isspace(static_cast<unsigned char>(s[i])))
                return why = "text outside the root at " + std::to_string(i), false;
            ++i;
        } else if (s.compare(i, 2, "<?") == 0 || s.compare(i, 4, "<!--") == 0) {
            // Both kinds are skipped up to their own end mark, so a '<' or '&' inside a comment is
            // no error.
            const bool instruction = s[i + 1] == '?';
            const std::size_t end = s.find(instruction ? "?>" : "-->", i);
            if (end == std::string::npos) return why = "unclosed <? or <!--", false;
            i = end + (instruction ? 2 : 3);
        } else if (s.compare(i, 2, "</") == 0) {
            i += 2;
            const std::string tag = name();
            if (i >= s.size() || s[i] != '>') return why = "bad closing tag " + tag, false;
            // The tag must close the innermost open element: "<a><b></a>" fails here because b is
            // on top of the stack.
            if (open.empty() || open.back() != tag)
                return why = "closing " + tag + " does not match", false;
            open.pop_back();
            ++i;
        } else {
            ++i;
            const std::string tag = name();
            if (tag.empty()) return why = "empty tag name at " + std::to_string(i), false;
            // A tag met with nothing open starts a root, and a self-closing one counts as well.
            // The number is judged at the end.
            if (open.empty()) ++roots;
            std::set<std::string> attributes;
            for (;;) {
                while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                if (i >= s.size()) return why = "unclosed tag " + tag, false;
                // A self-closing tag never goes onto the stack, so no closing tag is expected for
                // it.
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
                // insert reports false for a name already in the set: XML allows an attribute once
                // in a tag. An empty name stands for a stray character; returning here also keeps
                // the loop from standing still on it.
                if (attribute.empty() || !attributes.insert(attribute).second)
                    return why = "bad or repeated attribute in " + tag, false;
                // The length is checked first, since s[i + 1] is read in the same condition.
                if (i + 1 >= s.size() || s[i] != '=' || (s[i + 1] != '"' && s[i + 1] != '\''))
                    return why = "unquoted attribute " + attribute, false;
                // The value ends at the same kind of quote that began it, so the other kind may
                // stand inside.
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
    // Exactly one: an empty text has none and fails here too.
    if (roots != 1) return why = std::to_string(roots) + " root elements", false;
    return true;
}

// The points whose cells are drawn, each counted once however many pieces
// it has.
std::set<int> pointsWithCells(const std::string& svg) {
    // The pattern begins with the tag and the class in a fixed order, as the picture writes them.
    // Static, so that the expression is compiled once.
    static const std::regex cell("<path class=\"cell\" data-point=\"([0-9]+)\"");
    std::set<int> points;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell);
         it != std::sregex_iterator(); ++it)
        points.insert(std::stoi((*it)[1]));
    return points;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Goes on one character after each find, so overlapping matches would count too: "aa" is in
    // "aaa" twice.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
}  // namespace

// ---- Neighbour counts, areas and covering on configurations whose answer
// is known in closed form.

struct KnownConfiguration {
    // One solid and what must come out for it. The last field counts faces where more than three
    // points share an empty circle: none for a solid of triangles, six for the cube.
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
        // Fatal, because the cells are dereferenced on the next line; without cells the message
        // tells the reason.
        ASSERT_TRUE(inspection.cells) << inspection.whyNoCells;
        const CellMeasures& cells = *inspection.cells;
        for (const auto& [count, points] : c.pointsByNeighbours)
            EXPECT_EQ(cells.pointsWithNeighbours(count), points) << count << " neighbours";
        EXPECT_EQ(cells.facesWithMoreThanThreeCorners(), c.facesWithMoreCorners);
        // Euler: 12, and 2 more for every corner of a face beyond the third.
        EXPECT_EQ(cells.charge, 12 + 2 * c.facesWithMoreCorners);
        // Equal cells, 4 pi / N each.
        for (double area : cells.cellArea) EXPECT_NEAR(area, 4 * kPi / n, 1e-13);
        // Smallest and largest area are told in units of the mean, so equal cells give 1, not 4 pi
        // / N.
        EXPECT_NEAR(cells.cellAreaMin, 1, 1e-13);
        EXPECT_NEAR(cells.cellAreaMax, 1, 1e-13);
        EXPECT_NEAR(cells.cellAreaStdDev, 0, 1e-13);
        EXPECT_NEAR(cells.coveringAngle, std::acos(c.coveringCosine), 1e-14);
        // The chord of an angle t on the unit sphere is sqrt(2 - 2 cos t): for the cube sqrt(2 - 2
        // / sqrt(3)), about 0.919.
        EXPECT_NEAR(cells.coveringChord, std::sqrt(2 - 2 * c.coveringCosine), 1e-14);
        EXPECT_NEAR(inspection.nearestChordMin, inspection.nearestChordMax, 1e-14);
        // Covering radius over half the smallest distance, both taken as chords.
        EXPECT_NEAR(inspection.meshRatio(),
                    cells.coveringChord / (inspection.nearestChordMin / 2), 1e-15);
        // Nothing but equal defects, each alone.
        EXPECT_TRUE(cells.scars.empty());
        // In these solids the points have one and the same neighbour count, so no two defects of
        // opposite charge can form a scar. The twelve fives of the icosahedron each stand alone;
        // the other solids have no fives.
        EXPECT_EQ(cells.isolatedFives, c.pointsByNeighbours[0].first == 5 ? n : 0);
    }
}

TEST(Inspection, IcosahedronClosedForms) {
    const Inspection inspection = inspect(unitVectorsOf(icosahedron()));
    // Edge chord of the unit icosahedron: 4 / sqrt(10 + 2 sqrt 5).
    const double edge = 4 / std::sqrt(10 + 2 * std::sqrt(5.0));
    EXPECT_NEAR(inspection.nearestChordMin, edge, 1e-15);
    // The sum of 1 / d^2. With squared edge 1.1056 and squared diagonal 2.8944 it is 27.135 +
    // 10.365 + 6 / 4 = 39. G takes 1 / d^4 in the same way.
    EXPECT_NEAR(energyOf(inspection, "H"), 39, 1e-12);
    EXPECT_NEAR(energyOf(inspection, "G"), 28.5, 1e-12);
    // 30 edges, 30 pairs at distance 2/sqrt(phi+2)... sum of 1/d over the
    // 66 pairs: 30 at the edge, 30 at the diagonal, 6 antipodal at 2.
    const double diagonal = std::sqrt(4 - edge * edge);
    EXPECT_NEAR(energyOf(inspection, "C"), 30 / edge + 30 / diagonal + 6 / 2.0, 1e-12);
    // Five is the default length of the list; 30 edges share the smallest chord, so any five of
    // them do.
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
    // 60 fives and 12 sevens make a charge of 60 - 12 = 48, so 18 faces have four corners.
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

TEST(Inspection, RandomPointsAgreeWithBruteForce) {
    const int n = 1000;
    InspectOptions options = quick();
    options.shortestPairs = 20;
    const Inspection inspection = inspectAngles(pseudoRandomAngles(n), options);
    ASSERT_TRUE(inspection.cells);
    const CellMeasures& cells = *inspection.cells;
    const UnitVectors& u = inspection.points;
    EXPECT_EQ(cells.charge, 12);
    // With triangles alone the hull of n points has 2 n - 4 faces, here 1996. Random points have
    // no four on one empty circle, so no face is merged.
    EXPECT_EQ(cells.delaunay.faces.size(), static_cast<std::size_t>(2 * n - 4));

    // Nearest neighbours and the closest pairs, against all pairs.
    std::vector<double> nearest(n, 4.0);
    std::vector<std::tuple<double, int, int>> pairs;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (j != i) {
                const double d2 = squaredChord(u, i, j);
                nearest[i] = std::min(nearest[i], d2);
                // The distance is taken for both orders to find the nearest of i and of j, but the
                // pair is listed once, smaller index first.
                if (i < j) pairs.push_back({d2, i, j});
            }
    // Exact equality: the inspection must give the bits of the plain search over the same unit
    // vectors.
    for (int k = 0; k < n; ++k) ASSERT_EQ(inspection.nearestChord[k], std::sqrt(nearest[k])) << k;
    // Tuples sort by distance, then by the two indices, so equal distances have a fixed order too.
    std::sort(pairs.begin(), pairs.end());
    ASSERT_EQ(inspection.shortestPairs.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(inspection.shortestPairs[i].first, std::get<1>(pairs[i]));
        EXPECT_EQ(inspection.shortestPairs[i].second, std::get<2>(pairs[i]));
    }

    // The cells tile the sphere.
    double total = 0;
    for (double area : cells.cellArea) total += area;
    // The areas are summed over 1000 cells, hence a wider tolerance than for the small solids.
    EXPECT_NEAR(total, 4 * kPi, 1e-11);

    // Empty circles, and the covering radius as the farthest any Voronoi
    // corner is from its nearest point.
    double covering = 0;
    for (std::size_t f = 0; f < cells.delaunay.faces.size(); ++f) {
        const Vec3& c = cells.delaunay.centres[f];
        // On the unit sphere a larger dot product with the centre means a nearer point. The first
        // corner of the face sets the level of its circle, and no point may lie above it by more
        // than rounding.
        const double level = dot(c, pointOf(u, cells.delaunay.faces[f][0]));
        double closest = 4;
        for (int k = 0; k < n; ++k) {
            ASSERT_LE(dot(c, pointOf(u, k)), level + 1e-12) << "face " << f;
            // Chord from the Voronoi corner to its nearest point. The largest of these over the
            // faces is the covering radius, found here without using the circle itself.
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
    // A lone defect is a group of one, so these counts are members already; the scars add theirs
    // below.
    int members = cells.isolatedFives + cells.isolatedSevens + cells.isolatedOthers;
    for (const DefectGroup& scar : cells.scars) {
        EXPECT_GE(scar.points.size(), 2u);
        members += static_cast<int>(scar.points.size());
        int charge = 0;
        for (int v : scar.points) {
            charge += 6 - cells.neighbourCount(v);
            for (int w : cells.delaunay.neighbours[v]) {
                // The product is negative for charges of opposite sign, such as a five beside a
                // seven, (+1) * (-1). Such a pair must carry the same scar number; a six gives 0
                // and binds nothing.
                if ((6 - cells.neighbourCount(w)) * (6 - cells.neighbourCount(v)) < 0) {
                    EXPECT_EQ(cells.scarOf[w], cells.scarOf[v]);
                }
            }
        }
        EXPECT_EQ(charge, scar.charge);
    }
    // The groups hold as many members as there are defects.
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
    // A third of a circle apart. By symmetry their three cells are equal, which is checked after
    // the sum.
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
    // The copy of point 5, at angles[10] and angles[11], is added at the end as point 40. At a
    // shift of 1e-8 the cosine of the distance differs from 1 by 5e-17 at most, less than a double
    // can show beside 1, so a chord worked out from it would be lost; differences of unit vectors
    // keep it.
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
        // The sum longitude + shift is the same double as the one put into the list, so both sides
        // start from equal angles and just the later steps differ in precision.
        const auto a = vector(longitude, latitude), b = vector(longitude + shift, latitude);
        const long double chord = std::sqrt((a[0] - b[0]) * (a[0] - b[0]) +
                                            (a[1] - b[1]) * (a[1] - b[1]) +
                                            (a[2] - b[2]) * (a[2] - b[2]));
        // Coordinates rounded at about 1e-16 leave a chord of 1e-8 with a relative error near
        // 1e-8.
        EXPECT_NEAR(inspection.nearestChordMin / chord, 1, 1e-8);
        ASSERT_FALSE(inspection.shortestPairs.empty());
        EXPECT_EQ(inspection.shortestPairs[0].first, 5);
        EXPECT_EQ(inspection.shortestPairs[0].second, n - 1);
        // G is dominated by the close pair, so it carries its error 4-fold.
        const UnitVectors others = fromAngles(std::span(angles).first(2 * (n - 1)));
        const double rest = referenceEnergy(others, {PairMetric::Kind::G, 4});
        const long double pairG = 1 / (chord * chord * chord * chord);
        // Four times the chord's 1e-8 stays below this tolerance.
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
    // A set for which no cells are defined: the smallest chord, which must be told all the same,
    // and a piece of the reason.
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        double nearestChord;
        const char* why;
    };
    std::vector<Vec3> equator;
    // Six points 60 degrees apart, so neighbours are at chord 1.
    for (int k = 0; k < 6; ++k) equator.push_back({std::cos(k * kPi / 3), std::sin(k * kPi / 3), 0});
    // In the last set the points 1 and 3 are the same, so the smallest chord is 0 and the energy
    // infinite.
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
        // Infinity is compared directly, since infinity over infinity is not a number and would
        // fail a comparison by ratio.
        if (std::isinf(expected)) EXPECT_EQ(energyOf(inspection, "H"), expected);
        else EXPECT_NEAR(energyOf(inspection, "H") / expected, 1, 1e-14);
    }
}

// K pairs whatever K: more than half the points' worth (where the nearest
// chords no longer bound them), more than there are (all of them).
TEST(Inspection, ListsTheClosestPairsAskedFor) {
    // The expected lengths are the smaller of the number asked for and N (N - 1) / 2: 15 pairs for
    // 6 points, 4950 for 100, 1 for 2.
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
        // Order, indices and chords must agree exactly with the sorted list of pairs, in which
        // ties go by the indices.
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
    // Neither sorted nor free of overlap with H and C: the lines must come in the order asked for,
    // and none may be merged.
    options.rieszExponents = {1.5, 2, 1};
    const Inspection inspection = inspectAngles(angles, options);
    const UnitVectors u = fromAngles(angles);
    std::vector<std::string> names;
    for (const EnergyValue& e : inspection.energies) {
        names.push_back(e.metric);
        // The engine's own evaluation: its bits, not the plain loop's.
        PairEngine engine(*PairMetric::parse(e.metric));
        EXPECT_EQ(e.value, engine.energy(u)) << e.metric;
        // The plain reference sum adds up differently, so it agrees to rounding only.
        EXPECT_NEAR(e.value / referenceEnergy(u, *PairMetric::parse(e.metric)), 1, 1e-13);
    }
    // s = 2 and s = 1 are H and C: each has its line, with the kind's value.
    EXPECT_EQ(names, (std::vector<std::string>{"L", "H", "G", "C", "s=1.5", "s=2", "s=1"}));
    EXPECT_EQ(inspection.energies[5].value, inspection.energies[1].value);
    EXPECT_EQ(inspection.energies[6].value, inspection.energies[3].value);
    ASSERT_EQ(inspection.exactEnergies.size(), 3u);
    // The exact values exist for three metrics, numbered 0 to 2 as in sequentialEnergy, and in the
    // same order as the first three energies.
    for (int metric = 0; metric < 3; ++metric) {
        EXPECT_EQ(inspection.exactEnergies[metric].value,
                  sequentialEnergy(angles.data(), 50, metric));
        EXPECT_NEAR(inspection.exactEnergies[metric].value / inspection.energies[metric].value, 1,
                    1e-13);
    }
    // The quick options switch the energies off, and then the list is empty, not filled with
    // zeros.
    EXPECT_TRUE(inspect(u, quick()).energies.empty());
}

// ---- The command.

TEST(InspectCommand, ReportsOneItemALine) {
    const std::string dir = freshDirectory();
    const std::string file = writeFile(dir + "/ico.txt", configurationText(anglesOf(icosahedron())));
    const CommandResult run = runInspect(dir, {file, "--exact"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // A full match of the output, so the order and the number of the lines are fixed. What is
    // known for the icosahedron stands as a plain value, from the twelve fives to the point group
    // Ih; what was measured is matched by its form.
    const std::regex layout(
        "points: 12\ninput: longitude latitude\n"
        "energy L: [0-9.e+-]+\nenergy H: [0-9.e+-]+\nenergy G: [0-9.e+-]+\nenergy C: [0-9.e+-]+\n"
        "exact energy L: [0-9.e+-]+\nexact energy H: [0-9.e+-]+\nexact energy G: [0-9.e+-]+\n"
        "nearest neighbour chord min: [0-9.e+-]+\nnearest neighbour chord max: [0-9.e+-]+\n"
        "nearest neighbour chord min x sqrt\\(N\\): [0-9.e+-]+\n"
        "(shortest pair [1-5]: [0-9]+ [0-9]+ [0-9.e+-]+\n){5}"
        "point group: Ih\npoint group tolerance: 0.001\npoint group deviation: [0-9.e+-]+\n"
        "neighbours 3: 0\nneighbours 4: 0\nneighbours 5: 12\n"
        "neighbours 6: 0\nneighbours 7: 0\nneighbours 8: 0\nneighbours 9 or more: 0\n"
        "charge: 12\ndelaunay faces: 20\ndelaunay faces with more than 3 corners: 0\n"
        "isolated 5s: 12\nisolated 7s: 0\nisolated other defects: 0\n"
        "scars: 0\nscar points: 0\nscar size max: 0\n"
        "cell area min: [0-9.e+-]+\ncell area max: [0-9.e+-]+\ncell area std dev: [0-9.e+-]+\n"
        "covering radius chord: [0-9.e+-]+\ncovering radius angle: [0-9.e+-]+\n"
        "mesh ratio: [0-9.e+-]+\n");
    EXPECT_TRUE(std::regex_match(run.out, layout)) << run.out;

    // Without the energies, and for two points: what is defined, and why
    // the rest is not.
    const CommandResult quiet = runInspect(dir, {file, "--no-energy"});
    // No line may contain the word, neither the engine's energies nor the exact ones.
    EXPECT_EQ(quiet.out.find("energy"), std::string::npos);
    const std::string pair = writeFile(dir + "/two.txt", "0 0\n1 0.5\n");
    const CommandResult two = runInspect(dir, {pair});
    // Two points are no error: the status is 0, and the report gives energies and distances with a
    // line on why there are no cells.
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_NE(two.out.find("energy H: "), std::string::npos);
    EXPECT_NE(two.out.find("shortest pair 1: 0 1 "), std::string::npos);
    EXPECT_NE(two.out.find("cells: none: a hull needs four points"), std::string::npos) << two.out;
}

TEST(InspectCommand, UnitVectorFilesAndMachineReadableOutput) {
    const std::string dir = freshDirectory();
    // x y z lines, not of unit length: detected by three numbers a line.
    std::string xyz;
    // Written at three times the unit length with six decimals, which are exact for 3, 0 and -3.
    for (const Vec3& p : octahedron()) xyz += std::to_string(3 * p.x) + " " + std::to_string(3 * p.y) + " " + std::to_string(3 * p.z) + "\n";
    const std::string file = writeFile(dir + "/octa.xyz", xyz);
    const std::string csv = dir + "/octa.csv";
    const CommandResult run =
        runInspect(dir, {file, "--json", "--csv", csv, "--pairs", "1000", "--riesz", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json summary = nlohmann::json::parse(run.out);
    // Every one of the 15 pairs, and the energy asked for by its power.
    EXPECT_EQ(summary["shortestPairs"].size(), 15u);
    EXPECT_EQ(summary["energy"]["s=2"], summary["energy"]["H"]);
    EXPECT_EQ(summary["points"], 6);
    EXPECT_EQ(summary["input"], "x y z");
    EXPECT_EQ(summary["neighbours"]["4"], 6);
    // 12 edges at squared chord 2 and 3 diameters at squared chord 4: 6 + 0.75 = 6.75.
    EXPECT_NEAR(summary["energy"]["H"].get<double>(), 12 * 0.5 + 3 * 0.25, 1e-13);
    EXPECT_NEAR(summary["coveringRadiusAngle"].get<double>(), std::acos(1 / std::sqrt(3.0)), 1e-14);
    // The mean is given as a plain area here, a sixth of the sphere.
    EXPECT_NEAR(summary["cellAreaMean"].get<double>(), 4 * kPi / 6, 1e-15);

    std::istringstream table(readFile(csv));
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "index,longitude,latitude,x,y,z,neighbours,cell_area,nearest_chord");
    int rows = 0;
    while (std::getline(table, line)) {
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string field; std::getline(cells, field, ',');) fields.push_back(field);
        // Fatal, so that the indices below exist.
        ASSERT_EQ(fields.size(), 9u) << line;
        // The table begins with index 0 and runs on without gaps.
        EXPECT_EQ(std::stoi(fields[0]), rows);
        EXPECT_EQ(fields[6], "4");
        EXPECT_NEAR(std::stod(fields[7]), 4 * kPi / 6, 1e-14);
        EXPECT_NEAR(std::stod(fields[8]), std::sqrt(2.0), 1e-15);
        ++rows;
    }
    EXPECT_EQ(rows, 6);

    // Forced to angles, the 18 numbers are 9 angle pairs.
    const CommandResult angles = runInspect(dir, {file, "--format", "angles", "--no-energy"});
    EXPECT_NE(angles.out.find("points: 9\n"), std::string::npos) << angles.out << angles.err;
    // The spelling of the earlier release, with a note.
    const CommandResult old = runInspect(dir, {file, "--angles", "--no-energy"});
    EXPECT_NE(old.out.find("points: 9\n"), std::string::npos) << old.out << old.err;
    EXPECT_EQ(old.err, "vorlanix-inspect: note: --angles is now --format angles; the old spelling "
                       "goes in the next release\n");
    // Two a line, forced to vectors.
    const std::string pairs = writeFile(dir + "/six.txt", "1 0\n0 0\n1 0\n0 0\n1 -1\n-1 -1\n");
    const CommandResult forced = runInspect(dir, {pairs, "--format", "vectors", "--no-energy"});
    EXPECT_NE(forced.out.find("points: 4\ninput: x y z\n"), std::string::npos) << forced.err;
}

TEST(InspectCommand, BadInputGivesOneLineAndStatusTwo) {
    const std::string dir = freshDirectory();
    // One faulty input or command line, and a piece of the message it must give.
    struct Case {
        const char* name;
        std::string contents;  // "-": no file at all; "/": a directory
        std::vector<std::string> arguments;
        const char* expected;
    };
    // Two binary megabytes of sevens: the message has to quote the beginning of the word and cut
    // the rest.
    const std::string longWord(2 << 20, '7');
    // The length 13 in the binary case keeps the zero byte and what follows it; a plain literal
    // would stop there. The bad word is the eight bytes after the first line.
    const Case cases[] = {
        {"empty", "", {}, "it holds no points"},
        {"odd count", "0 0\n1 1\n2\n", {"--format", "angles"}, "holds 5 numbers, an odd count"},
        {"not a multiple of 3", "1 0 0\n0 1\n", {"--format", "vectors"}, "not a multiple of 3"},
        {"zero vector", "1 0 0\n0 0 0\n0 1 0\n", {}, "line 2 is the zero vector"},
        {"bad format", "0 0\n", {"--format", "polar"}, "--format: must be one of angles|vectors|weighted|xyz|csv|npy"},
        {"two formats", "0 0\n", {"--xyz", "--format", "angles"}, "--format, --xyz and --angles each name the format of FILE: give one"},
        {"not a number", "0 0\n1 one\n2 1\n3 1\n", {}, "line 2: 'one' is not a number"},
        {"trailing letters", "0 0\n1 1.5x\n2 1\n3 1\n", {}, "'1.5x' is not a number"},
        {"nan", "0 0\n1 nan\n2 1\n3 1\n", {}, "'nan' is not a finite number"},
        {"overflow", "0 0\n1 1e999\n2 1\n3 1\n", {}, "'1e999' is not a finite number"},
        {"angle out of range", "0 0\n1 1\n2 1e7\n3 1\n", {}, "number 6 is out of range"},
        // Binary bytes escaped, a huge word cut.
        {"binary", std::string("0 0\n\x01\x1b[2J\xff\x00z 1\n", 13), {},
         "line 2: '\\x01\\x1b[2J\\xff\\x00z' is not a number"},
        {"huge word", "0 0\n" + longWord + "x 1\n", {}, "'7777777777"},
        {"missing", "-", {}, "No such file or directory"},
        {"directory", "/", {}, "Is a directory"},
        {"bad option", "0 0\n", {"--color", "blue"}, "--color: must be neighbours or area, not 'blue'"},
        {"bad exponent", "0 0\n", {"--riesz", "-2"}, "--riesz: must be a finite number above 0"},
        {"two files", "0 0\n", {"other.txt"}, "other.txt"},
        {"no picture", "0 0\n1 1\n", {"--svg", dir + "/out.svg"}, "no picture of the cells"},
        // An empty name is no output to leave out silently.
        {"empty table name", "0 0\n", {"--csv", ""}, "--csv: a file name is required"},
        {"empty picture name", "0 0\n", {"--svg", ""}, "--svg: a file name is required"},
        {"empty page name", "0 0\n", {"--html", ""}, "--html: a file name is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = dir + "/input";
        // Clears the file or directory of the case before; "missing" relies on the name being
        // free.
        std::filesystem::remove_all(file);
        if (c.contents == "/") std::filesystem::create_directory(file);
        else if (c.contents != "-") writeFile(file, c.contents);
        const CommandResult run = runInspect(dir, withFirst(file, c.arguments));
        EXPECT_EQ(run.status, 2);
        // A failed run must leave standard output empty, so that a script reading it gets no half
        // report.
        EXPECT_EQ(run.out, "");
        // Found at position 0 or not at all: the message starts with the command's name.
        EXPECT_EQ(run.err.rfind("vorlanix-inspect: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_LT(run.err.size(), 400u);
        // Control bytes and bytes beyond ASCII must have been escaped on the way into the message.
        for (char ch : run.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
        // Holds for a picture that does not exist, since readFile then gives an empty string.
        EXPECT_EQ(readFile(dir + "/out.svg"), "");
    }
    // Names and arguments are escaped too, and a long name is cut.
    const std::vector<std::string> names[] = {{dir + "/no\x1b[31mred"}, {dir + "/ok.txt", "--\x07" "bell"},
                                              {dir + "/" + std::string(3000, 'n')}};
    writeFile(dir + "/ok.txt", "0 0\n1 1\n");
    for (const std::vector<std::string>& arguments : names) {
        const CommandResult run = runInspect(dir, arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_LT(run.err.size(), 500u) << run.err.size();
        for (char ch : run.err) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << int(ch);
    }
    const CommandResult help = runInspect(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: vorlanix-inspect"), std::string::npos);
    EXPECT_NE(help.out.find("--no-energy"), std::string::npos);
    // As every command of the project does, whatever else is on the line.
    const CommandResult version = runInspect(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("vorlanix-inspect [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
}

TEST(InspectCommand, AFailedWriteToStandardOutputIsAnError) {
    // The device is there on Linux only; elsewhere the test is skipped.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string dir = freshDirectory();
    const std::string file = writeFile(dir + "/ico.txt", configurationText(anglesOf(icosahedron())));
    // The setup is meant for the child process, where descriptor 1 becomes the full device before
    // the command writes its report.
    const CommandResult run = runInspect(dir, {file}, [] {
        const int full = open("/dev/full", O_WRONLY);
        if (full >= 0) dup2(full, STDOUT_FILENO);
    });
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err,
              "vorlanix-inspect: cannot write standard output: No space left on device\n");
}

TEST(InspectCommand, NeverWritesOverTheInput) {
    const std::string dir = freshDirectory();
    const std::string contents = configurationText(anglesOf(cube()));
    const std::string file = writeFile(dir + "/x.txt", contents);
    // The target is given relative to the directory of the link.
    std::filesystem::create_symlink("x.txt", dir + "/link.txt");
    std::filesystem::create_hard_link(dir + "/x.txt", dir + "/hard.txt");
    // Four ways to the same file: its name, a symbolic link, a hard link, and another spelling of
    // the path. Comparing names alone would catch the first only.
    for (const char* target : {"x.txt", "link.txt", "hard.txt", "./x.txt"}) {
        SCOPED_TRACE(target);
        for (const char* option : {"--svg", "--csv"}) {
            const CommandResult run =
                runInspect(dir, {file, option, dir + "/" + target});
            EXPECT_EQ(run.status, 2);
            EXPECT_NE(run.err.find("would replace the input file"), std::string::npos) << run.err;
            // The refusal must come before the output is opened, as opening it for writing would
            // empty the input.
            EXPECT_EQ(readFile(file), contents);
        }
    }
    // Neither output exists yet, so the clash has to be seen from the paths.
    const CommandResult both =
        runInspect(dir, {file, "--svg", dir + "/o", "--csv", dir + "/o"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("into one file"), std::string::npos);
    // An output whose directory is missing is refused before the work.
    const CommandResult missing =
        runInspect(dir, {file, "--csv", dir + "/no/such/t.csv"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("vorlanix-inspect: cannot write", 0), 0u) << missing.err;
    EXPECT_EQ(missing.out, "");
}

TEST(InspectCommand, WritesThePictureWholeAndNothingElse) {
    const std::string dir = freshDirectory();
    const std::string file =
        writeFile(dir + "/p32.txt", configurationText(anglesOf(icosahedronWithFaceCentres())));
    const std::string picture = dir + "/p32.svg";
    // A file of this name is there already and has to be replaced whole.
    writeFile(picture, "old contents");
    const CommandResult run = runInspect(dir, {file, "--svg", picture, "--color", "area"});
    ASSERT_EQ(run.status, 0) << run.err;
    // A face centre has its three corners and three neighbouring centres around it, so 20 of the
    // 32 points have six neighbours.
    EXPECT_NE(run.out.find("neighbours 6: 20\n"), std::string::npos);
    const std::string svg = readFile(picture);
    std::string why;
    EXPECT_TRUE(wellFormedXml(svg, why)) << why;
    EXPECT_NE(svg.find("Voronoi cells by area"), std::string::npos);
    EXPECT_EQ(pointsWithCells(svg).size(), 32u);
    // The listing would show a temporary file left over from writing the picture.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"p32.svg", "p32.txt"}));
}

// ---- The picture.

TEST(Picture, IsWellFormedWithACellForEveryPoint) {
    // The third title holds '<', '>' and '&', which the picture must escape to stay well-formed.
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
            // A set of point numbers, so a cell in several pieces counts once, and a point without
            // a cell makes the set too small.
            EXPECT_EQ(drawn.size(), static_cast<std::size_t>(inspection.pointCount));
            // The open quote at the end of the pattern takes in both kinds of dots, "point" and
            // "point light".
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
    // Twelve equal cells: the scale holds them all, so there is neither an arrow nor a sign nor a
    // count.
    const std::string even =
        svgPicture(inspect(unitVectorsOf(icosahedron()), quick()), "ico", CellColouring::Area);
    EXPECT_EQ(even.find("<polygon class=\"swatch\""), std::string::npos);
    EXPECT_EQ(even.find("beyond the scale"), std::string::npos);
    EXPECT_EQ(even.find("\u2264"), std::string::npos);

    const Inspection random = inspectAngles(pseudoRandomAngles(2000), quick());
    const std::string svg = svgPicture(random, "random", CellColouring::Area);
    std::string why;
    EXPECT_TRUE(wellFormedXml(svg, why)) << why;
    // The labels of the scale are in units of the mean area, so the extreme cells are divided by
    // it before they are compared.
    const double mean = 4 * kPi / random.pointCount;
    const auto [low, high] =
        std::minmax_element(random.cells->cellArea.begin(), random.cells->cellArea.end());
    // The scale's ends as drawn, and the cells beyond them.
    std::smatch ends;
    // The sign before the number is optional, and the number is group 2 either way. The low end is
    // the first such label; the high end is recognised by the "cell area" text that follows it.
    ASSERT_TRUE(std::regex_search(svg, ends, std::regex("y=\"66\">(\u2264 )?([0-9.]+)</text>")));
    const double lowEnd = std::stod(ends[2]);
    ASSERT_TRUE(std::regex_search(svg, ends, std::regex("y=\"66\">(\u2265 )?([0-9.]+)</text>\n<text[^>]*>cell area")));
    const double highEnd = std::stod(ends[2]);
    // The drawn ends are rounded, so a cell must pass them by a thousandth to count as beyond.
    const bool clippedLow = *low / mean < lowEnd * (1 - 1e-3), clippedHigh = *high / mean > highEnd * (1 + 1e-3);
    // The sample has to clip at least one end, or the checks below would say nothing about the
    // marks.
    ASSERT_TRUE(clippedLow || clippedHigh);
    EXPECT_EQ(svg.find("\u2264 ") != std::string::npos, clippedLow);
    EXPECT_EQ(svg.find("\u2265 ") != std::string::npos, clippedHigh);
    // One arrow for each clipped end: the two flags add up to 1 or 2.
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
    // The closing quote right after the word leaves out the light dots. 12 fives and 20 sixes are
    // the 32 points.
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
    // A hundred times the points make cells a tenth as wide, so less than half the width and
    // radius is a mild demand.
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
        // The text begins 24 after the swatch's x and takes 0.64 * 15 = 9.6 a character: ten
        // characters end at x + 120. The next swatch must not begin before that.
        end = x + 24 + 0.64 * 15 * (*it)[2].str().size();
    }
    // Guards the loop above, which would pass without a check if the pattern met no entry.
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
    // Twelve rings for the lone fives and one in the legend.
    EXPECT_EQ(occurrences(ringed, "class=\"ring\""), 13u);
    EXPECT_NE(ringed.find("lone defect"), std::string::npos);
}

TEST(Picture, CellsTileEachDiscExactly) {
    // Clipped at the limb and closed along it, the cells of each view lie
    // within its disc (350 or 1050 across, 418 down, radius 300) and cover
    // it without gaps or overlaps: their areas add up to the disc's.
    for (int n : {8, 12, 300}) {
        SCOPED_TRACE(n);
        // 8 and 12 choose solids whose cells are large and cut by the limb; 300 takes random
        // points.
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
            // The views are centred at 350 and 1050, so 700 parts them, and the first corner tells
            // the view of the whole piece.
            const int view = corners[0].first < 700 ? 0 : 1;
            double twice = 0;
            // The shoelace sum, twice the area; the remainder leads from the last corner back to
            // the first.
            for (std::size_t i = 0; i < corners.size(); ++i) {
                const auto [x, y] = corners[i];
                const auto [nx, ny] = corners[(i + 1) % corners.size()];
                // The hundredth over 300 leaves room for the rounding of the written coordinates.
                ASSERT_LE(std::hypot(x - (view == 0 ? 350 : 1050), y - 418), 300.01) << d;
                twice += x * ny - nx * y;
            }
            // The absolute value is taken piece by piece, since the corners may run either way
            // round, and pieces of opposite sense must not cancel.
            area[view] += std::fabs(twice) / 2;
        }
        const double disc = kPi * 300 * 300;
        // 0.2 per cent of the disc, about 565 of 282 743. The corners are joined by straight
        // lines, so some of the area along the round limb is lost.
        EXPECT_NEAR(area[0], disc, 0.002 * disc);
        EXPECT_NEAR(area[1], disc, 0.002 * disc);
    }
}

// ---- The status line of long work.

TEST(PhaseTicker, RedrawsThePhaseOnATerminalAndNothingElsewhere) {
    // Two ends of a pseudo-terminal: the ticker sees a real terminal at one, and the test collects
    // at the other what was sent to the screen.
    int terminal = -1, side = -1;
    ASSERT_EQ(openpty(&terminal, &side, nullptr, nullptr, nullptr), 0);
    std::FILE* stream = fdopen(side, "w");
    ASSERT_NE(stream, nullptr);
    {
        // The block bounds the ticker's life: its end has to erase the line while the stream is
        // still open.
        PhaseTicker ticker(stream);
        ticker.phase("energy G (3 of 4)");
        // Quiet for the first half second, then four redraws a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    // Closes the descriptor behind the stream as well, so "side" needs no close of its own.
    std::fclose(stream);
    std::string shown;
    char buffer[4096];
    // Reading must not wait for output that will not come; the loop stops at the first read
    // without data.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
    close(terminal);
    // About four redraws fit into the 1100 ms after the quiet time; asking for two leaves room for
    // a slow machine.
    EXPECT_GE(occurrences(shown, " s  energy G (3 of 4)"), 2u) << shown;
    // Erased at the end, so that the report starts on a clean line.
    EXPECT_GE(shown.size(), 4u);
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");

    const std::string dir = freshDirectory();
    std::FILE* file = std::fopen((dir + "/log").c_str(), "w");
    ASSERT_NE(file, nullptr);
    {
        PhaseTicker ticker(file);
        ticker.phase("hull");
        // Past the half second of quiet, so an empty log shows that the kind of stream was looked
        // at, not that the time was too short.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    std::fclose(file);
    EXPECT_EQ(readFile(dir + "/log"), "");
}
