#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// Parses the arguments after the program name into app, as every command
// parsed by CLI11 does. Returns the text that --help or --version ask for
// (to be written to standard output, and the command to end normally), or
// nothing when the command is to run. Throws RunError "<CLI11's message>
// (see --help)" for an unknown option, a missing or extra argument, or a
// value that an option's type or CLI11's own validators refuse.
std::optional<std::string> parseOrText(CLI::App& app, const std::vector<std::string>& arguments);

// Validators of the words of typed options. They run on the word before
// CLI11 converts it, so that a typed option never sees a word they refuse.
// A refusal is RunError "<name> must be <expected>, got '<word>'", the line
// in which the rules of settings word theirs for every caller (Python's
// included); CLI11 passes on what a validator throws other than its own
// ValidationError, which would put "<name>: " before it and " (see --help)"
// after. They add nothing to the help, whose lines show the type's name and
// the default.

[[noreturn]] void refuseWord(std::string_view name, std::string_view expected,
                             std::string_view word);

// The whole word as a decimal integer of the type, or nothing: no sign but
// '-', no spaces, no other base.
template <class Integer>
std::optional<Integer> wholeInteger(std::string_view word) {
    Integer value{};
    const char* end = word.data() + word.size();
    const auto [stop, error] = std::from_chars(word.data(), end, value);
    if (error != std::errc() || stop != end || word.empty()) return std::nullopt;
    return value;
}

template <class Integer>
CLI::Validator integerFrom(std::string name, Integer least, Integer most) {
    return CLI::Validator(
        [=](const std::string& word) {
            const std::optional<Integer> value = wholeInteger<Integer>(word);
            if (!value || *value < least || *value > most)
                refuseWord(name, "an integer from " + std::to_string(least) + " to " +
                                     std::to_string(most),
                           word);
            return std::string();
        },
        "");
}

// A finite number >= 0, in decimal or exponent form.
CLI::Validator finiteNonNegativeNumber(std::string name);
// A word that can name a file: not empty.
CLI::Validator fileName(std::string name);
