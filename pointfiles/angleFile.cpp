/*
 * Reads a fixed count of angles from a text file and writes angle pairs back to a stream. Reading
 * stops at the first number that is missing, malformed, not finite or beyond kLargestAngle, and
 * each of these ends in a RunError worded by one helper. The bound test stands apart so that other
 * readers of angles refuse with the same words.
 */
#include "pointfiles/angleFile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

#include "common/errorLine.h"
#include "common/runError.h"

namespace {
[[noreturn]] void cannotRead(const char* fileName, const std::string& reason) {
    throw RunError("cannot read " + quotedName(fileName) + ": " + reason);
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
            // Both checks below throw for the values that get here, so the file is closed first
            // and the fclose further down is not reached.
            std::fclose(in);
            if (!std::isfinite(value))
                cannotRead(fileName, "number " + std::to_string(read) + " is not finite");
            requireAngleInRange(fileName, value, static_cast<std::size_t>(read));
        }
        // errno is saved before fclose, which may change it.
        const int error = std::ferror(in) ? errno : 0;
        std::fclose(in);
        if (error != 0) cannotRead(fileName, std::strerror(error));
        std::string reason = "only " + std::to_string(read) + " of " + std::to_string(count) +
                             " numbers";
        // fscanf gives 0 at text that is no number and EOF at the end of the file, which needs no
        // addition.
        if (got == 0) reason += ", then something that is not a number";
        cannotRead(fileName, reason);
    }
    std::fclose(in);
    return values;
}

bool writeAnglePairs(std::FILE* out, const double* angles, std::size_t pointCount) {
    for (std::size_t k = 0; k < pointCount; ++k) {
        if (std::fprintf(out, "%30.25lg %30.25lg\n", angles[2 * k], angles[2 * k + 1]) < 0)
            return false;
        if ((pointCount - 1 - k) % 100 == 0 && std::fflush(out) != 0) return false;
    }
    return std::ferror(out) == 0;
}
