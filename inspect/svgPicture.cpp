// Two orthographic views of the Voronoi cells: the hemisphere facing the
// viewer and, beside it, the far hemisphere as seen from the other side.
// Each cell is clipped to the visible hemisphere on the sphere, before the
// projection, so that a cell crossing the limb ends exactly on it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "common/runError.h"
#include "inspect/inspection.h"
#include "inspect/pictureStyle.h"
#include "cartesian/vec3.h"

namespace vorlanix {

namespace {
constexpr double kPi = std::numbers::pi;

// Great-circle arcs are drawn as polylines with corners at most this far
// apart, fine enough that no edge looks straight where it should bend.
constexpr double kArcStep = 1.0 * kPi / 180;

// Points along the shorter great-circle arc from a towards b, a included and
// b not.
void appendArc(const Vec3& a, const Vec3& b, std::vector<Vec3>& out) {
    const double angle = angleBetween(a, b);
    const int pieces = std::max(1, static_cast<int>(std::ceil(angle / kArcStep)));
    out.push_back(a);
    if (angle < 1e-12) return;
    const double s = std::sin(angle);
    for (int i = 1; i < pieces; ++i) {
        const double t = static_cast<double>(i) / pieces;
        out.push_back((std::sin((1 - t) * angle) / s) * a + (std::sin(t * angle) / s) * b);
    }
}

// A view: `toward` points from the centre of the sphere to the viewer;
// `right` and `up` span the picture plane.
struct View {
    Vec3 toward, right, up;
    double centreX, centreY, radius;
    double screenX(const Vec3& p) const { return centreX + radius * dot(p, right); }
    double screenY(const Vec3& p) const { return centreY - radius * dot(p, up); }
};

enum class Mark { plain, exit, entry };
struct Corner {
    Vec3 p;
    Mark mark;
};

// The crossing of the segment s-e with the limb, back on the sphere.
Vec3 limbCrossing(const Vec3& s, const Vec3& e, double ds, double de) {
    const double t = ds / (ds - de);
    return normalised(s + t * (e - s));
}

// The part of a spherical polygon (densely sampled) on the visible side of
// the limb: cut by the plane through the centre facing the viewer, then
// closed along the limb itself between where the outline leaves and where it
// comes back.
std::vector<Vec3> visiblePart(const std::vector<Vec3>& outline, const Vec3& toward) {
    std::vector<Corner> kept;
    const std::size_t n = outline.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& s = outline[i];
        const Vec3& e = outline[(i + 1) % n];
        const double ds = dot(s, toward), de = dot(e, toward);
        const bool sIn = ds >= 0, eIn = de >= 0;
        if (eIn) {
            if (!sIn) kept.push_back({limbCrossing(s, e, ds, de), Mark::entry});
            kept.push_back({e, Mark::plain});
        } else if (sIn) {
            kept.push_back({limbCrossing(s, e, ds, de), Mark::exit});
        }
    }
    std::vector<Vec3> result;
    const std::size_t m = kept.size();
    for (std::size_t i = 0; i < m; ++i) {
        const Corner& here = kept[i];
        const Corner& next = kept[(i + 1) % m];
        if (here.mark == Mark::exit && next.mark == Mark::entry)
            appendArc(here.p, next.p, result);
        else
            result.push_back(here.p);
    }
    return result;
}

std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// The corners of point k's Voronoi cell, densely sampled along its edges.
std::vector<Vec3> cellOutline(const SphericalDelaunay& d, int k) {
    const auto& around = d.facesAround[k];
    std::vector<Vec3> outline;
    for (std::size_t i = 0; i < around.size(); ++i)
        appendArc(d.centres[around[i]], d.centres[around[(i + 1) % around.size()]], outline);
    return outline;
}

void appendPath(const std::vector<Vec3>& points, const View& view, bool closed, std::string& svg) {
    char buffer[64];
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%s%.2f %.2f", i == 0 ? "M" : "L",
                      view.screenX(points[i]), view.screenY(points[i]));
        svg += buffer;
    }
    if (closed) svg += "Z";
}

