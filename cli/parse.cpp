/*
 * Turns the outcomes of a CLI11 parse into returned text, nothing, or a RunError. The validators
 * built here are attached to an app's options, run while parseOrText parses, and report a bad word
 * through refuseWord.
 */
#include "cli/parse.h"

#include <cmath>

#include "common/runError.h"

std::optional<std::string> parseOrText(CLI::App& app, const std::vector<std::string>& arguments) {
    // CLI11 derives its help and version exceptions from ParseError, so their handlers must come
    // before the general one.
    try {
        // CLI11 takes a vector of arguments last one first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return app.help();
    } catch (const CLI::CallForVersion&) {
        return app.version() + "\n";
    } catch (const CLI::ParseError& e) {
        throw RunError(std::string(e.what()) + " (see --help)");
    }
    return std::nullopt;
}

void refuseWord(std::string_view name, std::string_view expected, std::string_view word) {
    throw RunError(std::string(name) + " must be " + std::string(expected) + ", got '" +
                   std::string(word) + "'");
}

CLI::Validator finiteNonNegativeNumber(std::string name) {
    return CLI::Validator(
        [name](const std::string& word) {
            double value = 0;
            const char* end = word.data() + word.size();
            const auto [stop, error] = std::from_chars(word.data(), end, value);
            // from_chars stops at the first unusable character, so "1.5x" fails on stop != end; it
            // also reads "inf" and "nan", which only isfinite refuses. "-0" passes.
            if (error != std::errc() || stop != end || word.empty() || !std::isfinite(value) ||
                value < 0)
                refuseWord(name, "a finite number >= 0", word);
            return std::string();
        },
        "");
}

CLI::Validator fileName(std::string name) {
    // Captures name by copy, since the validator outlives this call.
    return CLI::Validator(
        [name](const std::string& word) {
            if (word.empty()) refuseWord(name, "a file name", word);
            return std::string();
        },
        "");
}
