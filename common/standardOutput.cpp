#include "common/standardOutput.h"

#include <cerrno>
#include <cstring>

#include "common/runError.h"

void writeToStandardOutput(std::FILE* out, const std::string& text) {
    errno = 0;
    // The first failing call's errno is the reason; a stream that failed
    // earlier (its error flag set) has lost text too.
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() &&
                         std::fflush(out) == 0 && !std::ferror(out);
    if (written) return;
    const int error = errno != 0 ? errno : EIO;
    throw RunError(std::string("cannot write standard output: ") + std::strerror(error));
}