// The edges between a scar and the rest, in the visible hemisphere: the
// outline of each scar as a whole, not of every member.
void drawScarOutlines(const Inspection& inspection, const View& view, const Styling& style,
                      std::string& svg) {
    const CellMeasures& cells = *inspection.cells;
    const SphericalDelaunay& d = cells.delaunay;
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "<path class=\"scar\" stroke-width=\"%.2f\" d=\"",
                  style.outlineWidth);
    std::string path;
    for (int k = 0; k < inspection.pointCount; ++k) {
        const int scar = cells.scarOf[k];
        if (scar < 0) continue;
        const auto& around = d.facesAround[k];
        for (std::size_t i = 0; i < around.size(); ++i) {
            if (cells.scarOf[d.neighbours[k][i]] == scar) continue;
            std::vector<Vec3> edge;
            const Vec3& a = d.centres[around[i]];
            const Vec3& b = d.centres[around[(i + 1) % around.size()]];
            appendArc(a, b, edge);
            edge.push_back(b);
            // Only the runs of the edge on the visible side.
            std::vector<Vec3> run;
            for (const Vec3& p : edge) {
                if (dot(p, view.toward) >= 0) {
                    run.push_back(p);
                    continue;
                }
                if (run.size() >= 2) appendPath(run, view, false, path);
                run.clear();
            }
            if (run.size() >= 2) appendPath(run, view, false, path);
        }
    }
    if (path.empty()) return;
    svg += buffer + path + "\"/>\n";
}

void drawView(const Inspection& inspection, const View& view, const Styling& style,
              const std::string& label, std::string& svg) {
    const CellMeasures& cells = *inspection.cells;
    const SphericalDelaunay& d = cells.delaunay;
    char buffer[200];
    std::snprintf(buffer, sizeof buffer,
                  "<circle class=\"disc\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n", view.centreX,
                  view.centreY, view.radius);
    svg += buffer;
    std::snprintf(buffer, sizeof buffer, "<g stroke-width=\"%.3f\">\n", style.edgeWidth);
    svg += buffer;
    for (int k = 0; k < inspection.pointCount; ++k) {
        // Skip the dense sampling for cells wholly behind the limb: a convex
        // cell lies in any hemisphere that holds all its corners.
        bool anyVisible = false;
        for (int f : d.facesAround[k]) anyVisible = anyVisible || dot(d.centres[f], view.toward) >= 0;
        if (!anyVisible) continue;
        const std::vector<Vec3> visible = visiblePart(cellOutline(d, k), view.toward);
        if (visible.size() < 3) continue;
        std::snprintf(buffer, sizeof buffer,
                      "<path class=\"cell\" data-point=\"%d\" data-neighbours=\"%d\" "
                      "fill=\"%s\" d=\"",
                      k, cells.neighbourCount(k), hex(style.fills[k]).c_str());
        svg += buffer;
        appendPath(visible, view, true, svg);
        svg += "\"/>\n";
    }
    svg += "</g>\n";
    drawScarOutlines(inspection, view, style, svg);
    if (style.ringLoneDefects)
        for (int k = 0; k < inspection.pointCount; ++k) {
            const Vec3 p = pointOf(inspection.points, k);
            if (cells.scarOf[k] >= 0 || cells.neighbourCount(k) == 6 || dot(p, view.toward) < 0)
                continue;
            std::snprintf(buffer, sizeof buffer,
                          "<circle class=\"ring\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.1f\" stroke=\"%s\"/>\n",
                          view.screenX(p), view.screenY(p), kRingRadius,
                          hex(neighbourColour(cells.neighbourCount(k))).c_str());
            svg += buffer;
        }
    // Dots: dark on light cells, light on dark ones, so that every point
    // shows whatever its cell's colour.
    for (int k = 0; k < inspection.pointCount; ++k) {
        const Vec3 p = pointOf(inspection.points, k);
        if (dot(p, view.toward) < 0) continue;
        const bool onDark = wantsLightDot(style.fills[k]);
        std::snprintf(buffer, sizeof buffer,
                      "<circle class=\"%s\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n",
                      onDark ? "point light" : "point", view.screenX(p), view.screenY(p),
                      style.dotRadius);
        svg += buffer;
    }
    std::snprintf(buffer, sizeof buffer,
                  "<circle class=\"limb\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n", view.centreX,
                  view.centreY, view.radius);
    svg += buffer;
    std::snprintf(buffer, sizeof buffer, "<text class=\"label\" x=\"%.2f\" y=\"%.2f\">",
                  view.centreX, view.centreY + view.radius + 30);
    svg += buffer;
    svg += escaped(label) + "</text>\n";
}

