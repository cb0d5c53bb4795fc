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

#include "optim/RunError.h"
#include "sphere/uniS2.h"

namespace {
std::string quoted(const char* fileName) { return std::string("'") + fileName + "'"; }

[[noreturn]] void cannotRead(const char* fileName, const std::string& reason) {
    throw RunError("cannot read " + quoted(fileName) + ": " + reason);
}

[[noreturn]] void cannotWrite(const char* fileName, int error) {
    throw RunError("cannot write " + quoted(fileName) + ": " + std::strerror(error));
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

// The file a name finally stands for: a symbolic link is followed, so that
// the file it points to is replaced and the link stays.
std::string resolvedTarget(const char* fileName) {
    struct stat link;
    if (lstat(fileName, &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(fileName, resolved) != nullptr) return resolved;
    }
    return fileName;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}
}  // namespace

void uniS2::readConfiguration(const char* fileName) {
    std::FILE* in = std::fopen(fileName, "r");
    if (in == nullptr) cannotRead(fileName, std::strerror(errno));
    const int needed = 2 * pointCount;
    std::vector<double> values(static_cast<std::size_t>(needed));
    int read = 0;
    while (read < needed) {
        // "%lf" skips any white space, line breaks included, so the line
        // structure of the file does not matter.
        const int got = std::fscanf(in, "%lf", &values[read]);
        if (got == 1) {
            if (!std::isfinite(values[read])) {
                std::fclose(in);
                cannotRead(fileName, "number " + std::to_string(read + 1) + " is not finite");
            }
            ++read;
            continue;
        }
        const int error = std::ferror(in) ? errno : 0;
        std::fclose(in);
        if (error != 0) cannotRead(fileName, std::strerror(error));
        std::string reason = "only " + std::to_string(read) + " of " + std::to_string(needed) +
                             " numbers";
        if (got == 0) reason += ", then something that is not a number";
        cannotRead(fileName, reason);
    }
    std::fclose(in);
    for (int i = needed - 1; i >= 0; --i) x[i] = values[i];
}

void uniS2::writeConfiguration(const char* fileName) const {
    const std::string target = resolvedTarget(fileName);
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;

    // A device or a FIFO (/dev/stdout, say) cannot be replaced: write to it.
    if (exists && !S_ISREG(existing.st_mode)) {
        std::FILE* out = std::fopen(target.c_str(), "w");
        if (out == nullptr) cannotWrite(fileName, errno);
        const bool written = writePoints(out, x.data(), pointCount);
        const int error = errno;
        if (std::fclose(out) != 0 || !written) cannotWrite(fileName, written ? errno : error);
        return;
    }

    // Otherwise write a temporary file beside the target and rename it over
    // the target once it is complete: an existing file is never left
    // truncated or half written.
    std::string temporary = directoryOf(target) + "/.vorlanix-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) cannotWrite(fileName, errno);
    mode_t mode;
    if (exists) {
        mode = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    std::FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        cannotWrite(fileName, error);
    }
    bool ok = fchmod(fd, mode) == 0 && writePoints(out, x.data(), pointCount) &&
              std::fflush(out) == 0 && fsync(fd) == 0;
    int error = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        cannotWrite(fileName, error != 0 ? error : EIO);
    }
}
