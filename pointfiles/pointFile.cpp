// The detector in front of the readers, the finishing every reading shares
// (weights apart, angles bounded, vectors of unit length), and the writers.
#include "pointfiles/pointFile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "common/errorLine.h"
#include "common/sphereCoordinates.h"
#include "common/runError.h"
#include "pointfiles/angleFile.h"
#include "pointfiles/formats.h"
#include "common/atomicFile.h"
#include "vorlanixVersion.h"

namespace vorlanix {

namespace {

struct FormatEntry {
    PointFormat format;
    std::string_view name, description;
};

// The one table behind names, descriptions and lookups. Its order is the order in which
// formatNames lists the formats.
constexpr std::array kFormats = {
    FormatEntry{PointFormat::Angles, "angles", "longitude latitude"},
    FormatEntry{PointFormat::Vectors, "vectors", "x y z"},
    FormatEntry{PointFormat::WeightedVectors, "weighted", "x y z w"},
    FormatEntry{PointFormat::Xyz, "xyz", "XYZ"},
    FormatEntry{PointFormat::Csv, "csv", "CSV"},
    FormatEntry{PointFormat::Npy, "npy", "NumPy"},
};

// The result of the search is dereferenced without a test, so each PointFormat needs its row in
// kFormats; a new format must be added there too.
const FormatEntry& entryOf(PointFormat format) {
    return *std::find_if(kFormats.begin(), kFormats.end(),
                         [&](const FormatEntry& e) { return e.format == format; });
}

}  // namespace

std::string_view formatName(PointFormat format) { return entryOf(format).name; }
std::string_view formatDescription(PointFormat format) { return entryOf(format).description; }

// The match is exact and case-sensitive: "csv" is found, "CSV" gives nothing.
std::optional<PointFormat> formatOfName(std::string_view name) {
    for (const FormatEntry& e : kFormats)
        if (e.name == name) return e.format;
    return std::nullopt;
}

std::string formatNames() {
    std::string names;
    for (const FormatEntry& e : kFormats) names += (names.empty() ? "" : "|") + std::string(e.name);
    return names;
}

// Returns coordinates only; the weights stay with the PointSet, in the same order of points.
std::vector<double> anglesOf(const PointSet& points) {
    if (points.coordinates == Coordinates::Angles) return points.values;
    std::vector<double> angles(2 * points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double* v = &points.values[3 * k];
        const LongitudeLatitude a = anglesOfVector(v[0], v[1], v[2]);
        angles[2 * k] = a.longitude;
        angles[2 * k + 1] = a.latitude;
    }
    return angles;
}

// The counterpart of anglesOf: two numbers in, three out, so point k moves from index 2k to index
// 3k.
std::vector<double> vectorsOf(const PointSet& points) {
    if (points.coordinates == Coordinates::Vectors) return points.values;
    std::vector<double> vectors(3 * points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        const Vector3 v = vectorOfAngles(points.values[2 * k], points.values[2 * k + 1]);
        vectors[3 * k] = v.x;
        vectors[3 * k + 1] = v.y;
        vectors[3 * k + 2] = v.z;
    }
    return vectors;
}

// Works in place and touches only the first three numbers of each stride, so with a stride of 4
// the weight behind a vector keeps its value.
UnitScaling scaleToUnitLength(std::span<double> numbers, std::size_t stride, bool singlePrecision) {
    UnitScaling scaling;
    // About 8.9e-16 for doubles and 4.8e-7 for floats.
    const double rounding = singlePrecision ? 4 * FLT_EPSILON : 4 * DBL_EPSILON;
    for (std::size_t k = 0; k + 3 <= numbers.size(); k += stride) {
        double* v = &numbers[k];
        // hypot avoids overflow and underflow in the squares, so an infinite result from finite
        // components means that the length itself is too large for a double.
        double length = std::hypot(v[0], v[1], v[2]);
        if (!(length > 0)) {
            // Only the first zero vector is recorded; the caller decides whether it is an error.
            if (!scaling.zeroVector) scaling.zeroVector = k / stride;
            continue;
        }
        if (const bool huge = !std::isfinite(length); huge || length < DBL_MIN) {
            // Components of a length beyond the largest double, or so small
            // that they have lost digits (subnormal), are scaled first: by a
            // power of two, which changes no digit, to the largest near 1.
            const double largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
            // All three components get the same power of two, so the direction stays. If the
            // largest is 6, which is 1.5 times 2 squared, everything is divided by 4 and the
            // largest becomes 1.5. It is computed before the loop because the loop overwrites the
            // components.
            for (int c = 0; c < 3; ++c) v[c] = std::ldexp(v[c], -std::ilogb(largest));
            length = std::hypot(v[0], v[1], v[2]);
            // A length too large for a double has no finite error to report, so infinity stands
            // for it; a tiny length differs from 1 by practically 1.
            scaling.largestError = huge ? HUGE_VAL : std::max(scaling.largestError, 1.0);
            ++scaling.scaled;
        } else if (const double error = std::fabs(length - 1); error > rounding) {
            // A vector (0, 0, 2) counts here with error 1 and becomes (0, 0, 1) below.
            ++scaling.scaled;
            scaling.largestError = std::max(scaling.largestError, error);
        } else if (!singlePrecision) {
            // Doubles that are unit to rounding skip the division and keep their bits. Floats in
            // the same position go on to be divided, but are not counted as scaled.
            continue;
        }
        for (int c = 0; c < 3; ++c) v[c] /= length;
    }
    return scaling;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

using pointfiles::NumberRows;
using pointfiles::refuse;

// The format the content shows.
PointFormat detectedFormat(std::string_view bytes) {
    if (pointfiles::hasNpyMagic(bytes)) return PointFormat::Npy;
    // Only the first line that is not skipped decides; the loop returns there.
    for (const pointfiles::TextLine& line : pointfiles::textLines(bytes)) {
        if (pointfiles::isSkipped(line.text)) continue;
        // Commas are looked for before words, because "1,2,3" has no white space and would pass as
        // a single word.
        if (line.text.find(',') != std::string_view::npos) return PointFormat::Csv;
        const std::vector<std::string_view> words = pointfiles::wordsOf(line.text);
        // Only plain digits make a count: "12" means XYZ, while "12.5" or "-3" does not.
        const bool count = words.size() == 1 &&
                           words[0].find_first_not_of("0123456789") == std::string_view::npos;
        // Angles stands here for any of the three number tables, whose width is settled later by
        // the table reader.
        return count ? PointFormat::Xyz : PointFormat::Angles;
    }
    return PointFormat::Angles;
}

NumberRows rowsOf(std::string_view bytes, const std::string& fileName,
                  std::optional<PointFormat> format) {
    switch (format.value_or(detectedFormat(bytes))) {
        case PointFormat::Npy: return pointfiles::readNpy(bytes, fileName);
        case PointFormat::Xyz: return pointfiles::readXyzFile(bytes, fileName);
        case PointFormat::Csv: return pointfiles::readCsv(bytes, fileName);
        // The caller's format is handed on, not the detected one. An empty value tells the reader
        // to work out the width, which a detected Angles would hide from it.
        case PointFormat::Angles:
        case PointFormat::Vectors:
        case PointFormat::WeightedVectors:
            // Detected, the table's shape says which of the three it is.
            return pointfiles::readNumberTable(bytes, fileName, format);
    }
    throw std::logic_error("unknown point format");
}

// Text readers give a line per point; NumPy rows have none and are counted from 0, as in readNpy's
// own message.
std::string placeOf(const NumberRows& rows, std::size_t point) {
    if (point < rows.lines.size()) return "line " + std::to_string(rows.lines[point]);
    return "row " + std::to_string(point) + " (counted from 0)";
}

// Takes the rows by value because it moves their parts into the result and scales their vectors in
// place.
PointFileContents finished(NumberRows rows, const std::string& fileName) {
    PointFileContents contents;
    contents.format = rows.format;
    contents.ignoredColumns = std::move(rows.ignoredColumns);
    // Taken before the numbers are moved away, since pointCount is computed from their size.
    const std::size_t count = rows.pointCount();
    if (count == 0) refuse(fileName, "it holds no points");
    PointSet& points = contents.points;
    if (rows.width == 2) {
        points.coordinates = Coordinates::Angles;
        // The program's bound on angles: beyond it the exact evaluation's
        // sums of angles lose their meaning.
        for (std::size_t i = 0; i < rows.numbers.size(); ++i)
            requireAngleInRange(fileName.c_str(), rows.numbers[i], i + 1);
        // Angle pairs are done here. They are not scaled, so scaledVectors stays 0 and scalingNote
        // has nothing to say.
        points.values = std::move(rows.numbers);
        return contents;
    }
    points.coordinates = Coordinates::Vectors;
    // Runs on the rows before the copy below, so that the points take over the scaled vectors.
    const UnitScaling scaling = scaleToUnitLength(rows.numbers, rows.width, rows.singlePrecision);
    if (scaling.zeroVector)
        refuse(fileName, placeOf(rows, *scaling.zeroVector) +
                             " is the zero vector, which has no direction");
    contents.scaledVectors = scaling.scaled;
    contents.largestLengthError = scaling.largestError;
    points.values.resize(3 * count);
    // The vectors are packed to three numbers a point even when the rows are four wide. Point 2 of
    // x y z w rows starts at number 8, lands at index 6, and its weight comes from number 11.
    for (std::size_t k = 0; k < count; ++k)
        std::copy_n(&rows.numbers[rows.width * k], 3, &points.values[3 * k]);
    if (rows.width == 4) {
        points.weights.resize(count);
        for (std::size_t k = 0; k < count; ++k) points.weights[k] = rows.numbers[4 * k + 3];
    }
    return contents;
}

// The whole file, or the system's reason why it cannot be had: a directory
// opens but fails on the first read (EISDIR).
std::string fileContents(const std::string& fileName) {
    // Binary mode hands over NumPy bytes and line ends as they are in the file.
    std::FILE* in = std::fopen(fileName.c_str(), "rb");
    if (in == nullptr) refuse(fileName, std::strerror(errno));
    std::string bytes;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
    // fread gives 0 at the end of the file and on an error alike; ferror tells them apart. errno
    // is taken before fclose can change it.
    const int error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (error != 0) refuse(fileName, std::strerror(error));
    return bytes;
}

}  // namespace

std::string scalingNote(const PointFileContents& file) {
    if (file.scaledVectors == 0) return "";
    char text[160];
    // The error prints as "inf" when a length was beyond the largest double.
    std::snprintf(text, sizeof text,
                  "%zu of the vectors scaled to unit length (their lengths differed from 1 by up "
                  "to %.3g)",
                  file.scaledVectors, file.largestLengthError);
    return text;
}

PointFileContents parsePointFile(std::string_view bytes, const std::string& fileName,
                                 std::optional<PointFormat> format) {
    // rowsOf picks the reader and finished applies the checks common to all formats, so a new
    // format needs only a reader that fills NumberRows.
    return finished(rowsOf(bytes, fileName, format), fileName);
}

PointFileContents readPointFile(const std::string& fileName, std::optional<PointFormat> format) {
    // The string from fileContents lives until the call returns, as long as the views into it are
    // used; the result owns its own data.
    return parsePointFile(fileContents(fileName), fileName, format);
}

// ---------------------------------------------------------------------------
// Writing

PointFormat outputFormatFor(const std::string& fileName, PointFormat otherwise) {
    // Looking for the last dot or slash keeps a dot in a directory name from counting:
    // "out.d/points" has no extension, "runs/a.XYZ" has "xyz" once in lower case.
    const std::size_t dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.') return otherwise;
    std::string extension = fileName.substr(dot + 1);
    // The cast matters because tolower is undefined for negative values, which a plain char may
    // hold in names beyond ASCII.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "xyz" || extension == "extxyz") return PointFormat::Xyz;
    if (extension == "csv") return PointFormat::Csv;
    if (extension == "npy") return PointFormat::Npy;
    return otherwise;
}

namespace {

std::string number17(double value) {
    char text[32];
    // Seventeen significant digits bring a double back to the same value when read. The longest
    // such text has 24 characters, so 32 are enough.
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool hasWeights(const PointSet& points) { return !points.weights.empty(); }

// One line of numbers per point: the vectors, then the weight where wanted.
std::string vectorLines(const PointSet& points, const char* separator, bool withWeights,
                        const char* prefix = "") {
    // Converts the set if it holds angles, so each caller gets x y z whatever the form.
    const std::vector<double> v = vectorsOf(points);
    std::string text;
    for (std::size_t k = 0; k < points.size(); ++k) {
        text += prefix + number17(v[3 * k]) + separator + number17(v[3 * k + 1]) + separator +
                number17(v[3 * k + 2]);
        // Needs a weight for every point; callers ask for weights only after testing for them.
        if (withWeights) text += separator + number17(points.weights[k]);
        text += '\n';
    }
    return text;
}

// The comment line as extended XYZ has it, which ASE, OVITO and VMD read:
// key=value pairs, the columns first.
std::string xyzComment(const PointFileNotes& notes, std::size_t count) {
    // Declares one text column and three real ones, which must match the "X x y z" lines that
    // writeBody puts below.
    std::string line = "Properties=species:S:1:pos:R:3";
    // Energy and its kind are independent and left out when not given.
    if (notes.energy) line += " energy=" + number17(*notes.energy);
    if (!notes.energyKind.empty()) line += " energy_kind=" + notes.energyKind;
    line += " points=" + std::to_string(count) + " program=vorlanix version=" +
            std::string(vorlanixVersion) + " pbc=\"F F F\"";
    return line;
}

std::string csvText(const PointSet& points) {
    // The two-column form has no place for a weight, so weighted angles are written as x,y,z,w
    // instead.
    if (points.coordinates == Coordinates::Angles && !hasWeights(points)) {
        std::string text = "longitude,latitude\n";
        for (std::size_t k = 0; k < points.size(); ++k)
            text += number17(points.values[2 * k]) + "," + number17(points.values[2 * k + 1]) + "\n";
        return text;
    }
    return (hasWeights(points) ? "x,y,z,w\n" : "x,y,z\n") + vectorLines(points, ",", hasWeights(points));
}

std::string npyOf(const PointSet& points) {
    // Without weights the array keeps the form of the set, (N, 2) for angles or (N, 3) for
    // vectors. With weights it is (N, 4), and angles are converted first.
    if (!hasWeights(points)) return pointfiles::npyBytes(points.values, points.width());
    const std::vector<double> v = vectorsOf(points);
    std::vector<double> rows;
    rows.reserve(4 * points.size());
    for (std::size_t k = 0; k < points.size(); ++k)
        rows.insert(rows.end(), {v[3 * k], v[3 * k + 1], v[3 * k + 2], points.weights[k]});
    return pointfiles::npyBytes(rows, 4);
}

void writeBytes(std::FILE* out, const std::string& bytes, bool& ok) {
    // A short write and an error left on the stream by an earlier write both count as failure.
    ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::ferror(out) == 0;
}

// Each format is built whole in memory and written in one go, except angle pairs, which
// writeAnglePairs writes and flushes line by line.
bool writeBody(std::FILE* out, PointFormat format, const PointSet& points,
               const PointFileNotes& notes) {
    bool ok = true;
    switch (format) {
        case PointFormat::Angles: {
            const std::vector<double> angles = anglesOf(points);
            return writeAnglePairs(out, angles.data(), points.size());
        }
        // Weights in the set are left out here, as they are for XYZ.
        case PointFormat::Vectors: writeBytes(out, vectorLines(points, " ", false), ok); break;
        case PointFormat::WeightedVectors:
            writeBytes(out, vectorLines(points, " ", true), ok);
            break;
        case PointFormat::Xyz:
            // The count and the comment line must come first and in this order, since the XYZ
            // layout has the points from the third line on.
            writeBytes(out, std::to_string(points.size()) + "\n" + xyzComment(notes, points.size()) +
                                "\n" + vectorLines(points, " ", false, "X "),
                       ok);
            break;
        case PointFormat::Csv: writeBytes(out, csvText(points), ok); break;
        case PointFormat::Npy: writeBytes(out, npyOf(points), ok); break;
    }
    return ok;
}

}  // namespace

namespace {
// CSV and NumPy write weights only where there are some, so x y z w alone insists on them.
void requireWeights(PointFormat format, const PointSet& points, const std::string& fileName) {
    if (format == PointFormat::WeightedVectors && points.weights.size() != points.size())
        throw RunError("cannot write " + quotedName(fileName) +
                       ": x y z w needs a weight for every point");
}
}  // namespace

void writePointFile(const std::string& fileName, PointFormat format, const PointSet& points,
                    const PointFileNotes& notes) {
    // Checked before writeFileAtomically is called, so a refusal leaves the file system untouched.
    requireWeights(format, points, fileName);
    writeFileAtomically(fileName.c_str(),
                        [&](std::FILE* out) { return writeBody(out, format, points, notes); });
}

std::string pointFileBytes(PointFormat format, const PointSet& points,
                           const PointFileNotes& notes) {
    requireWeights(format, points, "(memory)");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) throw std::bad_alloc();
    const bool ok = writeBody(out, format, points, notes);
    // open_memstream sets buffer and size for use only at a flush or close, so the stream is
    // closed before the bytes are copied. The buffer then belongs to this function and is released
    // with free.
    std::fclose(out);
    std::string bytes(buffer, size);
    std::free(buffer);
    // Thrown only after the buffer is freed; a failed write to a memory stream is reported as lack
    // of memory.
    if (!ok) throw std::bad_alloc();
    return bytes;
}

}  // namespace vorlanix
