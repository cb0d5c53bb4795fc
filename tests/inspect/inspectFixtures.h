// What the inspection tests share: the configurations of known answer,
// files of points, the command run and the checks of its picture.
#pragma once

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
#include "cartesian/vec3.h"
#include "sphere/configurations.h"
#include "sphere/energy.h"
#include "sphere/uniS2.h"
#include "tests/support/programRun.h"


namespace inspect_fixtures {
using namespace vorlanix;

constexpr double kPi = std::numbers::pi;

// A fresh directory of its own for each test, and for each run of the
// suite beside another (ctest -j, another build): removed when the next
// test asks for one, or at the end.
inline std::string freshDirectory() {
    // The static pointer outlives each call, so the returned path stays valid until the next call;
    // a second call within one test deletes the first directory with its files.
    static std::unique_ptr<ScratchDirectory> current;
    current.reset();
    current = std::make_unique<ScratchDirectory>();
    return current->path().string();
}

inline std::string writeFile(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
    return path;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// readdir gives no fixed order, so the names are sorted to make the result repeatable. A directory
// that cannot be opened gives an empty list.
inline std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline UnitVectors unitVectorsOf(const std::vector<Vec3>& list) {
    UnitVectors points(list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        const Vec3 u = normalised(list[k]);
        points.x[k] = u.x, points.y[k] = u.y, points.z[k] = u.z;
    }
    return points;
}

inline std::vector<double> anglesOf(const std::vector<Vec3>& points) {
    return toAngles(unitVectorsOf(points));
}

// One line per point, two angles each. 25 significant digits are more than the 17 a double needs
// to be read back unchanged.
inline std::string configurationText(const std::vector<double>& angles) {
    std::string text;
    char line[80];
    // Written as k + 1 < size() so that an empty list ends at once; size() - 1 would wrap around
    // as an unsigned number.
    for (std::size_t k = 0; k + 1 < angles.size(); k += 2) {
        std::snprintf(line, sizeof line, "%30.25g %30.25g\n", angles[k], angles[k + 1]);
        text += line;
    }
    return text;
}

inline std::vector<Vec3> tetrahedron() { return {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}}; }
inline std::vector<Vec3> octahedron() {
    return {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
}
inline std::vector<Vec3> cube() {
    std::vector<Vec3> v;
    for (double a : {-1.0, 1.0})
        for (double b : {-1.0, 1.0})
            for (double c : {-1.0, 1.0}) v.push_back({a, b, c});
    return v;
}
inline std::vector<Vec3> icosahedron() {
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
inline std::vector<Vec3> icosahedronWithFaceCentres() {
    std::vector<Vec3> v = icosahedron();
    // A copy, because v grows in the loops below: push_back may move its storage while the corners
    // are being read.
    const std::vector<Vec3> corners = v;
    // Vertices are joined when their squared distance is 4, the edge being 2, as between (0, 1, g)
    // and (0, -1, g); the next distance, 2g, has the square 10.47.
    auto edge = [&](int i, int j) {
        const Vec3 d = corners[i] - corners[j];
        return std::fabs(dot(d, d) - 4) < 1e-9;
    };
    // Rising indices visit each triple once, and exactly 20 have all three edges, which makes 32
    // points. The sum of the corners is not divided by 3: only its direction counts once
    // unitVectorsOf has scaled it.
    for (int i = 0; i < 12; ++i)
        for (int j = i + 1; j < 12; ++j)
            for (int k = j + 1; k < 12; ++k)
                if (edge(i, j) && edge(j, k) && edge(i, k))
                    v.push_back(corners[i] + corners[j] + corners[k]);
    return v;
}

// Points uniform on the sphere from a fixed linear congruential generator.
inline std::vector<double> pseudoRandomAngles(int count) {
    unsigned long long state = 20261222;
    auto uniform = [&]() {
        // Unsigned overflow wraps modulo 2^64, which is the generator's modulus. The shift keeps
        // the upper 53 bits, and dividing by 2^53 gives a value in [0, 1) that a double holds
        // exactly.
        state = (state * 6364136223846793005ULL + 1442695040888963407ULL);
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    std::vector<double> angles;
    for (int k = 0; k < count; ++k) {
        angles.push_back(2 * kPi * uniform() - kPi);
        // Equal areas need a uniform sine of the latitude, not a uniform latitude: a draw of 0.75
        // gives asin(0.5), 30 degrees. Each point takes two draws, longitude first, and swapping
        // them would change the set.
        angles.push_back(std::asin(2 * uniform() - 1));
    }
    return angles;
}

// The program's own starts.
inline std::vector<double> polarStart(int count) {
    uniS2 points(count, 1, kInitMethod, 3);
    points.polarConfiguration();
    return std::vector<double>(points.x.begin(), points.x.begin() + 2 * points.pointCount);
}
inline std::vector<double> latticeStart(int m, int n) {
    // The pair (m, n) fixes the number of points, so the count is worked out before the object is
    // built to that size.
    const int count = static_cast<int>(latticePointCount(m, n));
    uniS2 points(count, 1, kInitMethod, 3);
    points.latticeConfiguration(m, n);
    return std::vector<double>(points.x.begin(), points.x.begin() + 2 * count);
}

inline InspectOptions quick() {
    InspectOptions options;
    options.energies = false;
    options.pointGroup = false;
    return options;
}

inline double energyOf(const Inspection& inspection, const std::string& metric) {
    for (const EnergyValue& e : inspection.energies)
        if (e.metric == metric) return e.value;
    // Marks the test as failed but lets it go on; the fatal ASSERT macros cannot be used in a
    // function that returns a value.
    ADD_FAILURE() << "no energy " << metric;
    return 0;
}

struct CommandResult {
    int status;
    std::string out, err;
};

inline CommandResult runInspect(const std::string& dir, const std::vector<std::string>& arguments,
                         const ChildSetup& inChild = {}) {
    const ProgramRun run = runProgram(VORLANIX_INSPECT_EXECUTABLE, arguments, dir, inChild);
    return {run.exitStatus, run.out, run.err};
}

inline std::vector<std::string> withFirst(const std::string& first, std::vector<std::string> rest) {
    rest.insert(rest.begin(), first);
    return rest;
}

// A small check of XML well-formedness: balanced and properly nested tags,
// quoted attributes without duplicates, known entities, no stray '<' or '&'.
inline bool wellFormedXml(const std::string& s, std::string& why) {
    // The scan goes through s once, with i as the position shared with name(). open holds the
    // names of elements not yet closed, innermost last, and why is set only when the answer is
    // false.
    std::vector<std::string> open;
    int roots = 0;
    std::size_t i = 0;
    auto isNameChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' ||
               c == '.';
    };
    auto entityOk = [&](std::size_t at) {
        static const std::regex entity("&(amp|lt|gt|quot|apos|#[0-9]+|#x[0-9a-fA-F]+);");
        // match_continuous ties the match to the ampersand at this position; otherwise a bare one
        // shortly before a good entity would pass. The window of 12 characters bounds the search.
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
            // The comma operator sets why and then returns false; the other refusals use the same
            // form.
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
            // Testing for empty first keeps back() off an empty stack. With b open inside a, a
            // closing tag for a finds b on top and is refused.
            if (open.empty() || open.back() != tag)
                return why = "closing " + tag + " does not match", false;
            open.pop_back();
            ++i;
        } else {
            ++i;
            const std::string tag = name();
            if (tag.empty()) return why = "empty tag name at " + std::to_string(i), false;
            // Counts self-closing elements as well, so two of them side by side make two roots.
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
                // insert reports false in second when the name is already in the set, which
                // catches a repeat within this tag.
                if (attribute.empty() || !attributes.insert(attribute).second)
                    return why = "bad or repeated attribute in " + tag, false;
                if (i + 1 >= s.size() || s[i] != '=' || (s[i + 1] != '"' && s[i + 1] != '\''))
                    return why = "unquoted attribute " + attribute, false;
                // The value ends at the same kind of quote that opened it, so the other kind may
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
    // Empty input gets this far with no element seen and is refused as having 0 roots.
    if (roots != 1) return why = std::to_string(roots) + " root elements", false;
    return true;
}

// The points whose cells are drawn, each counted once however many pieces
// it has.
inline std::set<int> pointsWithCells(const std::string& svg) {
    // The pattern fixes the order and spacing of the attributes; a path written with data-point
    // before class would not be counted.
    static const std::regex cell("<path class=\"cell\" data-point=\"([0-9]+)\"");
    std::set<int> points;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell);
         it != std::sregex_iterator(); ++it)
        points.insert(std::stoi((*it)[1]));
    return points;
}

inline std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Stepping on by one character counts overlapping matches too: aa occurs twice in aaa.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
}  // namespace inspect_fixtures
