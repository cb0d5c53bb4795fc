#pragma once

#include <cstddef>
#include <vector>

// Configuration files: text, one point a line, longitude then latitude in
// radians. A reader takes them as a plain sequence of numbers in any layout.

// The largest magnitude of an angle that a file may hold. Past it the pair
// formulas lose their meaning: they add and subtract angles and take cosines
// of differences, and at 1e300 the sum of two angles keeps none of the
// smaller one. At 1e6 the spacing of doubles is 1.2e-10 radians, still far
// below any distance that matters to an energy minimised to 1e-8, while the
// files that long runs write hold angles of a few tens of radians (the
// methods never reduce them modulo 2 pi).
inline constexpr double kLargestAngle = 1e6;

// Throws RunError "cannot read '<fileName>': number K is out of range (...)"
// when the angle, the file's K-th number counted from 1, is beyond
// kLargestAngle: every reader of angles applies the bound through this.
void requireAngleInRange(const char* fileName, double angle, std::size_t number);

// The first `count` numbers of the file. Throws RunError "cannot read
// '<fileName>': <reason>" when the file cannot be opened or read, when it
// holds fewer numbers (or something else before them), and when one of them
// is not finite or beyond kLargestAngle ("number K is out of range").
std::vector<double> readConfigurationNumbers(const char* fileName, int count);

// Writes the file of pointCount points whose angles are angles[2k]
// (longitude) and angles[2k + 1] (latitude), whole or not at all
// (common/atomicFile.h), in the layout every command writes.
void writeAngleFile(const char* fileName, const double* angles, int pointCount);

// Every number of a text file, for tools that take a file of points whose
// count they do not know beforehand. The words are the program's numbers:
// what strtod reads whole (decimal, exponent and hexadecimal forms), and
// finite.
struct NumberTable {
    std::vector<double> numbers;
    // The count of numbers on every line that holds any, or 0 when the
    // lines differ (or the file holds none).
    int numbersPerLine = 0;
};

// Throws RunError "cannot read '<file>': <reason>": the system's reason when
// the file cannot be opened or read (a directory, say), otherwise the line
// and the word at fault, the word cut and escaped for the terminal.
NumberTable readNumberTable(const char* fileName);
