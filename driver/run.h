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

// The line that reports an error: "Vorlanix: " and the message, escaped as
// common/errorLine.h says so that it stays one readable line.
std::string errorLine(const std::string& message);
// For another command, errorLine(program, message) of common/errorLine.h.
