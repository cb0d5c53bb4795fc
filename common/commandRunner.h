#pragma once

#include <cstdio>
#include <functional>
#include <string_view>

// The exit status of a command that reports an error (every command's; only
// their normal ends differ: 1 for Vorlanix, 0 for the others).
inline constexpr int kErrorStatus = 2;

// Runs a command's work and returns the status it returns. What the work
// throws ends the command with kErrorStatus after one line on err
// (common/errorLine.h), and nothing else reaches the caller:
//   RunError         its message, which names the input at fault;
//   std::bad_alloc   "out of memory";
//   any other        "ended early by an unexpected error: <what>; the run is
//                    incomplete", a failure of the system underneath (a
//                    thread that cannot be started) that no input explains.
int runCommand(std::string_view program, std::FILE* err, const std::function<int()>& work);
