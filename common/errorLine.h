#pragma once

#include <string>
#include <string_view>

// The one line in which a command reports an error: "<program>: <message>\n".
// Messages quote what the user typed (file names, words); whatever bytes
// those hold, the line stays one readable line on a terminal.

// The text with every byte that a terminal would not show as itself written
// as \xHH: control characters (C0, DEL and the C1 range), bytes that are not
// valid UTF-8, and the code points that reorder or break a line (bidi
// controls, line and paragraph separators). Printable UTF-8 stays as it is.
std::string escapedText(std::string_view text);

// A name (a file name, an argument) in single quotes, escaped, and cut in
// its middle when longer than kLongestQuotedName characters so that both
// ends, the directory and the file's own name, stay visible.
inline constexpr std::size_t kLongestQuotedName = 160;
std::string quotedName(std::string_view name);

// "<program>: <message>\n", the message escaped.
std::string errorLine(std::string_view program, std::string_view message);
