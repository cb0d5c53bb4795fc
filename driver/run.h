#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One whole run of the program on the arguments after the program name:
// settings, starting configuration, method, output file and report. Returns
// the exit status: 1 for every normal end (the usage text included), 2 for a
// reported error, after one line on err.
int runProgram(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err);
