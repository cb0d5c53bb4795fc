/*
 * Creates a registered temporary file, hands out its stream, and either renames it into place or
 * deletes it on destruction. Callers write, close, then rename, since close is what reports the
 * last buffered write failing.
 */
#include "common/temporaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "common/signals.h"

namespace {
int awayFromStandardDescriptors(int fd) {
    if (fd > 2) return fd;
    // Yields the lowest free descriptor from 3 up: with standard output closed, mkstemp may return
    // 1, which becomes 3 or more. errno is kept across close for the caller's report.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}
}  // namespace

TemporaryFile::TemporaryFile(const std::string& directory, const char* prefix)
    : path_(directory + "/." + prefix + "-XXXXXX") {
    // Registered before it exists: mkstemp fills in the name in place, so a
    // signal that comes while it creates the file finds the name in the
    // registry already.
    registered_ = registerCleanupFile(path_.c_str());
    int fd = mkstemp(path_.data());
    const bool created = fd >= 0;
    if (created) fd = awayFromStandardDescriptors(fd);
    if (fd >= 0) stream_ = fdopen(fd, "w");
    // A constructor that throws gets no destructor call, so everything is undone here, after errno
    // is saved.
    if (stream_ == nullptr) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        if (created) unlink(path_.c_str());
        if (registered_) unregisterCleanupFile(path_.c_str());
        throw std::system_error(error, std::generic_category(), path_);
    }
}

TemporaryFile::~TemporaryFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    // Removed before it is unregistered, so a signal in between still finds the name.
    if (!renamed_) unlink(path_.c_str());
    if (registered_) unregisterCleanupFile(path_.c_str());
}

int TemporaryFile::close() {
    std::FILE* stream = stream_;
    // Cleared even if fclose fails, so the destructor cannot close the stream twice.
    stream_ = nullptr;
    return std::fclose(stream) == 0 ? 0 : errno;
}

int TemporaryFile::renameOver(const std::string& target) {
    {
        const SignalsHeld held;
        if (std::rename(path_.c_str(), target.c_str()) != 0) return errno;
        renamed_ = true;
    }
    return 0;
}