// The viewer's direction at a longitude and latitude, in degrees.
Vec3 direction(double longitude, double latitude) {
    const double l = longitude * kPi / 180, p = latitude * kPi / 180;
    return {std::cos(p) * std::cos(l), std::cos(p) * std::sin(l), std::sin(p)};
}

// The width of a legend text in the 15 px legend font: DejaVu Sans digits
// are 0.636 em wide and its lower-case letters less, so this errs on the
// wide side and entries never run into each other.
double legendTextWidth(const std::string& text) { return 0.64 * 15 * text.size(); }

void drawScarSwatch(double x, std::string& svg) {
    char buffer[300];
    std::snprintf(buffer, sizeof buffer,
                  "<rect class=\"swatch scarswatch\" x=\"%.1f\" y=\"52\" width=\"18\" "
                  "height=\"18\"/>\n<text class=\"legend\" x=\"%.1f\" y=\"66\">scar outline</text>\n",
                  x, x + 24);
    svg += buffer;
}

void drawRingSwatch(double x, std::string& svg) {
    char buffer[300];
    std::snprintf(buffer, sizeof buffer,
                  "<circle class=\"ring\" cx=\"%.1f\" cy=\"61\" r=\"%.1f\" stroke=\"#111111\"/>\n"
                  "<text class=\"legend\" x=\"%.1f\" y=\"66\">lone defect</text>\n",
                  x + 9, kRingRadius, x + 24);
    svg += buffer;
}

void drawNeighbourLegend(const CellMeasures& cells, bool rings, std::string& svg) {
    char buffer[300];
    const std::string heading = "neighbours:";
    std::snprintf(buffer, sizeof buffer, "<text class=\"legend\" x=\"24\" y=\"66\">%s</text>\n",
                  heading.c_str());
    svg += buffer;
    double x = 24 + legendTextWidth(heading) + 12;
    for (const NeighbourLegendEntry& entry : neighbourLegend(cells)) {
        const std::string text = entry.label + ": " + std::to_string(entry.points);
        std::snprintf(buffer, sizeof buffer,
                      "<rect class=\"swatch\" x=\"%.1f\" y=\"52\" width=\"18\" height=\"18\" "
                      "fill=\"%s\"/>\n<text class=\"legend\" x=\"%.1f\" y=\"66\">%s</text>\n",
                      x, hex(neighbourColour(entry.colourCount)).c_str(), x + 24, text.c_str());
        svg += buffer;
        x += 24 + legendTextWidth(text) + 22;
    }
    if (!cells.scars.empty()) {
        drawScarSwatch(x, svg);
        x += 24 + legendTextWidth("scar outline") + 22;
    }
    const bool anyLone = cells.isolatedFives + cells.isolatedSevens + cells.isolatedOthers > 0;
    if (rings && anyLone) drawRingSwatch(x, svg);
}

// The cells whose relative area lies beyond the scale's ends, below and
// above: the scale leaves out the most extreme 0.5 %, which take the end
// colours, so the legend must say that they are there.
std::pair<int, int> cellsBeyondScale(const CellMeasures& cells, double logRange) {
    const double count = static_cast<double>(cells.cellArea.size());
    int below = 0, above = 0;
    for (double area : cells.cellArea) {
        // The test of areaColour's clamp, so that a marked end is one where
        // some cell's colour was clamped.
        const double t = std::log(area * count / (4 * kPi)) / logRange;
        below += t < -1;
        above += t > 1;
    }
    return {below, above};
}

