#include "inspect/inspection.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "optim/RunError.h"
#include "sphere/atomicFile.h"
#include "sphere/energy.h"
#include "sphere/uniS2.h"

namespace {
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// A word of the file as a double, or false when it is not one whole number.
// Accepts what the configuration reader of the program accepts (decimal,
// exponent and hexadecimal forms), nothing trailing.
bool parseNumber(const std::string& word, double& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0';
}
}  // namespace

std::vector<double> readPointFile(const std::string& fileName) {
    std::ifstream in(fileName);
    if (!in) throw RunError("cannot read " + quoted(fileName) + ": " + std::strerror(errno));
    std::vector<double> numbers;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            double value;
            const std::string where = quoted(fileName) + " line " + std::to_string(lineNumber);
            if (!parseNumber(word, value))
                throw RunError(where + ": " + quoted(word) + " is not a number");
            if (!std::isfinite(value))
                throw RunError(where + ": " + quoted(word) + " is not a finite number");
            numbers.push_back(value);
        }
    }
    if (in.bad()) throw RunError("cannot read " + quoted(fileName) + ": read error");
    if (numbers.size() % 2 != 0)
        throw RunError(quoted(fileName) + " holds " + std::to_string(numbers.size()) +
                       " numbers, an odd count: every point is a longitude and latitude pair");
    return numbers;
}

std::vector<Vec3> unitVectors(const std::vector<double>& angles) {
    std::vector<Vec3> points(angles.size() / 2);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double longitude = angles[2 * k], latitude = angles[2 * k + 1];
        points[k] = {std::cos(latitude) * std::cos(longitude),
                     std::cos(latitude) * std::sin(longitude), std::sin(latitude)};
    }
    return points;
}

int Inspection::pointsWithNeighbours(int count) const {
    int points = 0;
    for (int k = 0; k < pointCount; ++k)
        if (neighbourCount(k) == count) ++points;
    return points;
}

int Inspection::pointsWithNeighboursFrom(int count) const {
    int points = 0;
    for (int k = 0; k < pointCount; ++k)
        if (neighbourCount(k) >= count) ++points;
    return points;
}

Inspection inspectConfiguration(const std::vector<double>& angles, const std::string& source) {
    Inspection result;
    const int count = static_cast<int>(angles.size() / 2);
    result.pointCount = count;
    result.angles = angles;
    if (count < 4)
        throw RunError(quoted(source) + " holds " + std::to_string(count) + " point" +
                       (count == 1 ? "" : "s") +
                       ": a triangulation of the sphere needs at least 4");

    // The hull first: it rejects what spans no solid, and the pairs of the
    // nearest-neighbour search are its edges, since the nearest point of
    // every point is one of its Delaunay neighbours.
    result.positions = unitVectors(angles);
    result.triangulation = triangulateSphere(result.positions, source);

    // Nearest neighbours by the chord of the energies; a pair at chord 0
    // (or a rounding error below) would make every energy infinite.
    std::vector<double> nearest(count, 4.0);
    const double* x = angles.data();
    for (int i = 0; i < count; ++i)
        for (int j : result.triangulation.neighbours[i]) {
            const double d2 = squaredChord(x, i, j);
            if (d2 <= 0.0)
                throw RunError(quoted(source) + ": points " + std::to_string(std::min(i, j) + 1) +
                               " and " + std::to_string(std::max(i, j) + 1) +
                               " (counted from 1) coincide");
            if (d2 < nearest[i]) nearest[i] = d2;
        }
    double low = nearest[0], high = nearest[0];
    for (double d2 : nearest) {
        if (d2 < low) low = d2;
        if (d2 > high) high = d2;
    }
    result.nearestChordMin = std::sqrt(low);
    result.nearestChordMax = std::sqrt(high);

    // One object for the three energies: the metric is all that changes.
    uniS2 sphere(count, 0, kInitMethod, 3);
    for (int i = 2 * count - 1; i >= 0; --i) sphere.x[i] = angles[i];
    for (int metric = 0; metric < 3; ++metric) {
        sphere.metric = metric;
        sphere.evaluateF();
        result.energy[metric] = sphere.fx;
    }

    for (int k = 0; k < count; ++k) result.charge += 6 - result.neighbourCount(k);
    return result;
}

std::string inspectionReport(const Inspection& inspection) {
    std::string text;
    char line[128];
    auto add = [&](const char* name, double value) {
        std::snprintf(line, sizeof line, "%s: %.17g\n", name, value);
        text += line;
    };
    auto addCount = [&](const std::string& name, long long value) {
        text += name + ": " + std::to_string(value) + "\n";
    };
    addCount("points", inspection.pointCount);
    add("energy L", inspection.energy[0]);
    add("energy H", inspection.energy[1]);
    add("energy G", inspection.energy[2]);
    add("nearest neighbour chord min", inspection.nearestChordMin);
    add("nearest neighbour chord max", inspection.nearestChordMax);
    // No point of a triangulated sphere has fewer than 3 neighbours.
    for (int count = 3; count <= 8; ++count)
        addCount("neighbours " + std::to_string(count), inspection.pointsWithNeighbours(count));
    addCount("neighbours 9 or more", inspection.pointsWithNeighboursFrom(9));
    addCount("triangles", static_cast<long long>(inspection.triangulation.triangles.size()));
    addCount("charge", inspection.charge);
    return text;
}

void writeFileAtomically(const std::string& fileName, const std::string& contents) {
    writeFileAtomically(fileName.c_str(), [&](std::FILE* out) {
        return std::fwrite(contents.data(), 1, contents.size(), out) == contents.size();
    });
}
