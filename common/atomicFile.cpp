#include "common/atomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <system_error>

#include "common/errorLine.h"
#include "common/runError.h"
#include "common/signals.h"
#include "common/temporaryFile.h"

namespace {
[[noreturn]] void cannotWrite(const char* fileName, int error) {
    throw RunError("cannot write " + quotedName(fileName) + ": " + std::strerror(error));
}

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// How a name is written, after its links are followed.
struct Target {
    enum class Kind { NewFile, ReplaceFile, Direct };
    Kind kind;
    std::string path;
    struct stat existing {};  // for ReplaceFile
    int descriptor = -1;      // Direct: this process's own descriptor, to write through
};

// The kernel's own limit on the links followed in one path.
constexpr int kMostLinksFollowed = 40;

std::string linkText(const std::string& link, int& error) {
    std::string text(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), text.data(), text.size());
    if (length < 0) {
        error = errno;
        return {};
    }
    text.resize(static_cast<std::size_t>(length));
    // A relative link is relative to the directory that holds it.
    if (!text.empty() && text[0] != '/') text = directoryOf(link) + "/" + text;
    return text;
}

bool inProc(const std::string& path) {
    struct statfs fileSystem {};
    return statfs(directoryOf(path).c_str(), &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC;
}

// The descriptor that a link /proc/self/fd/N (or /proc/<own pid>/fd/N)
// stands for, or -1.
int ownDescriptor(const std::string& link) {
    static const std::regex descriptorLink("/proc/(self|thread-self|[0-9]+)/fd/([0-9]+)");
    std::smatch parts;
    if (!std::regex_match(link, parts, descriptorLink)) return -1;
    const std::string process = parts[1].str();
    if (process != "self" && process != "thread-self" && std::atol(process.c_str()) != getpid())
        return -1;
    return std::atoi(parts[2].str().c_str());
}

// Follows the links of the name's last component one by one, so that the
// file finally replaced or created is the one at the end of the chain and
// never a link. Throws for what an open with O_CREAT would refuse here.
Target resolve(const char* fileName) {
    std::string path = fileName;
    for (int links = 0;; ++links) {
        struct stat entry;
        if (lstat(path.c_str(), &entry) != 0) {
            // Nothing there: a new file, if its directory can take one (the
            // temporary file tells). Any other failure (a component that is
            // not a directory, no search permission, a loop) is final.
            if (errno != ENOENT) cannotWrite(fileName, errno);
            return {Target::Kind::NewFile, path};
        }
        if (S_ISDIR(entry.st_mode)) cannotWrite(fileName, EISDIR);
        if (S_ISREG(entry.st_mode)) return {Target::Kind::ReplaceFile, path, entry};
        if (!S_ISLNK(entry.st_mode)) return {Target::Kind::Direct, path};
        if (links == kMostLinksFollowed) cannotWrite(fileName, ELOOP);
        // A link in /proc (/proc/self/fd/1, where /dev/stdout leads) names an
        // open file, and its text ("pipe:[1234]", "/tmp/x (deleted)") need
        // not be a path to it. Such a file is written through the link: as
        // the same open file where it is one of this process's descriptors,
        // so that "> file" and the report that follows share its offset.
        if (inProc(path)) {
            struct stat followed;
            if (stat(path.c_str(), &followed) != 0) cannotWrite(fileName, errno);
            if (S_ISDIR(followed.st_mode)) cannotWrite(fileName, EISDIR);
            Target direct{Target::Kind::Direct, path};
            direct.descriptor = ownDescriptor(path);
            return direct;
        }
        int error = 0;
        path = linkText(path, error);
        if (error != 0) cannotWrite(fileName, error);
    }
}

// An open for writing checks the permission of an existing file; a rename
// over it would not.
void requireWritePermission(const char* fileName, const std::string& path) {
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) cannotWrite(fileName, errno);
}

