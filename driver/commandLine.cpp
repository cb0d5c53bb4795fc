/*
 * Turns the positional arguments of the command line into a RunSettings. parseCommandLine handles
 * help and the point count first, then looks for each optional word at its own fixed position. A
 * word that is not recognised as a metric, method or line search keeps the default and is not
 * counted as consumed, and the first argument left over names the output file.
 */
#include "driver/commandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "common/errorLine.h"
#include "common/runError.h"
#include "sphere/energy.h"
#include "sphere/uniS2.h"

const char* const usageText =
    "Syntax:\n"
    "   Vorlanix Np metric [optimization_method] [line_search_method] [inital_configuration] "
    "[outfile]\n\n"
    "Np : Number of Points\n"
    "metric : G (gravity potential, 1/r^2) | H (coulomb potential, 1/r) | L (weakest "
    "potential, 1/log(r)\n"
    "optimization_method : dfp | bfgs | pr | prr (default) | fr | frr | init (without "
    "optimization)\n"
    "line_search_method : GOLDENSEARCH | BSSEARCH | SSEARCH | RSSEARCH (default)\n"
    "inital_configuration : R (random) | P (polar coordinates) | L <m> <n> (lattice points) | "
    "<input_file> \n"
    "outfile : <output_file> \n"
    "\n\n Notice that in lattice points method you must determine two numbers m and n which "
    "satisfy Np=10*(m*m+m*n+n*n)+2\n";

namespace {
// A first argument with h as its first or second character asks for help, such as h, help or -h;
// so does an empty command line.
bool asksForHelp(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return true;
    const std::string& first = arguments[0];
    return (!first.empty() && first[0] == 'h') || (first.size() > 1 && first[1] == 'h');
}

// The leading integer of the argument, as strtol reads it; no digits read as 0.
int pointCountOf(const std::string& argument) {
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    const long value = std::strtol(argument.c_str(), nullptr, 10);
    // A negative overflow gives LONG_MIN and stops here; a positive one gives LONG_MAX and is
    // caught by the range test below.
    if (value <= 0)
        throw RunError("Np must be a positive integer, got " + quotedName(argument));
    // 2 Np variables must fit the counters.
    if (errno == ERANGE || value > INT_MAX / 2)
        throw RunError("Np " + quotedName(argument) + " is too large: at most " +
                       std::to_string(INT_MAX / 2) + " points");
    return static_cast<int>(value);
}

// Exact, case-sensitive match. The index is what the settings store, so the order of the table
// carries meaning; -1 means not found.
template <std::size_t N, std::size_t Length>
int indexOf(const char (&words)[N][Length], const std::string& word) {
    for (std::size_t i = 0; i < N; ++i)
        if (word == words[i]) return static_cast<int>(i);
    return -1;
}
}  // namespace

RunSettings parseCommandLine(const std::vector<std::string>& arguments) {
    RunSettings settings;
    if (asksForHelp(arguments)) {
        settings.help = true;
        return settings;
    }
    const std::size_t count = arguments.size();
    // Counts the arguments understood so far, the point count being the first.
    std::size_t consumed = 1;
    settings.pointCount = pointCountOf(arguments[0]);

    if (count >= 2 && !arguments[1].empty()) {
        // The length is given explicitly, so the view covers the whole array without looking for a
        // terminating zero. Only the first letter of the argument is compared.
        const std::string_view letters(metricLetters, std::size(metricLetters));
        if (const std::size_t metric = letters.find(arguments[1][0]);
            metric != std::string_view::npos) {
            settings.metric = static_cast<int>(metric);
            ++consumed;
        }
    }
    if (count >= 3) {
        const int method = indexOf(methodNames, arguments[2]);
        if (method >= 0) {
            settings.method = method;
            ++consumed;
        }
    }
    if (count >= 4) {
        const int lineSearch = indexOf(lineSearchNames, arguments[3]);
        if (lineSearch >= 0) {
            settings.lineSearch = lineSearch;
            ++consumed;
        }
    }
    if (count >= 5) {
        const std::string& start = arguments[4];
        const char first = start.empty() ? '\0' : start[0];
        if (first == 'L') {
            // Seven arguments guarantee that positions 5 and 6 exist.
            if (count < 7)
                throw RunError("the lattice start " + quotedName(start) +
                               " needs two numbers m and n after it (Np=10*(m*m+m*n+n*n)+2)");
            settings.start = RunSettings::Start::Lattice;
            settings.latticeM = std::strtol(arguments[5].c_str(), nullptr, 10);
            settings.latticeN = std::strtol(arguments[6].c_str(), nullptr, 10);
            // The words are kept beside the numbers because strtol turns text without digits into
            // 0, which hides what was typed.
            settings.latticeMWord = arguments[5];
            settings.latticeNWord = arguments[6];
            consumed += 3;
        } else {
            if (first == 'P') {
                settings.start = RunSettings::Start::Polar;
            } else if (first == 'R') {
                settings.start = RunSettings::Start::Random;
            } else {
                // A start is read as a file name only if it begins with none of L, P and R.
                settings.start = RunSettings::Start::File;
                settings.inputFile = start;
            }
            ++consumed;
        }
    }
    // With 12 G prr RSSEARCH L 1 0 out, consumed reaches 4 + 3 = 7, so argument 7, out, is the
    // output file.
    if (consumed < count) settings.outputFile = arguments[consumed];
    return settings;
}
