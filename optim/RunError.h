#pragma once

#include <stdexcept>
#include <string>

// An error the program reports to its user: one line on standard error and
// exit status 2. The message names the input at fault and carries no prefix.
class RunError : public std::runtime_error {
public:
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
};
