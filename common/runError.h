#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

// An error the program reports to its user: one line on standard error and
// exit status 2. The message names the input at fault and carries no prefix.
class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

// A RunError for want of memory; the command reports it as any other, the
// Python module raises MemoryError for it.
class MemoryShortage : public RunError {
public:
    using RunError::RunError;
};

// The error of a starting configuration whose points `first` and `second`
// coincide, which no engine can start from: its energy is infinite.
inline RunError coincidentStartPoints(std::size_t first, std::size_t second) {
    return RunError("points " + std::to_string(first) + " and " + std::to_string(second) +
                    " of the starting configuration coincide, so its energy is infinite; "
                    "choose another start");
}