mode_t modeForNewFile() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::FILE* openDirectly(const Target& target) {
    // A descriptor open for reading only is opened anew, as the kernel does.
    const int flags = target.descriptor < 0 ? -1 : fcntl(target.descriptor, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) return std::fopen(target.path.c_str(), "w");
    const int fd = fcntl(target.descriptor, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return nullptr;
    std::FILE* out = fdopen(fd, "w");
    if (out == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return out;
}

void writeDirectly(const char* fileName, const Target& target,
                   const std::function<bool(std::FILE*)>& writeBody) {
    // Opening a FIFO waits for a reader, and writing to it or to a terminal
    // may wait as well: SIGINT and SIGTERM must be able to end that.
    const InterruptionSuspended stoppable;
    std::FILE* out = openDirectly(target);
    if (out == nullptr) cannotWrite(fileName, errno);
    errno = 0;
    const bool written = writeBody(out) && std::fflush(out) == 0;
    const int error = errno;
    if (std::fclose(out) != 0 && written) cannotWrite(fileName, errno);
    if (!written) cannotWrite(fileName, error != 0 ? error : EIO);
}

// The old file's owner and group where the system allows it (root, or a
// group of one's own), as a copy would keep them; where it does not, the new
// file is the writer's, as any new file is.
void keepOwnerWhereAllowed(int fd, const struct stat& existing) {
    const int refused = fchown(fd, existing.st_uid, existing.st_gid);
    static_cast<void>(refused);
}

TemporaryFile temporaryFileBeside(const char* fileName, const std::string& path) {
    try {
        return TemporaryFile(directoryOf(path), "vorlanix");
    } catch (const std::system_error& e) {
        cannotWrite(fileName, e.code().value());
    }
}

void replaceWithTemporaryFile(const char* fileName, const Target& target,
                              const std::function<bool(std::FILE*)>& writeBody) {
    TemporaryFile temporary = temporaryFileBeside(fileName, target.path);
    std::FILE* out = temporary.stream();
    const int fd = fileno(out);
    const bool replacing = target.kind == Target::Kind::ReplaceFile;
    if (replacing) keepOwnerWhereAllowed(fd, target.existing);
    // Only the permission bits: a set-user-ID or set-group-ID bit on a file
    // of points is a mistake at best, and must not pass to a file that
    // someone else (root) wrote.
    const mode_t mode = replacing ? target.existing.st_mode & 0777 : modeForNewFile();
    errno = 0;
    bool ok = fchmod(fd, mode) == 0 && writeBody(out) && std::fflush(out) == 0 && fsync(fd) == 0;
    int error = errno;
    if (const int closeError = temporary.close(); closeError != 0 && ok) {
        ok = false;
        error = closeError;
    }
    if (ok) {
        error = temporary.renameOver(target.path);
        ok = error == 0;
    }
    if (!ok) cannotWrite(fileName, error != 0 ? error : EIO);
}
}  // namespace

void checkFileCanBeWritten(const char* fileName) {
    const Target target = resolve(fileName);
    if (target.kind != Target::Kind::NewFile) requireWritePermission(fileName, target.path);
    // A file can be made beside it: made and removed at once.
    if (target.kind != Target::Kind::Direct) temporaryFileBeside(fileName, target.path);
}

void writeFileAtomically(const char* fileName, const std::function<bool(std::FILE*)>& writeBody) {
    const Target target = resolve(fileName);
    if (target.kind == Target::Kind::Direct) {
        requireWritePermission(fileName, target.path);
        writeDirectly(fileName, target, writeBody);
        return;
    }
    if (target.kind == Target::Kind::ReplaceFile) requireWritePermission(fileName, target.path);
    replaceWithTemporaryFile(fileName, target, writeBody);
}

namespace {
// The file that a written name ends at: the file itself where it exists, or
// its directory and last component where it does not yet; none for a device
// or FIFO, which is written through rather than replaced.
struct WrittenFile {
    dev_t device;
    ino_t inode;
    std::string newName;  // empty for an existing file
    bool operator==(const WrittenFile&) const = default;
};

std::optional<WrittenFile> writtenFileOf(const char* fileName) {
    Target target;
    try {
        target = resolve(fileName);
    } catch (const RunError&) {
        // Not writable at all: the write's own check says why.
        return std::nullopt;
    }
    if (target.kind == Target::Kind::Direct) return std::nullopt;
    struct stat info;
    if (target.kind == Target::Kind::ReplaceFile)
        return WrittenFile{target.existing.st_dev, target.existing.st_ino, {}};
    if (stat(directoryOf(target.path).c_str(), &info) != 0) return std::nullopt;
    const auto slash = target.path.rfind('/');
    return WrittenFile{info.st_dev, info.st_ino,
                       slash == std::string::npos ? target.path : target.path.substr(slash + 1)};
}
}  // namespace

bool writeSameFile(const char* first, const char* second) {
    const std::optional<WrittenFile> a = writtenFileOf(first), b = writtenFileOf(second);
    return a && b && *a == *b;
}
