#pragma once

#include <vector>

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
