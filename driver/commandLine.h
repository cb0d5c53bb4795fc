#pragma once

#include <optional>
#include <string>
#include <vector>

// What the positional arguments decide. Unrecognised metric, method and
// line-search words are not errors: they fall back to the defaults, and the
// count of recognised arguments decides which argument names the output file.
struct RunSettings {
    enum class Start { Polar, Random, Lattice, File };

    bool help = false;
    int pointCount = 0;
    int metric = 0;       // "L"
    int method = 3;       // "prr"
    int lineSearch = 3;   // "RSSEARCH"
    Start start = Start::Polar;
    long latticeM = 0;
    long latticeN = 0;
    std::string latticeMWord;  // the words m and n were read from
    std::string latticeNWord;
    std::string inputFile;
    std::optional<std::string> outputFile;  // none: the default name
};

// The nine lines of the usage text, in order.
extern const char* const usageText;

// Decides the settings from the arguments after the program name. Throws
// RunError for a point count that is not a positive integer and for "L"
// without its two numbers.
RunSettings parseCommandLine(const std::vector<std::string>& arguments);