// A small triangle beyond an end of the bar, pointing outwards, in that end's
// colour: some cells lie beyond it (the convention of clipped colour bars).
void drawScaleArrow(double tipX, double baseX, const std::string& colour, std::string& svg) {
    char buffer[200];
    std::snprintf(buffer, sizeof buffer,
                  "<polygon class=\"swatch\" points=\"%.1f,61 %.1f,52 %.1f,70\" fill=\"%s\"/>\n",
                  tipX, baseX, baseX, colour.c_str());
    svg += buffer;
}

void drawAreaLegend(const CellMeasures& cells, double logRange, bool rings, std::string& svg) {
    // A bar of the scale between its end values, its middle (the mean area)
    // marked, in units of the mean area. An end beyond which some cells lie
    // gets an arrow and its value a sign (\u2264, \u2265).
    char buffer[300];
    const auto [below, above] = cellsBeyondScale(cells, logRange);
    constexpr double arrow = 10;
    // Four digits, so that the narrowest scale (1e-3) still shows two ends.
    const std::string low = (below > 0 ? "\u2264 " : "") + format("%.4g", std::exp(-logRange)),
                      high = (above > 0 ? "\u2265 " : "") + format("%.4g", std::exp(logRange));
    double x = 24;
    std::snprintf(buffer, sizeof buffer, "<text class=\"legend\" x=\"%.1f\" y=\"66\">%s</text>\n", x,
                  low.c_str());
    svg += buffer;
    x += legendTextWidth(low) + 6;
    if (below > 0) {
        drawScaleArrow(x, x + arrow, hex(areaColour(std::exp(-logRange), logRange)), svg);
        x += arrow;
    }
    constexpr double width = 240;
    svg += "<defs><linearGradient id=\"areaScale\">";
    for (int i = 0; i <= 8; ++i) {
        const double t = i / 8.0;
        std::snprintf(buffer, sizeof buffer, "<stop offset=\"%.3f\" stop-color=\"%s\"/>", t,
                      hex(areaColour(std::exp((2 * t - 1) * logRange), logRange)).c_str());
        svg += buffer;
    }
    svg += "</linearGradient></defs>\n";
    std::snprintf(buffer, sizeof buffer,
                  "<rect class=\"swatch\" x=\"%.1f\" y=\"52\" width=\"%.1f\" height=\"18\" "
                  "fill=\"url(#areaScale)\"/>\n<text class=\"legend\" x=\"%.1f\" y=\"66\">1</text>\n",
                  x, width, x + width / 2 - 4);
    svg += buffer;
    x += width;
    if (above > 0) {
        drawScaleArrow(x + arrow, x, hex(areaColour(std::exp(logRange), logRange)), svg);
        x += arrow;
    }
    std::snprintf(buffer, sizeof buffer, "<text class=\"legend\" x=\"%.1f\" y=\"66\">%s</text>\n",
                  x + 6, high.c_str());
    svg += buffer;
    x += 6 + legendTextWidth(high) + 20;
    std::string text = "cell area / (4\u03c0/N): min " + format("%.4g", cells.cellAreaMin) +
                       ", max " + format("%.4g", cells.cellAreaMax) + ", std dev " +
                       format("%.3g", cells.cellAreaStdDev);
    if (below + above > 0)
        text += ", " + std::to_string(below + above) + (below + above == 1 ? " cell" : " cells") +
                " beyond the scale";
    std::snprintf(buffer, sizeof buffer, "<text class=\"legend\" x=\"%.1f\" y=\"66\">", x);
    svg += buffer + escaped(text) + "</text>\n";
    x += legendTextWidth(text) + 22;
    if (!cells.scars.empty()) {
        drawScarSwatch(x, svg);
        x += 24 + legendTextWidth("scar outline") + 22;
    }
    const bool anyLone = cells.isolatedFives + cells.isolatedSevens + cells.isolatedOthers > 0;
    if (rings && anyLone) drawRingSwatch(x, svg);
}

