#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Text for an error line: every byte that is not printable ASCII written
// as \xNN, and cut after `limit` characters with "...", so that a binary
// file, a 2 MB word or an argument with escape codes gives a short line that
// a terminal shows safely.
inline std::string escapedForMessage(std::string_view text, std::size_t limit = 64) {
    std::string out;
    std::size_t shown = 0;
    for (const char c : text) {
        if (shown == limit) {
            out += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out += c;
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
        ++shown;
    }
    return out;
}

// A piece of user input (a word of a file, a file name) in single quotes,
// escaped and cut as above.
inline std::string quotedForMessage(std::string_view text, std::size_t limit = 64) {
    return "'" + escapedForMessage(text, limit) + "'";
}
