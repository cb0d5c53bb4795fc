// Two orthographic views of the Voronoi cells: the hemisphere facing the
// viewer and, beside it, the far hemisphere as seen from the other side.
// Each cell is clipped to the visible hemisphere on the sphere, before the
// projection, so that a cell crossing the limb ends exactly on it.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "inspect/inspection.h"

namespace {
constexpr double kPi = 3.14159265358979323846;

Vec3 scaled(const Vec3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 plus(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 normalised(const Vec3& a) { return scaled(a, 1 / std::sqrt(dot(a, a))); }

// Great-circle arcs are drawn as polylines with corners at most this far
// apart, fine enough that no edge looks straight where it should bend.
constexpr double kArcStep = 1.0 * kPi / 180;

// Points along the shorter great-circle arc from a towards b, a included and
// b not.
void appendArc(const Vec3& a, const Vec3& b, std::vector<Vec3>& out) {
    const double angle = std::atan2(std::sqrt(dot(cross(a, b), cross(a, b))), dot(a, b));
    const int pieces = std::max(1, static_cast<int>(std::ceil(angle / kArcStep)));
    out.push_back(a);
    if (angle < 1e-12) return;
    const double s = std::sin(angle);
    for (int i = 1; i < pieces; ++i) {
        const double t = static_cast<double>(i) / pieces;
        out.push_back(
            plus(scaled(a, std::sin((1 - t) * angle) / s), scaled(b, std::sin(t * angle) / s)));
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
        auto crossing = [&]() {
            const double t = ds / (ds - de);
            return normalised(plus(s, scaled(plus(e, scaled(s, -1)), t)));
        };
        if (eIn) {
            if (!sIn) kept.push_back({crossing(), Mark::entry});
            kept.push_back({e, Mark::plain});
        } else if (sIn) {
            kept.push_back({crossing(), Mark::exit});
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

// Fill colours by neighbour count. Six, the count of a regular patch, is a
// light neutral grey so that the defects carry the picture: fives in strong
// blue, sevens in vermillion (both from the Okabe-Ito palette, which stays
// distinct under the common colour-vision deficiencies), and the rarer
// fours and eights as darker shades of the same two hues.
const char* cellColour(int neighbours) {
    switch (neighbours) {
        case 3: return "#00203a";
        case 4: return "#003d6b";
        case 5: return "#0072b2";
        case 6: return "#e4e4e4";
        case 7: return "#d55e00";
        case 8: return "#8f3a00";
        default: return neighbours < 3 ? "#00203a" : "#4d1f00";
    }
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

std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

void drawView(const Inspection& inspection, const View& view, const std::string& label,
              std::string& svg) {
    const auto& tri = inspection.triangulation;
    char buffer[160];
    std::snprintf(buffer, sizeof buffer,
                  "<circle class=\"disc\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n", view.centreX,
                  view.centreY, view.radius);
    svg += buffer;
    // Cell edges and dots sized to the spacing of the points, so that they
    // mark the cells without covering them.
    const double spacing = view.radius * std::sqrt(4 * kPi / inspection.pointCount);
    const double edgeWidth = std::clamp(0.012 * spacing, 0.5, 1.2);
    const double dotRadius = std::clamp(0.06 * spacing, 1.0, 4.5);
    std::snprintf(buffer, sizeof buffer, "<g stroke-width=\"%.2f\">\n", edgeWidth);
    svg += buffer;
    for (int k = 0; k < inspection.pointCount; ++k) {
        const auto& around = tri.trianglesAround[k];
        // Skip the dense sampling for cells wholly behind the limb: a convex
        // cell lies in any hemisphere that holds all its corners.
        bool anyVisible = false;
        for (int t : around) anyVisible = anyVisible || dot(tri.circumcentres[t], view.toward) >= 0;
        if (!anyVisible) continue;
        std::vector<Vec3> outline;
        for (std::size_t i = 0; i < around.size(); ++i)
            appendArc(tri.circumcentres[around[i]],
                      tri.circumcentres[around[(i + 1) % around.size()]], outline);
        const std::vector<Vec3> visible = visiblePart(outline, view.toward);
        if (visible.size() < 3) continue;
        const int neighbours = inspection.neighbourCount(k);
        std::snprintf(buffer, sizeof buffer,
                      "<path class=\"cell\" data-point=\"%d\" data-neighbours=\"%d\" "
                      "fill=\"%s\" d=\"",
                      k, neighbours, cellColour(neighbours));
        svg += buffer;
        for (std::size_t i = 0; i < visible.size(); ++i) {
            std::snprintf(buffer, sizeof buffer, "%s%.2f %.2f", i == 0 ? "M" : "L",
                          view.screenX(visible[i]), view.screenY(visible[i]));
            svg += buffer;
        }
        svg += "Z\"/>\n";
    }
    svg += "</g>\n";
    for (int k = 0; k < inspection.pointCount; ++k) {
        const Vec3& p = inspection.positions[k];
        if (dot(p, view.toward) < 0) continue;
        std::snprintf(buffer, sizeof buffer,
                      "<circle class=\"point\" cx=\"%.2f\" cy=\"%.2f\" r=\"%.2f\"/>\n",
                      view.screenX(p), view.screenY(p), dotRadius);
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
}  // namespace

std::string svgPicture(const Inspection& inspection, const std::string& title) {
    constexpr int width = 1400, height = 760;
    constexpr double radius = 300, centreY = 418;
    // Seen from a little above the equator, so that the northern rings show
    // as ellipses; the far view is the same line of sight from the other end.
    const Vec3 toward = direction(30, 20);
    const Vec3 up = normalised(plus(Vec3{0, 0, 1}, scaled(toward, -toward.z)));
    const Vec3 right = cross(up, toward);
    const View near{toward, right, up, 350, centreY, radius};
    const View far{scaled(toward, -1), scaled(right, -1), up, 1050, centreY, radius};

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
        ".point { fill: #111111; stroke: #ffffff; stroke-width: 0.5; }\n"
        ".limb { fill: none; stroke: #222222; stroke-width: 1.4; }\n"
        ".swatch { stroke: #5a5a5a; stroke-width: 0.8; }\n"
        "</style>\n"
        "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";

    svg += "<text class=\"title\" x=\"24\" y=\"34\">" + escaped(title) + " \u2014 " +
           std::to_string(inspection.pointCount) + " points, Voronoi cells by neighbour count" +
           "</text>\n";

    // Legend: one swatch per neighbour count that a cell can have here,
    // always 4 to 8, and the rare outliers only when present.
    std::vector<std::pair<std::string, int>> entries;
    std::vector<int> colourOf;
    if (int n = inspection.pointsWithNeighbours(3); n > 0) {
        entries.push_back({"3", n});
        colourOf.push_back(3);
    }
    for (int count = 4; count <= 8; ++count) {
        entries.push_back({std::to_string(count), inspection.pointsWithNeighbours(count)});
        colourOf.push_back(count);
    }
    if (int n = inspection.pointsWithNeighboursFrom(9); n > 0) {
        entries.push_back({"9+", n});
        colourOf.push_back(9);
    }
    double x = 24;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::snprintf(buffer, sizeof buffer,
                      "<rect class=\"swatch\" x=\"%.1f\" y=\"52\" width=\"18\" height=\"18\" "
                      "fill=\"%s\"/>\n<text class=\"legend\" x=\"%.1f\" y=\"66\">%s neighbours: "
                      "%d</text>\n",
                      x, cellColour(colourOf[i]), x + 24, entries[i].first.c_str(),
                      entries[i].second);
        svg += buffer;
        x += 172;
    }
    const std::string gap = "\u2003\u00b7\u2003";
    svg += "<text class=\"legend\" x=\"24\" y=\"94\" xml:space=\"preserve\">energy L " +
           format("%.12g", inspection.energy[0]) + gap + "H " +
           format("%.12g", inspection.energy[1]) + gap + "G " +
           format("%.12g", inspection.energy[2]) + gap + "nearest-neighbour chord " +
           format("%.6g", inspection.nearestChordMin) + " to " +
           format("%.6g", inspection.nearestChordMax) + gap + "charge " +
           std::to_string(inspection.charge) + "</text>\n";

    drawView(inspection, near, "near side, seen from longitude 30\u00b0, latitude 20\u00b0", svg);
    drawView(inspection, far,
             "far side, seen from longitude 210\u00b0, latitude \u221220\u00b0", svg);
    svg += "</svg>\n";
    return svg;
}
