#include "driver/run.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "driver/commandLine.h"
#include "driver/interruption.h"
#include "driver/progress.h"
#include "optim/RunError.h"
#include "optim/memory.h"
#include "sphere/configurations.h"
#include "sphere/uniS2.h"
#include "vorlanixVersion.h"

namespace {
constexpr int kNormalEnd = 1;
constexpr int kError = 2;
}  // namespace

std::unique_ptr<uniS2> buildPointSet(const RunSettings& settings) {
    // Five vectors of 2 Np doubles, and a starting configuration's
    // temporaries of up to 2 Np more.
    const unsigned long long bytes = 7ULL * 2 * sizeof(double) * settings.pointCount;
    requireMemory(bytes, std::to_string(settings.pointCount) + " points need");
    // The matrix of dfp and bfgs, asked for before the start is built: the
    // start and its coincidence test alone take long for such a count.
    if (settings.method == 0 || settings.method == 1)
        requireInverseHessianMemory(methodNames[settings.method], 2ULL * settings.pointCount);
    try {
        return std::make_unique<uniS2>(settings.pointCount, settings.metric, settings.method,
                                       settings.lineSearch);
    } catch (const std::bad_alloc&) {
        throw MemoryShortage("cannot allocate " + std::to_string(bytes) + " bytes for " +
                       std::to_string(settings.pointCount) + " points");
    }
}

namespace {
void fillStart(uniS2& points, const RunSettings& settings) {
    switch (settings.start) {
        case RunSettings::Start::Polar: points.polarConfiguration(); break;
        case RunSettings::Start::Random: points.randomConfiguration(); break;
        case RunSettings::Start::Lattice:
            points.latticeConfiguration(static_cast<int>(settings.latticeM),
                                        static_cast<int>(settings.latticeN));
            break;
        case RunSettings::Start::File: points.readConfiguration(settings.inputFile.c_str()); break;
    }
}
}  // namespace

// A pair at distance 0 has an infinite energy, and no minimisation from
// there can end. Only "init", which just reports the energy, may start there.
void checkNoCoincidentPoints(const uniS2& points) {
    if (points.method == kInitMethod) return;
    if (const auto pair = points.coincidentPair())
        throw RunError("points " + std::to_string(pair->first) + " and " +
                       std::to_string(pair->second) +
                       " of the starting configuration coincide, so its energy is infinite; "
                       "choose another start");
}

namespace {
// Writing is not interrupted: a signal then waits until the file is complete
// and renamed over its target, so no temporary file is left behind.
std::string writeOutput(const uniS2& points, const RunSettings& settings) {
    const std::string name = settings.outputFile.value_or(points.defaultOutputName());
    const SignalsHeld held;
    points.writeConfiguration(name.c_str());
    return name;
}

void printReport(const uniS2& points, std::FILE* out) {
    std::fprintf(out, "Total iteration: %i   f evaluation: %i   g evaluation: %i\n",
                 points.iterationCount, points.fEvalCount, points.gEvalCount);
    std::fprintf(out, " Object: %50.30lg\n", points.fx);
    std::fflush(out);
}

int run(const RunSettings& settings, std::FILE* out, std::FILE* err) {
    const std::unique_ptr<uniS2> points = startingPointSet(settings);
    if (points->method == kInitMethod) {
        points->optimize();
        writeOutput(*points, settings);
        printReport(*points, out);
        return kNormalEnd;
    }

    // An interruption stops the method after the iteration it is in; the run
    // then ends as a finished one would, with the configuration reached.
    const InterruptionHandlers handlers;
    {
        RunMonitor monitor(err);
        points->monitor = &monitor;
        points->optimize();
        points->monitor = nullptr;
    }
    const std::string name = writeOutput(*points, settings);
    printReport(*points, out);
    if (const int signal = InterruptionHandlers::signalReceived()) {
        std::fputs(errorLine("interrupted; the configuration so far is in '" + name + "'").c_str(),
                   err);
        std::fflush(err);
        return interruptedStatus(signal);
    }
    return kNormalEnd;
}
}  // namespace

std::string errorLine(const std::string& message) { return errorLine("Vorlanix", message); }

std::string errorLine(std::string_view program, const std::string& message) {
    // A file name may hold a line break or a terminal control sequence; the
    // message stays one visible line whatever the arguments are.
    std::string line = std::string(program) + ": ";
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    return line + "\n";
}

std::unique_ptr<uniS2> startingPointSet(const RunSettings& settings) {
    if (settings.start == RunSettings::Start::Lattice)
        checkLatticeFits(settings.latticeM, settings.latticeN, settings.pointCount);
    std::unique_ptr<uniS2> points = buildPointSet(settings);
    fillStart(*points, settings);
    checkNoCoincidentPoints(*points);
    return points;
}

int runProgram(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    // "--version" is no Np: before it was known, it was only an error.
    if (!arguments.empty() && arguments[0] == "--version") {
        std::fprintf(out, "Vorlanix %s\n", vorlanixVersion);
        return kNormalEnd;
    }
    try {
        const RunSettings settings = parseCommandLine(arguments);
        if (settings.help) {
            std::fputs(usageText, err);
            return kNormalEnd;
        }
        return run(settings, out, err);
    } catch (const RunError& e) {
        std::fputs(errorLine(e.what()).c_str(), err);
        return kError;
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "Vorlanix: out of memory\n");
        return kError;
    }
}
