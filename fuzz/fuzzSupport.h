#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A directory of the fuzzer's own for the files a harness writes and reads,
// on tmpfs when the machine has one (the writer syncs every file it writes).
inline const std::string& fuzzDirectory() {
    static const std::string directory = [] {
        const char* base = std::getenv("VORLANIX_FUZZ_TMP");
        if (base == nullptr) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/vorlanix-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    return directory;
}

// A finding: libFuzzer reports an abort with the input that caused it.
[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

// Error lines must stay one line whatever the input held.
inline void checkOneLine(const std::string& line) {
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1)
        finding("the error report is not one line: " + line);
}

// Bytes as an argument vector, split on NUL, at most `most` arguments.
inline std::vector<std::string> argumentsOf(const unsigned char* data, std::size_t size,
                                            std::size_t most) {
    std::vector<std::string> arguments;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
            if (arguments.size() == most) return arguments;
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (!current.empty() || arguments.empty()) arguments.push_back(current);
    return arguments;
}
