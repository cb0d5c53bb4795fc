#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/errorLine.h"

// Text for an error line, under the names its first callers use: the one
// escaping and cutting of common/errorLine.h, so that every command shows a
// binary file's bytes, a 2 MB word or an argument with escape codes alike,
// as a short line that a terminal shows safely.
inline std::string escapedForMessage(std::string_view text, std::size_t limit = 64) {
    return escapedText(text, limit);
}

// A piece of user input (a word of a file, a file name) in single quotes,
// escaped and cut as above.
inline std::string quotedForMessage(std::string_view text, std::size_t limit = 64) {
    return quotedName(text, limit);
}
