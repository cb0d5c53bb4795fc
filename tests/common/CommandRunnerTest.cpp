// The command runner: what a command's work throws, as one line and status 2.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "common/commandRunner.h"
#include "common/runError.h"

namespace {
// The status and what went to the error stream.
std::pair<int, std::string> runCaptured(const std::function<int()>& work) {
    // The temporary file is open for both writing and reading, so the runner's output can be read
    // back from it after the rewind.
    std::FILE* err = std::tmpfile();
    const int status = runCommand("tool", err, work);
    std::rewind(err);
    std::string text;
    // The character stays an int until it has been compared with EOF, since a byte 0xff narrowed
    // to char could be taken for the end.
    for (int c; (c = std::fgetc(err)) != EOF;) text.push_back(static_cast<char>(c));
    std::fclose(err);
    return {status, text};
}
}  // namespace

TEST(CommandRunner, MapsEachKindOfFailureToOneLineAndStatusTwo) {
    struct Row {
        const char* kind;
        std::function<int()> work;
        std::string line;
    };
    // Each lambda names its return type because its body only throws: the deduced type would be
    // void, which does not convert to std::function<int()>. In the last row the line break inside
    // the name comes out as the four characters \x0a, so the only real line break is the one that
    // ends the message.
    const Row rows[] = {
        {"input", []() -> int { throw RunError("NP: 'x' is not a positive integer"); },
         "tool: NP: 'x' is not a positive integer\n"},
        {"memory", []() -> int { throw MemoryShortage("cannot allocate the vectors"); },
         "tool: cannot allocate the vectors\n"},
        {"allocation", []() -> int { throw std::bad_alloc(); }, "tool: out of memory\n"},
        {"system", []() -> int { throw std::runtime_error("thread creation failed"); },
         "tool: ended early by an unexpected error: thread creation failed; the run is "
         "incomplete\n"},
        {"escaped", []() -> int { throw RunError("cannot read 'a\nb'"); },
         "tool: cannot read 'a\\x0ab'\n"},
    };
    for (const Row& row : rows) {
        const auto [status, text] = runCaptured(row.work);
        EXPECT_EQ(status, kErrorStatus) << row.kind;
        EXPECT_EQ(text, row.line) << row.kind;
    }
}

TEST(CommandRunner, AWorkThatEndsKeepsItsStatusAndWritesNothing) {
    // 130 is 128 + SIGINT, the status of an interrupted run, and must pass through as unchanged as
    // 0 and 1.
    for (const int chosen : {0, 1, 130}) {
        const auto [status, text] = runCaptured([=] { return chosen; });
        EXPECT_EQ(status, chosen);
        EXPECT_EQ(text, "");
    }
}