std::string summaryLine(const Inspection& inspection) {
    const std::string gap = "\u2003\u00b7\u2003";
    const CellMeasures& cells = *inspection.cells;
    std::string text;
    for (const EnergyValue& e : inspection.energies) {
        if (e.metric.size() > 1) continue;  // L, H, G, C only: the line is short
        text += (text.empty() ? "energy " : "  ") + e.metric + " " + format("%.12g", e.value);
    }
    if (!text.empty()) text += gap;
    text += "nearest chord " + format("%.5g", inspection.nearestChordMin) + " to " +
            format("%.5g", inspection.nearestChordMax) + gap + "covering radius " +
            format("%.5g", cells.coveringChord) + gap + "charge " + std::to_string(cells.charge) +
            gap + std::to_string(cells.scars.size()) + " scars";
    return text;
}
}  // namespace

std::string svgPicture(const Inspection& inspection, const std::string& title,
                       CellColouring colouring) {
    if (!inspection.cells)
        throw RunError("no picture of the cells: " + inspection.whyNoCells);
    constexpr int width = 1400, height = 760;
    constexpr double radius = 300, centreY = 418;
    // Seen from a little above the equator, so that the northern rings show
    // as ellipses; the far view is the same line of sight from the other end.
    const Vec3 toward = direction(30, 20);
    const Vec3 up = normalised(Vec3{0, 0, 1} - toward.z * toward);
    const Vec3 right = cross(up, toward);
    const View near{toward, right, up, 350, centreY, radius};
    const View far{-1 * toward, -1 * right, up, 1050, centreY, radius};
    const Styling style = styleFor(inspection, colouring, radius);

    std::string svg;
    char buffer[256];
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::snprintf(buffer, sizeof buffer,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
                  "viewBox=\"0 0 %d %d\">\n",
                  width, height, width, height);
    svg += buffer;
    svg += "<title>" + escaped(title) + "</title>\n";
    svg +=
        "<style>\n"
        "text { font-family: 'DejaVu Sans', Arial, Helvetica, sans-serif; fill: #1a1a1a; }\n"
        ".title { font-size: 20px; font-weight: bold; }\n"
        ".legend { font-size: 15px; }\n"
        ".label { font-size: 15px; text-anchor: middle; fill: #444444; }\n"
        ".disc { fill: #ffffff; }\n"
        ".cell { stroke: #5a5a5a; stroke-linejoin: round; }\n"
        ".scar { fill: none; stroke: #111111; stroke-linejoin: round; stroke-linecap: round; }\n"
        ".point { fill: #111111; }\n"
        ".ring { fill: none; stroke-width: 1.5; }\n"
        ".point.light { fill: #ffffff; }\n"
        ".limb { fill: none; stroke: #222222; stroke-width: 1.4; }\n"
        ".swatch { stroke: #5a5a5a; stroke-width: 0.8; }\n"
        ".scarswatch { fill: #ffffff; stroke: #111111; stroke-width: 2.5; }\n"
        "</style>\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

    svg += "<text class=\"title\" x=\"24\" y=\"34\">" + escaped(title) + " \u2014 " +
           std::to_string(inspection.pointCount) + " points, Voronoi cells by " +
           (colouring == CellColouring::Area ? "area" : "neighbour count") + "</text>\n";
    if (colouring == CellColouring::Area)
        drawAreaLegend(*inspection.cells, style.areaLogRange, style.ringLoneDefects, svg);
    else
        drawNeighbourLegend(*inspection.cells, style.ringLoneDefects, svg);
    svg += "<text class=\"legend\" x=\"24\" y=\"94\" xml:space=\"preserve\">" +
           escaped(summaryLine(inspection)) + "</text>\n";

    drawView(inspection, near, style, "near side, seen from longitude 30\u00b0, latitude 20\u00b0",
             svg);
    drawView(inspection, far, style,
             "far side, seen from longitude 210\u00b0, latitude \u221220\u00b0", svg);
    svg += "</svg>\n";
    return svg;
}

}  // namespace vorlanix
