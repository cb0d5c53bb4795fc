#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// The configuration files of Vorlanix: text, one point a line, longitude then
// latitude in radians. Vorlanix reads them as a plain sequence of numbers in
// any layout and writes them with 25 significant digits.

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

// Writes `pointCount` pairs of angles, "%30.25lg %30.25lg" a line, with the
// flush rule of Vorlanix: a flush after every line that leaves a multiple of
// 100 lines still to write, so the last line is always followed by one.
// Returns false when the stream failed.
bool writeAnglePairs(std::FILE* out, const double* angles, std::size_t pointCount);
