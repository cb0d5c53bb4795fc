#include "driver/run.h"

#include <memory>
#include <new>
#include <optional>
#include <string>

#include "driver/commandLine.h"
#include "optim/RunError.h"
#include "optim/memory.h"
#include "sphere/configurations.h"
#include "sphere/uniS2.h"

namespace {
constexpr int kNormalEnd = 1;
constexpr int kError = 2;

std::unique_ptr<uniS2> buildPointSet(const RunSettings& settings) {
    // Five vectors of 2 Np doubles, and a starting configuration's
    // temporaries of up to 2 Np more.
    const unsigned long long bytes = 7ULL * 2 * sizeof(double) * settings.pointCount;
    requireMemory(bytes, std::to_string(settings.pointCount) + " points need");
    try {
        return std::make_unique<uniS2>(settings.pointCount, settings.metric, settings.method,
                                       settings.lineSearch);
    } catch (const std::bad_alloc&) {
        throw RunError("cannot allocate " + std::to_string(bytes) + " bytes for " +
                       std::to_string(settings.pointCount) + " points");
    }
}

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

int run(const RunSettings& settings, std::FILE* out) {
    if (settings.start == RunSettings::Start::Lattice)
        checkLatticeFits(settings.latticeM, settings.latticeN, settings.pointCount);
    const std::unique_ptr<uniS2> points = buildPointSet(settings);
    fillStart(*points, settings);
    checkNoCoincidentPoints(*points);
    points->optimize();
    if (settings.outputFile)
        points->writeConfiguration(settings.outputFile->c_str());
    else
        points->writeDefaultConfiguration();
    std::fprintf(out, "Total iteration: %i   f evaluation: %i   g evaluation: %i\n",
                 points->iterationCount, points->fEvalCount, points->gEvalCount);
    std::fprintf(out, " Object: %50.30lg\n", points->fx);
    std::fflush(out);
    return kNormalEnd;
}
}  // namespace

int runProgram(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err) {
    try {
        const RunSettings settings = parseCommandLine(arguments);
        if (settings.help) {
            std::fputs(usageText, err);
            return kNormalEnd;
        }
        return run(settings, out);
    } catch (const RunError& e) {
        std::fprintf(err, "Vorlanix: %s\n", e.what());
        return kError;
    } catch (const std::bad_alloc&) {
        std::fprintf(err, "Vorlanix: out of memory\n");
        return kError;
    }
}
