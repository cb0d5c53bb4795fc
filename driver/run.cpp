#include "driver/run.h"

#include <memory>
#include <optional>
#include <string>

#include "common/atomicFile.h"
#include "common/commandRunner.h"
#include "common/errorLine.h"
#include "common/runError.h"
#include "common/signals.h"
#include "common/standardOutput.h"
#include "driver/commandLine.h"
#include "driver/runMonitor.h"
#include "sphere/configurations.h"
#include "sphere/runMemory.h"
#include "sphere/uniS2.h"
#include "vorlanixVersion.h"

namespace {
constexpr int kNormalEnd = 1;
}  // namespace

namespace {
std::string outputName(const uniS2& points, const RunSettings& settings) {
    return settings.outputFile.value_or(points.defaultOutputName());
}

void printReport(const uniS2& points, std::FILE* out) {
    char report[160];
    std::snprintf(report, sizeof report,
                  "Total iteration: %i   f evaluation: %i   g evaluation: %i\n Object: %50.30lg\n",
                  points.iterationCount, points.fEvalCount, points.gEvalCount, points.fx);
    writeToStandardOutput(out, report);
}

int run(const RunSettings& settings, std::FILE* out, std::FILE* err) {
    const std::unique_ptr<uniS2> points = startingPointSet(settings);
    const std::string name = outputName(*points, settings);
    // Before the work, so that it cannot end in a file that cannot be written.
    checkFileCanBeWritten(name.c_str());
    if (points->method == kInitMethod) {
        points->optimize();
        points->writeConfiguration(name.c_str());
        printReport(*points, out);
        return kNormalEnd;
    }

    // An interruption stops the method after the iteration it is in; the run
    // then ends as a finished one would, with the configuration reached. The
    // handlers stay while the file is written: a second signal then ends the
    // program at once, and the writer leaves nothing half done.
    const InterruptionHandlers handlers;
    {
        RunMonitor monitor(err);
        points->monitor = &monitor;
        points->optimize();
        points->monitor = nullptr;
    }
    points->writeConfiguration(name.c_str());
    printReport(*points, out);
    if (const int signal = InterruptionHandlers::signalReceived()) {
        std::fputs(errorLine("interrupted; the configuration so far is in " + quotedName(name)).c_str(),
                   err);
        std::fflush(err);
        return interruptedStatus(signal);
    }
    return kNormalEnd;
}
}  // namespace

std::string errorLine(const std::string& message) { return errorLine("Vorlanix", message); }

int runProgram(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    // "--version" is no Np: before it was known, it was only an error.
    if (!arguments.empty() && arguments[0] == "--version") {
        std::fprintf(out, "Vorlanix %s\n", vorlanixVersion);
        return kNormalEnd;
    }
    return runCommand("Vorlanix", err, [&] {
        const RunSettings settings = parseCommandLine(arguments);
        if (settings.help) {
            std::fputs(usageText, err);
            return kNormalEnd;
        }
        return run(settings, out, err);
    });
}
