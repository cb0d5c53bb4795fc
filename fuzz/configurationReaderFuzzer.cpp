// Bytes as a configuration file. The first byte picks the point count (1 to
// 16) and the metric; the rest is the file. A file that reads must give
// finite angles, finite or infinite (never NaN) energies, and survive a write
// and a read bit for bit; one that does not read must say why in one line.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/runError.h"
#include "driver/run.h"
#include "fuzz/fuzzSupport.h"
#include "sphere/uniS2.h"

namespace {
constexpr int kInit = 6;
constexpr int kRsSearch = 3;

void writeBytes(const std::string& file, const uint8_t* data, size_t size) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) finding("cannot create " + file);
    if (size > 0 && std::fwrite(data, 1, size, out) != size) finding("cannot write " + file);
    std::fclose(out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int pointCount = 1 + data[0] % 16;
    const int metric = data[0] / 16 % 3;
    const std::string input = fuzzDirectory() + "/input";
    const std::string copy = fuzzDirectory() + "/copy";
    writeBytes(input, data + 1, size - 1);

    uniS2 points(pointCount, metric, kInit, kRsSearch);
    try {
        points.readConfiguration(input.c_str());
    } catch (const RunError& e) {
        checkOneLine(errorLine(e.what()));
        return 0;
    }
    for (int i = 0; i < 2 * pointCount; ++i)
        if (!std::isfinite(points.x[i])) finding("a read angle is not finite");

    points.evaluateF();
    points.evaluateG();
    // Coincident points give an infinite energy; nothing the reader accepts
    // may give a NaN one.
    if (std::isnan(points.fx)) finding("the energy is NaN");
    if (!points.coincidentPair() && metric == 0 && !std::isfinite(points.fx))
        finding("a logarithmic energy without coincident points is infinite");

    points.writeConfiguration(copy.c_str());
    uniS2 back(pointCount, metric, kInit, kRsSearch);
    back.readConfiguration(copy.c_str());
    if (std::memcmp(back.x.data(), points.x.data(), sizeof(double) * 2 * pointCount) != 0)
        finding("a written configuration does not read back bit for bit");
    return 0;
}
