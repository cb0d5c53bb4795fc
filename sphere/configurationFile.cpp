// Configuration files: one point a line, longitude and latitude in radians.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/atomicFile.h"
#include "common/errorLine.h"
#include "common/runError.h"
#include "sphere/configurationFile.h"
#include "sphere/uniS2.h"

namespace {
[[noreturn]] void cannotRead(const char* fileName, const std::string& reason) {
    throw RunError("cannot read " + quotedName(fileName) + ": " + reason);
}

// Writes the points with the flush rule: a flush after every line that
// leaves a multiple of 100 lines still to write, so the last line is always
// followed by one. Returns false when the stream failed.
bool writePoints(std::FILE* out, const double* x, int pointCount) {
    for (int k = 0; k < pointCount; ++k) {
        if (std::fprintf(out, "%30.25lg %30.25lg\n", x[2 * k], x[2 * k + 1]) < 0) return false;
        if ((pointCount - 1 - k) % 100 == 0 && std::fflush(out) != 0) return false;
    }
    return std::ferror(out) == 0;
}

}  // namespace

void requireAngleInRange(const char* fileName, double angle, std::size_t number) {
    if (std::fabs(angle) <= kLargestAngle) return;
    cannotRead(fileName, "number " + std::to_string(number) +
                             " is out of range (an angle of at most 1e6 radians)");
}

std::vector<double> readConfigurationNumbers(const char* fileName, int count) {
    std::FILE* in = std::fopen(fileName, "r");
    if (in == nullptr) cannotRead(fileName, std::strerror(errno));
    std::vector<double> values(static_cast<std::size_t>(count));
    int read = 0;
    while (read < count) {
        // "%lf" skips any white space, line breaks included, so the line
        // structure of the file does not matter.
        const int got = std::fscanf(in, "%lf", &values[read]);
        if (got == 1) {
            const double value = values[read];
            ++read;
            if (std::isfinite(value) && std::fabs(value) <= kLargestAngle) continue;
            std::fclose(in);
            if (!std::isfinite(value))
                cannotRead(fileName, "number " + std::to_string(read) + " is not finite");
            requireAngleInRange(fileName, value, static_cast<std::size_t>(read));
        }
        const int error = std::ferror(in) ? errno : 0;
        std::fclose(in);
        if (error != 0) cannotRead(fileName, std::strerror(error));
        std::string reason = "only " + std::to_string(read) + " of " + std::to_string(count) +
                             " numbers";
        if (got == 0) reason += ", then something that is not a number";
        cannotRead(fileName, reason);
    }
    std::fclose(in);
    return values;
}

void uniS2::readConfiguration(const char* fileName) {
    const std::vector<double> values = readConfigurationNumbers(fileName, 2 * pointCount);
    for (int i = 2 * pointCount - 1; i >= 0; --i) x[i] = values[i];
}

void writeAngleFile(const char* fileName, const double* angles, int pointCount) {
    writeFileAtomically(fileName, [&](std::FILE* out) { return writePoints(out, angles, pointCount); });
}

void uniS2::writeConfiguration(const char* fileName) const {
    writeAngleFile(fileName, x.data(), pointCount);
}

namespace {
// The whole file, or the system's reason why it cannot be had: a directory
// opens but fails on the first read (EISDIR).
std::string fileContents(const char* fileName) {
    std::FILE* in = std::fopen(fileName, "r");
    if (in == nullptr) cannotRead(fileName, std::strerror(errno));
    std::string text;
    char buffer[1 << 16];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    const int error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (error != 0) cannotRead(fileName, std::strerror(error));
    return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

NumberTable readNumberTable(const char* fileName) {
    const std::string text = fileContents(fileName);
    NumberTable table;
    bool sameCountOnEveryLine = true;
    long long lineNumber = 0;
    std::size_t at = 0;
    std::string word;
    while (at < text.size()) {
        ++lineNumber;
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        int onLine = 0;
        std::size_t i = at;
        while (i < end) {
            while (i < end && isSpace(text[i])) ++i;
            if (i == end) break;
            const std::size_t start = i;
            while (i < end && !isSpace(text[i])) ++i;
            word.assign(text, start, i - start);
            char* stop = nullptr;
            const double value = std::strtod(word.c_str(), &stop);
            // A NUL byte inside the word also ends strtod early.
            if (stop != word.c_str() + word.size() || word.empty())
                cannotRead(fileName, "line " + std::to_string(lineNumber) + ": " +
                                              quotedName(word) + " is not a number");
            if (!std::isfinite(value))
                cannotRead(fileName, "line " + std::to_string(lineNumber) + ": " +
                                              quotedName(word) + " is not a finite number");
            table.numbers.push_back(value);
            ++onLine;
        }
        if (onLine > 0) {
            if (table.numbersPerLine == 0 && sameCountOnEveryLine) table.numbersPerLine = onLine;
            else if (onLine != table.numbersPerLine) sameCountOnEveryLine = false;
        }
        at = end + 1;
    }
    if (!sameCountOnEveryLine) table.numbersPerLine = 0;
    return table;
}
