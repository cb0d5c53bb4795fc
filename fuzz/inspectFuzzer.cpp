// Bytes as a file of points for vorlanix-inspect. The first byte picks the
// format (as detected, or one of the formats given); the rest is the file. A file that
// reads must give measures that hold for any point set: cells that tile the
// sphere, a charge that Euler's formula predicts, reports whose lines are
// whole, a well-formed picture; one that does not read must say why in one
// line of printable bytes.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

#include "common/runError.h"
#include "driver/run.h"
#include "fuzz/fuzzSupport.h"
#include "inspect/inspection.h"

using namespace vorlanix;

namespace {
void writeBytes(const std::string& file, const uint8_t* data, size_t size) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) finding("cannot create " + file);
    if (size > 0 && std::fwrite(data, 1, size, out) != size) finding("cannot write " + file);
    std::fclose(out);
}

void checkCells(const Inspection& inspection) {
    const CellMeasures& cells = *inspection.cells;
    double total = 0;
    int beyondThree = 0;
    for (double area : cells.cellArea) {
        if (!(area >= 0)) finding("a cell area is negative or NaN");
        total += area;
    }
    for (const auto& face : cells.delaunay.faces) beyondThree += static_cast<int>(face.size()) - 3;
    if (std::fabs(total - 4 * std::numbers::pi) > 1e-6)
        finding("the cells do not tile the sphere: " + std::to_string(total));
    if (cells.charge != 12 + 2 * beyondThree) finding("the charge breaks Euler's formula");
    if (!(cells.coveringChord >= 0 && cells.coveringChord <= 2)) finding("covering radius out of range");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    const std::optional<PointFormat> formats[] = {
        std::nullopt,       PointFormat::Angles, PointFormat::Vectors, PointFormat::WeightedVectors,
        PointFormat::Xyz,   PointFormat::Csv,    PointFormat::Npy};
    const std::optional<PointFormat> format = formats[data[0] % 7];
    const std::string input = fuzzDirectory() + "/points";
    writeBytes(input, data + 1, size - 1);
    InspectOptions options;
    options.rieszExponents = {0.5};
    try {
        const Inspection inspection = inspectFile(readPointFile(input, format), options);
        if (inspection.cells) {
            checkCells(inspection);
            svgPicture(inspection, "fuzz", CellColouring::Area);
        }
        for (const EnergyValue& e : inspection.energies)
            if (std::isnan(e.value)) finding("energy " + e.metric + " is NaN");
        textReport(inspection);
        jsonReport(inspection);
        csvTable(inspection);
    } catch (const RunError& e) {
        const std::string line = errorLine(e.what());
        checkOneLine(line);
        for (char c : line)
            if (c != '\n' && (static_cast<unsigned char>(c) < 0x20 || c == 0x7f))
                finding("an unprintable byte in the error line");
    }
    return 0;
}
