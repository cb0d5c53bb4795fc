// Bytes as an argument vector, split on NUL. Settings that parse must be in
// range; for a small point count the starting configuration is built and
// evaluated as a run would before it minimises. Nothing is minimised and no
// output file is written.
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/runError.h"
#include "driver/commandLine.h"
#include "driver/run.h"
#include "fuzz/fuzzSupport.h"
#include "sphere/configurations.h"
#include "sphere/uniS2.h"

namespace {
// Starts are built only this small: the coincidence test and the energy
// visit all pairs.
constexpr int kLargestBuilt = 64;
constexpr std::size_t kMostArguments = 16;

// Input files of the corpus: a small configuration that reads, and one that
// holds a word.
void makeInputFiles() {
    static const bool made = [] {
        std::string points;
        for (int k = 0; k < kLargestBuilt; ++k)
            points += std::to_string(0.1 * k) + " " + std::to_string(std::sin(0.37 * k)) + "\n";
        std::FILE* out = std::fopen((fuzzDirectory() + "/start.txt").c_str(), "w");
        if (out == nullptr) finding("cannot create start.txt");
        std::fputs(points.c_str(), out);
        std::fclose(out);
        out = std::fopen((fuzzDirectory() + "/bad.txt").c_str(), "w");
        if (out == nullptr) finding("cannot create bad.txt");
        std::fputs("0 0 north 1\n", out);
        std::fclose(out);
        return true;
    }();
    (void)made;
}

void checkInRange(const RunSettings& s, std::size_t count) {
    if (s.pointCount < 1 || s.pointCount > INT_MAX / 2) finding("Np out of range");
    if (s.metric < 0 || s.metric > 2) finding("metric out of range");
    if (s.method < 0 || s.method > kInitMethod) finding("method out of range");
    if (s.lineSearch < 0 || s.lineSearch > 3) finding("line search out of range");
    if (s.outputFile && count < 2) finding("an output name from a lone Np");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    makeInputFiles();
    const std::vector<std::string> arguments = argumentsOf(data, size, kMostArguments);
    RunSettings settings;
    try {
        settings = parseCommandLine(arguments);
    } catch (const RunError& e) {
        checkOneLine(errorLine(e.what()));
        return 0;
    }
    if (settings.help) return 0;
    checkInRange(settings, arguments.size());

    if (settings.pointCount > kLargestBuilt) {
        if (settings.start == RunSettings::Start::Lattice) {
            try {
                checkLatticeFits(settings.latticeM, settings.latticeN, settings.pointCount);
            } catch (const RunError& e) {
                checkOneLine(errorLine(e.what()));
            }
        }
        return 0;
    }
    // Names are taken inside the fuzzer's directory, never elsewhere.
    if (settings.start == RunSettings::Start::File) {
        if (settings.inputFile.empty() || settings.inputFile.find('/') != std::string::npos)
            return 0;
        settings.inputFile = fuzzDirectory() + "/" + settings.inputFile;
    }
    try {
        resetRandom();
        const auto points = startingPointSet(settings);
        points->evaluateF();
        points->evaluateG();
        if (std::isnan(points->fx)) finding("the starting energy is NaN");
        const bool computed = settings.start != RunSettings::Start::File;
        if (computed && !points->coincidentPair() && !std::isfinite(points->fx))
            finding("a computed start without coincident points has an infinite energy");
        if (settings.start == RunSettings::Start::Lattice && points->pointCount != settings.pointCount)
            finding("a lattice start with another point count than Np");
    } catch (const RunError& e) {
        checkOneLine(errorLine(e.what()));
    }
    return 0;
}
