/*
 * Replaces a file by way of a temporary one, or writes straight into a target that is not a
 * regular file. The link is resolved first, since the target's directory and mode shape the
 * temporary file. Each failure saves errno before cleaning up, then reports the name the caller
 * gave.
 */
#include "sphere/atomicFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "optim/RunError.h"

namespace {
[[noreturn]] void cannotWrite(const char* fileName, int error) {
    throw RunError(std::string("cannot write '") + fileName + "': " + std::strerror(error));
}

// The file a name finally stands for: a symbolic link is followed, so that
// the file it points to is replaced and the link stays.
std::string resolvedTarget(const char* fileName) {
    struct stat link;
    // lstat describes the link itself, where stat would follow it.
    if (lstat(fileName, &link) == 0 && S_ISLNK(link.st_mode)) {
        char resolved[PATH_MAX];
        if (realpath(fileName, resolved) != nullptr) return resolved;
    }
    return fileName;
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For "/out.txt" the general case below would return an empty string.
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

mode_t modeForNewFile() {
    // umask can only be read by setting it, so the second call restores it; a mask of 022 gives
    // mode 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}
}  // namespace

void writeFileAtomically(const char* fileName, const std::function<bool(std::FILE*)>& writeBody) {
    const std::string target = resolvedTarget(fileName);
    struct stat existing;
    const bool exists = stat(target.c_str(), &existing) == 0;

    if (exists && !S_ISREG(existing.st_mode)) {
        std::FILE* out = std::fopen(target.c_str(), "w");
        if (out == nullptr) cannotWrite(fileName, errno);
        const bool written = writeBody(out) && std::fflush(out) == 0;
        const int error = errno;
        if (std::fclose(out) != 0 && written) cannotWrite(fileName, errno);
        if (!written) cannotWrite(fileName, error != 0 ? error : EIO);
        return;
    }

    // Same directory as the target, because rename cannot cross file systems. mkstemp overwrites
    // the X's in this string with the name it chose.
    std::string temporary = directoryOf(target) + "/.vorlanix-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) cannotWrite(fileName, errno);
    std::FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        cannotWrite(fileName, error);
    }
    // mkstemp creates the file readable by its owner alone, so the mode must be set explicitly.
    const mode_t mode = exists ? existing.st_mode & 07777 : modeForNewFile();
    // Cleared so that a body failing without setting errno is reported as EIO below.
    errno = 0;
    // fflush must precede fsync, which sees only what has left the stdio buffer.
    bool ok = fchmod(fd, mode) == 0 && writeBody(out) && std::fflush(out) == 0 && fsync(fd) == 0;
    int error = errno;
    // Closes on every path, but its error counts only if nothing failed earlier.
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
