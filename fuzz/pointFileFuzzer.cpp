// Bytes as a point file. The first byte picks the format (as detected, or
// one given); the rest is the file. What reads must hold finite numbers,
// vectors of unit length and a weight per point where there are weights,
// and must read back, bit for bit, from every format that can hold it;
// what does not must be refused with one line of printable bytes.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "common/errorLine.h"
#include "common/runError.h"
#include "fuzz/fuzzSupport.h"
#include "pointfiles/pointFile.h"

using namespace vorlanix;

namespace {

constexpr PointFormat kFormats[] = {PointFormat::Angles, PointFormat::Vectors,
                                    PointFormat::WeightedVectors, PointFormat::Xyz,
                                    PointFormat::Csv, PointFormat::Npy};

void checkContents(const PointFileContents& file) {
    const PointSet& points = file.points;
    if (points.size() == 0) finding("a file of no points was read");
    if (!points.weights.empty() && points.weights.size() != points.size())
        finding("the weights do not match the points");
    for (double v : points.values)
        if (!std::isfinite(v)) finding("a number read is not finite");
    if (points.coordinates == Coordinates::Vectors)
        for (std::size_t k = 0; k < points.size(); ++k) {
            const double* v = &points.values[3 * k];
            if (std::fabs(std::hypot(v[0], v[1], v[2]) - 1) > 1e-15)
                finding("a vector read is not of unit length");
        }
}

bool holds(PointFormat format, const PointSet& points) {
    if (format == PointFormat::WeightedVectors) return !points.weights.empty();
    // Angle pairs are written as angles by these, as vectors by the others.
    const bool keepsAngles = format == PointFormat::Angles || format == PointFormat::Csv ||
                             format == PointFormat::Npy;
    return keepsAngles == (points.coordinates == Coordinates::Angles) &&
           (points.weights.empty() || format != PointFormat::Angles);
}

void checkRoundTrips(const PointSet& points) {
    for (const PointFormat format : kFormats) {
        if (!holds(format, points)) continue;
        // Weights beside angles go out as vectors and weights.
        if (!points.weights.empty() && points.coordinates == Coordinates::Angles) continue;
        const PointFileContents back = parsePointFile(pointFileBytes(format, points), "written");
        if (back.points.values != points.values)
            finding("the points of a " + std::string(formatName(format)) + " file read back otherwise");
        const bool keepsWeights = format == PointFormat::WeightedVectors ||
                                  format == PointFormat::Csv || format == PointFormat::Npy;
        if (keepsWeights && back.points.weights != points.weights)
            finding("the weights of a " + std::string(formatName(format)) + " file read back otherwise");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 8192) return 0;
    std::optional<PointFormat> format;
    if (data[0] % 7 != 0) format = kFormats[data[0] % 7 - 1];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const PointFileContents file = parsePointFile(bytes, "fuzz", format);
        checkContents(file);
        checkRoundTrips(file.points);
    } catch (const RunError& e) {
        const std::string line = errorLine("vorlanix", e.what());
        checkOneLine(line);
        for (char c : line)
            if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))
                finding("an unprintable byte in the error line");
    }
    return 0;
}
