#include "common/errorLine.h"

#include <cstdio>
#include <vector>

namespace {
// The length of the UTF-8 sequence that starts at text[i] and the code point
// it encodes, or 0 when the bytes there are not a valid, shortest sequence.
std::size_t utf8Sequence(std::string_view text, std::size_t i, char32_t& codePoint) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        codePoint = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        codePoint = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        codePoint = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (byte(i + k) & 0x3f);
    }
    const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
    if (overlong || surrogate || codePoint > 0x10ffff) return 0;
    return length;
}

bool shownAsItself(char32_t c) {
    if (c >= 0x80 && c <= 0x9f) return false;                // C1 controls
    if (c == 0x061c || c == 0x200e || c == 0x200f) return false;  // bidi marks
    if (c >= 0x2028 && c <= 0x202e) return false;            // separators, bidi embeddings
    if (c >= 0x2066 && c <= 0x2069) return false;            // bidi isolates
    // Invisible where they stand: a byte-order mark at the start of a file
    // would read as nothing inside the quotes around a word.
    if (c == 0xfeff) return false;                           // byte-order mark
    if (c >= 0x200b && c <= 0x200d) return false;            // zero-width space, joiners
    if (c == 0x2060) return false;                           // word joiner
    return true;
}

std::string hexEscape(unsigned char byte) {
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
    return escaped;
}

// The text as the units a reader sees: a printable character (one or more
// bytes) or one escape, each kept whole so that a cut never splits one.
std::vector<std::string> shownUnits(std::string_view text) {
    std::vector<std::string> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            units.emplace_back(1, text[i]);
            ++i;
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = byte >= 0x80 ? utf8Sequence(text, i, codePoint) : 0;
        if (length == 0 || !shownAsItself(codePoint)) {
            const std::size_t bytes = length == 0 ? 1 : length;
            std::string escapes;
            for (std::size_t k = 0; k < bytes; ++k)
                escapes += hexEscape(static_cast<unsigned char>(text[i + k]));
            units.push_back(escapes);
            i += bytes;
            continue;
        }
        units.emplace_back(text.substr(i, length));
        i += length;
    }
    return units;
}
}  // namespace

std::string escapedText(std::string_view text, std::size_t longest) {
    const std::vector<std::string> units = shownUnits(text);
    std::string shown;
    if (units.size() <= longest) {
        for (const std::string& unit : units) shown += unit;
        return shown;
    }
    // The marker says how much is left out, so that the cut cannot be taken
    // for a part of the text.
    const std::size_t head = longest - longest / 2;
    const std::size_t tail = longest / 2;
    for (std::size_t k = 0; k < head; ++k) shown += units[k];
    shown += "[... " + std::to_string(units.size() - head - tail) + " characters ...]";
    for (std::size_t k = units.size() - tail; k < units.size(); ++k) shown += units[k];
    return shown;
}

std::string quotedName(std::string_view name, std::size_t longest) {
    return "'" + escapedText(name, longest) + "'";
}

std::string errorLine(std::string_view program, std::string_view message) {
    return std::string(program) + ": " + escapedText(message) + "\n";
}
