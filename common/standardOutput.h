#pragma once

#include <cstdio>
#include <string>

// Writes text to a stream that a caller reads (standard output) and makes
// sure that it got there: written, flushed, no error on the stream. Throws
// RunError "cannot write standard output: <reason>" otherwise (standard
// output on a full disk, /dev/full, a closed descriptor).
void writeToStandardOutput(std::FILE* out, const std::string& text);
