#pragma once

#include <string>
#include <vector>

#include "sphere/runStart.h"

// The nine lines of the usage text, in order.
extern const char* const usageText;

// Decides the settings from the arguments after the program name. Throws
// RunError for a point count that is not a positive integer and for "L"
// without its two numbers.
RunSettings parseCommandLine(const std::vector<std::string>& arguments);
