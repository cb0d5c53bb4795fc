#include "inspect/pictureStyle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

namespace vorlanix {

namespace {
constexpr double kPi = std::numbers::pi;
}  // namespace

std::string hex(const Colour& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>(std::lround(c.r)),
                  static_cast<int>(std::lround(c.g)), static_cast<int>(std::lround(c.b)));
    return text;
}

double luminance(const Colour& c) {
    auto linear = [](double v) {
        v /= 255;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

// Fill colours by neighbour count. Six, the count of a regular patch, is a
// light neutral grey so that the defects carry the picture: fives in strong
// blue, sevens in vermillion (both from the Okabe-Ito palette, which stays
// distinct under the common colour-vision deficiencies), and the rarer
// fours and eights as darker shades of the same two hues.
Colour neighbourColour(int neighbours) {
    switch (neighbours) {
        case 3: return {0x00, 0x20, 0x3a};
        case 4: return {0x00, 0x3d, 0x6b};
        case 5: return {0x00, 0x72, 0xb2};
        case 6: return {0xe4, 0xe4, 0xe4};
        case 7: return {0xd5, 0x5e, 0x00};
        case 8: return {0x8f, 0x3a, 0x00};
        default: return neighbours < 3 ? Colour{0x00, 0x20, 0x3a} : Colour{0x4d, 0x1f, 0x00};
    }
}

// Fill colours by cell area: a diverging scale from blue (smaller than the
// mean 4 pi / N) through a light neutral at the mean to red (larger). The
// scale is logarithmic, with the same range on both sides, so that a cell
// half the mean and one twice the mean look equally far from it, and areas,
// which cannot fall below 0, never get a scale end that they could not.
Colour areaColour(double relativeArea, double logRange) {
    const Colour small{0x21, 0x66, 0xac}, middle{0xf2, 0xf2, 0xf2}, large{0xb2, 0x18, 0x2b};
    const double t = std::clamp(std::log(relativeArea) / logRange, -1.0, 1.0);
    const Colour& end = t < 0 ? small : large;
    const double w = std::fabs(t);
    return {middle.r + w * (end.r - middle.r), middle.g + w * (end.g - middle.g),
            middle.b + w * (end.b - middle.b)};
}

// The half-width of the logarithmic area scale: the largest |log| of a
// relative area, leaving out the most extreme 0.5 % (the few slivers of a
// random set would otherwise wash out every other cell).
double areaLogRange(const Inspection& inspection) {
    std::vector<double> logs;
    for (double area : inspection.cells->cellArea)
        logs.push_back(std::fabs(std::log(area * inspection.pointCount / (4 * kPi))));
    const std::size_t rank = logs.size() - 1 - logs.size() / 200;
    std::nth_element(logs.begin(), logs.begin() + rank, logs.end());
    return std::max(logs[rank], 1e-3);
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default:
                // Control characters are not allowed in XML text.
                if (static_cast<unsigned char>(c) < 0x20) out += ' ';
                else out += c;
        }
    }
    return out;
}


// Edges, dots and outlines sized to the spacing of the points on the
// screen, so that they mark the cells without covering them: at 10^5 points
// a cell is about 3 pixels across, and fixed sizes would turn it grey.
Styling styleFor(const Inspection& inspection, CellColouring colouring, double viewRadius) {
    const CellMeasures& cells = *inspection.cells;
    Styling s;
    s.colouring = colouring;
    const double spacing = viewRadius * std::sqrt(4 * kPi / inspection.pointCount);
    s.edgeWidth = std::clamp(kEdgeWidthPerSpacing * spacing, kEdgeWidthMin, kEdgeWidthMax);
    s.dotRadius = std::clamp(0.06 * spacing, 0.25, 4.5);
    s.outlineWidth = std::clamp(0.08 * spacing, 0.15, 2.5);
    s.ringLoneDefects = spacing < kRingBelowSpacing;
    s.areaLogRange = areaLogRange(inspection);
    s.fills.resize(inspection.pointCount);
    for (int k = 0; k < inspection.pointCount; ++k)
        s.fills[k] = colouring == CellColouring::Area
                         ? areaColour(cells.cellArea[k] * inspection.pointCount / (4 * kPi),
                                      s.areaLogRange)
                         : neighbourColour(cells.neighbourCount(k));
    return s;
}

bool wantsLightDot(const Colour& fill) {
    // White has the higher contrast ratio below a luminance of 0.18.
    return luminance(fill) < 0.179;
}

std::vector<NeighbourLegendEntry> neighbourLegend(const CellMeasures& cells) {
    std::vector<NeighbourLegendEntry> entries;
    if (int n = cells.pointsWithNeighbours(3); n > 0) entries.push_back({"3", 3, n});
    for (int count = 4; count <= 8; ++count)
        entries.push_back({std::to_string(count), count, cells.pointsWithNeighbours(count)});
    if (int n = cells.pointsWithNeighboursFrom(9); n > 0) entries.push_back({"9+", 9, n});
    return entries;
}

}  // namespace vorlanix
