// vorlanix-inspect FILE [--svg OUT.svg]: statistics of a configuration file
// on standard output, and optionally a picture of its Voronoi cells.
#include <cstdio>
#include <exception>
#include <string>

#include "inspect/inspection.h"
#include "optim/RunError.h"

namespace {
constexpr const char* kUsage = "usage: vorlanix-inspect FILE [--svg OUT.svg]\n";

int usageError(const std::string& problem) {
    std::fprintf(stderr, "vorlanix-inspect: %s\n%s", problem.c_str(), kUsage);
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    std::string input, svgFile;
    bool haveInput = false, haveSvg = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--svg") {
            if (i + 1 >= argc) return usageError("--svg needs a file name");
            if (haveSvg) return usageError("--svg given twice");
            svgFile = argv[++i];
            haveSvg = true;
        } else if (argument.size() > 1 && argument[0] == '-') {
            return usageError("unknown option '" + argument + "'");
        } else if (haveInput) {
            return usageError("more than one configuration file");
        } else {
            input = argument;
            haveInput = true;
        }
    }
    if (!haveInput) return usageError("no configuration file given");

    try {
        const Inspection inspection = inspectConfiguration(readPointFile(input), input);
        if (haveSvg) writeFileAtomically(svgFile, svgPicture(inspection, input));
        std::fputs(inspectionReport(inspection).c_str(), stdout);
    } catch (const RunError& error) {
        std::fprintf(stderr, "vorlanix-inspect: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vorlanix-inspect: %s\n", error.what());
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 2;
}
