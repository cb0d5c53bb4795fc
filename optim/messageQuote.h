#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// A piece of user input (a word of a file, a file name) as it appears in an
// error line: in single quotes, every byte that is not printable ASCII
// written as \xNN, and cut after `limit` characters with "..." so that a
// binary file or a 2 MB word gives a short line a terminal shows safely.
inline std::string quotedForMessage(std::string_view text, std::size_t limit = 64) {
    std::string out = "'";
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
    return out + "'";
}
