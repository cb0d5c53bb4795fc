#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sphere/uniS2.h"

// The settings of one run of the exact engine, as the positional arguments of
// the command decide them. Unrecognised metric, method and line-search words
// are not errors: they fall back to the defaults, and the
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

// The point set of a run with its starting configuration, after the checks
// that a run makes before it minimises: a lattice that fits Np, memory for the
// vectors (and the matrix of dfp and bfgs), and no coincident points unless
// the method is "init". Throws RunError.
std::unique_ptr<uniS2> startingPointSet(const RunSettings& settings);

// The two parts of startingPointSet around the filling of the start, for a
// caller that brings its own points (the Python module): the point set with
// its memory checks, and the refusal of coincident points unless the method is
// "init". Both throw RunError.
std::unique_ptr<uniS2> buildPointSet(const RunSettings& settings);
void checkNoCoincidentPoints(const uniS2& points);
