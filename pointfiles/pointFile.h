#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Point sets in files: every format that point-set people exchange, read
// right or refused with one line, and written so that they read back to the
// same numbers.
//
// Reading detects the format from the content, never from the name:
//   - the magic bytes "\x93NUMPY" make a NumPy .npy file;
//   - a first line that holds a single count makes an XYZ file (count line,
//     comment line, then "x y z" or "Symbol x y z" per point; extended XYZ's
//     Properties=... says which columns hold the positions);
//   - a first line with commas makes CSV, with a header naming its columns or
//     without one;
//   - otherwise every line holds the same count of numbers: 2 for longitude
//     latitude, 3 for x y z, 4 for x y z w (a weight per point).
// '#' comment lines, blank lines, CRLF line ends and a UTF-8 byte-order mark
// are accepted in every text format. A format given explicitly overrides the
// detection; the three number tables then take the file's numbers in any
// layout, as Vorlanix reads its own files.
//
// Writing chooses the format from the name's extension (outputFormatFor), the
// same rule in every tool: ".xyz" and ".extxyz" XYZ, ".csv" CSV, ".npy" NumPy,
// any other name the kind the caller names (angle pairs for a configuration).

namespace vorlanix {

enum class PointFormat {
    Angles,           // longitude latitude, radians, one point a line
    Vectors,          // x y z, one point a line
    WeightedVectors,  // x y z w
    Xyz,              // count line, comment line, "X x y z" lines
    Csv,              // x,y,z[,w] or longitude,latitude, with a header
    Npy,              // NumPy array (N, 2), (N, 3) or (N, 4)
};

// "angles", "vectors", "weighted", "xyz", "csv", "npy".
std::string_view formatName(PointFormat format);
std::optional<PointFormat> formatOfName(std::string_view name);
// The names as "angles|vectors|weighted|xyz|csv|npy", for help texts.
std::string formatNames();
// What the format holds, for reports: "longitude latitude", "x y z",
// "x y z w", "XYZ", "CSV", "NumPy".
std::string_view formatDescription(PointFormat format);

enum class Coordinates { Angles, Vectors };

// Points as a file holds them: per point two numbers (longitude, latitude)
// or three (x, y, z of a unit vector), row after row, and a weight per point
// where the file has them.
struct PointSet {
    Coordinates coordinates = Coordinates::Angles;
    std::vector<double> values;
    std::vector<double> weights;  // empty, or one per point

    std::size_t width() const { return coordinates == Coordinates::Angles ? 2 : 3; }
    std::size_t size() const { return values.size() / width(); }
};

// The points in the other form where they are not in it already; a
// conversion rounds (common/sphereCoordinates.h), the form a set already has
// comes back as it is.
std::vector<double> anglesOf(const PointSet& points);
std::vector<double> vectorsOf(const PointSet& points);

// Vectors, `stride` numbers apart, scaled to unit length where their length
// differs from 1 by more than the rounding of their numbers (4 units in the
// last place of a double, or of a float for single precision): vectors that
// are unit to that rounding keep their bits, so that unit vectors written
// with 17 digits read back the same. float32 numbers are never unit in
// double, and are always divided. A zero vector is left, and named.
struct UnitScaling {
    std::size_t scaled = 0;   // vectors scaled beyond the rounding
    double largestError = 0;  // the largest |length - 1| among them
    std::optional<std::size_t> zeroVector;  // the first zero vector's index
};
UnitScaling scaleToUnitLength(std::span<double> numbers, std::size_t stride,
                              bool singlePrecision = false);

// What a file held.
struct PointFileContents {
    PointFormat format = PointFormat::Angles;
    PointSet points;
    // Vectors whose length differed from 1 by more than the rounding of their
    // numbers were scaled to unit length: how many, and the largest
    // |length - 1| before scaling.
    std::size_t scaledVectors = 0;
    double largestLengthError = 0;
    // Columns read but not used as coordinates or weights (CSV), by name.
    std::vector<std::string> ignoredColumns;
};

// What the reading did to the vectors, for a report: "<n> of the vectors
// scaled to unit length (their lengths differed from 1 by up to <error>)",
// or "" where none was scaled.
std::string scalingNote(const PointFileContents& file);

// Throws RunError "cannot read '<fileName>': <reason>": the system's reason
// when the file cannot be opened or read; otherwise the line and what was
// found there (a shape that differs from the lines before, a count line
// that does not match, a word that is not a number, a zero vector, an angle
// beyond kLargestAngle), or why the file fits no format.
PointFileContents readPointFile(const std::string& fileName,
                                std::optional<PointFormat> format = std::nullopt);
// The same from bytes in memory; fileName names them in messages.
PointFileContents parsePointFile(std::string_view bytes, const std::string& fileName,
                                 std::optional<PointFormat> format = std::nullopt);

// What a written file says beside its points, where its format has room:
// the comment line of an XYZ file.
struct PointFileNotes {
    std::optional<double> energy;
    std::string energyKind;  // the metric's name: "C", "s=3", ...
};

// The format of an output file named fileName: by its extension (".xyz",
// ".extxyz", ".csv", ".npy"; any case), otherwise `otherwise`.
PointFormat outputFormatFor(const std::string& fileName, PointFormat otherwise);

// Writes the points whole or not at all (common/atomicFile.h), converting
// them to the form the format holds: numbers with 17 significant digits
// (angle pairs with the 25 of Vorlanix), NumPy arrays little-endian float64.
// Weights go where the format has room for them (x y z w, CSV, NumPy) and
// are required by x y z w. Throws RunError "cannot write '<fileName>': ...".
void writePointFile(const std::string& fileName, PointFormat format, const PointSet& points,
                    const PointFileNotes& notes = {});
// The bytes that writePointFile writes.
std::string pointFileBytes(PointFormat format, const PointSet& points,
                           const PointFileNotes& notes = {});

}  // namespace vorlanix
