#pragma once

#include <cstdio>
#include <string>

// A temporary file beside the file that it will replace, named
// "<directory>/.<prefix>-XXXXXX". From the moment it exists until it is
// renamed or destroyed it is registered for removal (common/signals.h), so
// that no signal that ends the program (SIGKILL aside) and no unchosen exit
// leaves it behind. The destructor removes it unless it was renamed.
class TemporaryFile {
public:
    // Throws std::system_error with the reason that creating it failed.
    TemporaryFile(const std::string& directory, const char* prefix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Open for writing; its descriptor is never one of the standard ones 0, 1
    // and 2, so that, with one of them closed, no message meant for standard
    // output or error can land in the file.
    std::FILE* stream() const { return stream_; }
    const std::string& path() const { return path_; }

    // Closes the stream; returns 0 or the errno of the failure.
    int close();

    // Renames the finished file over target, with SIGINT and SIGTERM held
    // back meanwhile. Returns 0, or the errno of the failure (the file is
    // then still there, and the destructor removes it).
    int renameOver(const std::string& target);

private:
    std::string path_;
    std::FILE* stream_ = nullptr;
    bool registered_ = false;
    bool renamed_ = false;
};
