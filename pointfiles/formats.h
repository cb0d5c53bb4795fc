#pragma once

// The readers and writers of the single formats, behind pointFile.h's
// detector and output rule.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pointfiles/pointFile.h"

namespace vorlanix::pointfiles {

// The numbers of a file as read, before they become a PointSet: `width` per
// point, 2 (longitude latitude), 3 (x y z) or 4 (x y z w).
struct NumberRows {
    PointFormat format = PointFormat::Angles;
    std::size_t width = 2;
    std::vector<double> numbers;
    // Per point the line it came from (text), or nothing (NumPy rows, which
    // are named by index).
    std::vector<std::size_t> lines;
    // The numbers were float32 (NumPy): their vectors are unit to float32
    // rounding at best.
    bool singlePrecision = false;
    std::vector<std::string> ignoredColumns;

    std::size_t pointCount() const { return numbers.size() / width; }
};

[[noreturn]] void refuse(const std::string& fileName, const std::string& reason);

// Text split into lines with their numbers counted from 1: a UTF-8
// byte-order mark dropped, '\r' before '\n' dropped.
struct TextLine {
    std::size_t number;
    std::string_view text;
};
std::vector<TextLine> textLines(std::string_view bytes);
// Blank lines and '#' comment lines, which every text format skips.
bool isSkipped(std::string_view line);
// White-space separated words of a line.
std::vector<std::string_view> wordsOf(std::string_view line);
// The word as a number, whole (what strtod reads: decimal, exponent and
// hexadecimal forms), or nothing.
std::optional<double> numberOf(std::string_view word);
// The same, refused with the line and the word when it is not a finite number.
double requireNumber(std::string_view word, std::size_t line, const std::string& fileName);

// "1 number", "3 numbers".
std::string counted(std::size_t count, const char* one, const char* many);

// Readers. `detected` tells a number table whether its lines must all have
// one shape (detection) or whether the numbers are taken in any layout, as
// the format given says (forced).
NumberRows readNumberTable(std::string_view bytes, const std::string& fileName,
                           std::optional<PointFormat> forced);
NumberRows readXyzFile(std::string_view bytes, const std::string& fileName);
NumberRows readCsv(std::string_view bytes, const std::string& fileName);

bool hasNpyMagic(std::string_view bytes);
NumberRows readNpy(std::string_view bytes, const std::string& fileName);

// The .npy bytes of a C-ordered little-endian float64 array of `columns`
// columns.
std::string npyBytes(const std::vector<double>& rowMajor, std::size_t columns);

}  // namespace vorlanix::pointfiles
