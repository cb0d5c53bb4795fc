#pragma once

#include <string>
#include <vector>

#include "inspect/inspection.h"

// What the pictures of the cells share, the SVG drawing and the 3-D page:
// the fill colours and the legend's entries, and the sizes of edges, dots
// and outlines relative to the spacing of the points, so that both show a
// configuration alike.

namespace vorlanix {

struct Colour {
    double r, g, b;  // 0 ... 255
};

std::string hex(const Colour& c);
// Relative luminance, to choose a dot that stands out on its cell.
double luminance(const Colour& c);
// Dark on light cells, light on dark ones, so that every point shows
// whatever its cell's colour.
bool wantsLightDot(const Colour& fill);

Colour neighbourColour(int neighbours);
Colour areaColour(double relativeArea, double logRange);
double areaLogRange(const Inspection& inspection);

// Text for XML and HTML: markup characters as entities, control characters
// as spaces.
std::string escaped(const std::string& text);

// How the cells are filled and marked, for one picture.
struct Styling {
    CellColouring colouring;
    double areaLogRange;  // |log| of the relative area at the ends of its scale
    double edgeWidth;    // of cell edges
    double dotRadius;
    double outlineWidth;  // of the scar outlines
    // Cells too small to find by eye: lone defects get a ring around them.
    bool ringLoneDefects;
    std::vector<Colour> fills;  // per point
};

// Below this spacing of the points on the screen (about 31 000 points) a
// lone defect's cell is a speck of a few pixels.
constexpr double kRingBelowSpacing = 6;
constexpr double kRingRadius = 4;

// Cell edges are this share of the spacing of the points on the screen
// wide, within these bounds in pixels.
constexpr double kEdgeWidthPerSpacing = 0.012;
constexpr double kEdgeWidthMin = 0.02, kEdgeWidthMax = 1.2;

// Sizes in the units of a picture whose sphere is viewRadius across.
Styling styleFor(const Inspection& inspection, CellColouring colouring, double viewRadius);

// One entry of the legend by neighbour count: 4 to 8 always, 3 and 9 or
// more only where some point has them.
struct NeighbourLegendEntry {
    std::string label;     // "5", "9+"
    int colourCount;       // the neighbour count whose colour it shows
    int points;
};
std::vector<NeighbourLegendEntry> neighbourLegend(const CellMeasures& cells);

}  // namespace vorlanix
