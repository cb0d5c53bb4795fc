#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/errorLine.h"
#include "driver/commandLine.h"
#include "sphere/uniS2.h"

// One whole run of the program on the arguments after the program name:
// settings, starting configuration, method, output file and report. Returns
// the exit status: 1 for every normal end (the usage text included), 2 for a
// reported error, after one line on err.
int runProgram(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);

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

// The line that reports an error: "Vorlanix: " and the message, escaped as
// common/errorLine.h says so that it stays one readable line.
std::string errorLine(const std::string& message);
// For another command, errorLine(program, message) of common/errorLine.h.
