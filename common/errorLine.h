#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The one line in which a command reports an error: "<program>: <message>\n".
// Messages quote what the user typed (file names, words); whatever bytes
// those hold, the line stays one readable line on a terminal.

// The text with every byte that a terminal would not show as itself written
// as \xHH: control characters (C0, DEL and the C1 range), bytes that are not
// valid UTF-8, and the code points that reorder or break a line (bidi
// controls, line and paragraph separators). Printable UTF-8 stays as it is.
// Longer than `longest` characters (an escape counts as one), it is cut in
// its middle, "[... N characters ...]" standing for what is left out, so
// that both ends stay visible.
std::string escapedText(std::string_view text, std::size_t longest = SIZE_MAX);

// A name (a file name, an argument, a word of a file) in single quotes,
// escaped and cut as above.
inline constexpr std::size_t kLongestQuotedName = 160;
std::string quotedName(std::string_view name, std::size_t longest = kLongestQuotedName);

// "<program>: <message>\n", the message escaped.
std::string errorLine(std::string_view program, std::string_view message);
