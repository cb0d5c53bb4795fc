// The 3-D page: a small HTML frame around the viewer's script and one JSON
// object with the configuration. The bulky arrays travel as base64 of
// little-endian binary (positions in single precision, which is more than a
// screen resolves; areas and chords in double, as the report gives them),
// about a third of the size of decimal text and much faster for the browser
// to read at 10^5 points.
#include "inspect/htmlPage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <sstream>

#include <nlohmann/json.hpp>

#include "inspect/pictureStyle.h"
#include "inspect/viewerScript.h"
#include "common/runError.h"

namespace vorlanix {

namespace {

// base64 takes the numbers as they lie in memory, so on a big-endian machine the page would
// misread them; the build stops there instead.
static_assert(std::endian::native == std::endian::little,
              "the page's typed arrays are read as little-endian");

// The SVG picture's sphere, whose sizes the page takes over in units of the
// radius.
constexpr double kSvgRadius = 300;

// Turns each three bytes into four digits of 6 bits. Bytes 77, 97, 110 form the groups 19, 22, 5,
// 46 and give "TWFu". A short tail is filled with zero bits and marked with '=': 77 alone gives
// "TQ==".
std::string base64(const void* data, std::size_t size) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t a = bytes[i];
        const std::uint32_t b = i + 1 < size ? bytes[i + 1] : 0;
        const std::uint32_t c = i + 2 < size ? bytes[i + 2] : 0;
        // The shifts bind tighter than | here and tighter than & below, so no brackets are needed.
        const std::uint32_t triple = a << 16 | b << 8 | c;
        out += digits[triple >> 18 & 63];
        out += digits[triple >> 12 & 63];
        out += i + 1 < size ? digits[triple >> 6 & 63] : '=';
        out += i + 2 < size ? digits[triple & 63] : '=';
    }
    return out;
}

// Encodes the elements' raw bytes, with neither type nor length added: the reader must know each
// array's element type. Changing one, say from float to double, changes the page's format. An
// empty vector gives an empty string.
template <class T>
std::string base64(const std::vector<T>& values) {
    return base64(values.data(), values.size() * sizeof(T));
}

// Appends three bytes, red, green and blue. Clamping comes before the conversion because a value
// outside 0 to 255 would wrap round in a byte; 127.5 rounds to 128.
void appendColour(const Colour& c, std::vector<std::uint8_t>& out) {
    for (double channel : {c.r, c.g, c.b})
        out.push_back(static_cast<std::uint8_t>(std::lround(std::clamp(channel, 0.0, 255.0))));
}

// Needs inspection.cells to be set, which htmlPage checks first. Points and corners are flat x, y,
// z triples, so item i starts at element 3 * i. The triangulation's face centres are the corners
// of the cells, and a face's index therefore serves as its corner's index.
nlohmann::ordered_json geometry(const Inspection& inspection) {
    const SphericalDelaunay& d = inspection.cells->delaunay;
    std::vector<float> points, corners;
    for (int k = 0; k < inspection.pointCount; ++k)
        for (double v : {inspection.points.x[k], inspection.points.y[k], inspection.points.z[k]})
            points.push_back(static_cast<float>(v));
    for (const Vec3& c : d.centres)
        for (double v : {c.x, c.y, c.z}) corners.push_back(static_cast<float>(v));
    // cellStart holds running offsets into cellCorners, one more than there are cells: cells with
    // 5 and 6 corners give 0, 5, 11, and cell k owns the entries from cellStart[k] up to but not
    // including cellStart[k + 1].
    std::vector<std::uint32_t> cellStart{0}, cellCorners;
    for (const auto& around : d.facesAround) {
        cellCorners.insert(cellCorners.end(), around.begin(), around.end());
        cellStart.push_back(static_cast<std::uint32_t>(cellCorners.size()));
    }
    nlohmann::ordered_json j;
    j["points"] = base64(points);
    j["corners"] = base64(corners);
    j["cellStart"] = base64(cellStart);
    j["cellCorners"] = base64(cellCorners);
    // Areas and chords stay in double, unlike the positions above, so the page can show the
    // report's values.
    j["cellArea"] = base64(inspection.cells->cellArea);
    j["nearestChord"] = base64(inspection.nearestChord);
    return j;
}

// The edges between a scar and the rest, as pairs of corners: the outline
// of each scar as a whole, as the SVG draws it.
std::vector<std::uint32_t> scarEdges(const CellMeasures& cells) {
    const SphericalDelaunay& d = cells.delaunay;
    std::vector<std::uint32_t> edges;
    for (std::size_t k = 0; k < d.facesAround.size(); ++k) {
        const int scar = cells.scarOf[k];
        // A negative number marks a cell in no scar. Skipping it means that an edge between a scar
        // and a plain cell is added once, from the scar's side.
        if (scar < 0) continue;
        const auto& around = d.facesAround[k];
        for (std::size_t i = 0; i < around.size(); ++i) {
            // Relies on neighbours[k] and facesAround[k] running in step: neighbour i lies across
            // the edge from corner i to corner i + 1. A neighbour in no scar or in another one
            // makes the edge part of the outline.
            if (cells.scarOf[d.neighbours[k][i]] == scar) continue;
            edges.push_back(static_cast<std::uint32_t>(around[i]));
            // The remainder closes the ring: in a cell of 6 corners, i = 5 pairs the last corner
            // with the first.
            edges.push_back(static_cast<std::uint32_t>(around[(i + 1) % around.size()]));
        }
    }
    return edges;
}

// fills has three bytes and lightDots one byte for each point, in point order. rings lists only
// the ringed points by index, and ringFills holds three bytes for each of those in the same order,
// so the two must be filled together.
nlohmann::ordered_json marks(const Inspection& inspection, const Styling& style) {
    const CellMeasures& cells = *inspection.cells;
    std::vector<std::uint8_t> fills, lightDots, ringFills;
    std::vector<std::uint32_t> rings;
    for (int k = 0; k < inspection.pointCount; ++k) {
        appendColour(style.fills[k], fills);
        lightDots.push_back(wantsLightDot(style.fills[k]) ? 1 : 0);
        // A lone defect is a cell outside every scar whose neighbour count is not 6.
        if (style.ringLoneDefects && cells.scarOf[k] < 0 && cells.neighbourCount(k) != 6) {
            rings.push_back(static_cast<std::uint32_t>(k));
            appendColour(neighbourColour(cells.neighbourCount(k)), ringFills);
        }
    }
    nlohmann::ordered_json j;
    j["fills"] = base64(fills);
    j["lightDots"] = base64(lightDots);
    j["scarEdges"] = base64(scarEdges(cells));
    j["rings"] = base64(rings);
    j["ringFills"] = base64(ringFills);
    // The page's edges follow the zoom: their rule in pixels, not a width.
    j["edgeRule"] = {{"perSpacing", kEdgeWidthPerSpacing},
                     {"min", kEdgeWidthMin},
                     {"max", kEdgeWidthMax}};
    // The styling was made for a sphere of kSvgRadius; dividing by it gives sizes for a sphere of
    // radius 1, so the ring's width of 1.5 becomes 0.005.
    j["sizes"] = {
                  {"dotRadius", style.dotRadius / kSvgRadius},
                  {"outlineWidth", style.outlineWidth / kSvgRadius},
                  {"ringRadius", kRingRadius / kSvgRadius},
                  {"ringWidth", 1.5 / kSvgRadius}};
    return j;
}

// The pattern must take exactly one double. A result longer than 63 characters would be cut off.
std::string formatted(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

// The legend of the SVG picture: swatches by neighbour count, or the area
// scale between its ends.
nlohmann::ordered_json legend(const Inspection& inspection, const Styling& style) {
    const CellMeasures& cells = *inspection.cells;
    nlohmann::ordered_json j;
    if (style.colouring == CellColouring::Neighbours) {
        j["kind"] = "neighbours";
        // ordered_json keeps its members in a vector, so adding another key to j may move them and
        // leave this reference dangling. The loop must finish before the next key is set; the same
        // holds for stops below.
        auto& entries = j["entries"] = nlohmann::ordered_json::array();
        for (const NeighbourLegendEntry& e : neighbourLegend(cells))
            entries.push_back({{"label", e.label},
                               {"colour", hex(neighbourColour(e.colourCount))},
                               {"points", e.points}});
    } else {
        j["kind"] = "area";
        // The scale is symmetric in the logarithm about 1: a range of ln 2 runs from 0.5 to 2.
        j["low"] = formatted("%.4g", std::exp(-style.areaLogRange));
        j["high"] = formatted("%.4g", std::exp(style.areaLogRange));
        auto& stops = j["stops"] = nlohmann::ordered_json::array();
        // Nine stops evenly spaced in the logarithm. With a range of ln 2, i = 0 is 0.5, i = 2
        // about 0.707, i = 4 exactly 1 and i = 8 is 2. The divisor 8.0 matters: in whole numbers i
        // / 8 would be 0 for all but the last.
        for (int i = 0; i <= 8; ++i)
            stops.push_back(
                hex(areaColour(std::exp((2 * (i / 8.0) - 1) * style.areaLogRange), style.areaLogRange)));
        j["text"] = "cell area / (4\u03c0/N): min " + formatted("%.4g", cells.cellAreaMin) +
                    ", max " + formatted("%.4g", cells.cellAreaMax) + ", std dev " +
                    formatted("%.3g", cells.cellAreaStdDev);
    }
    // These two tell the page whether to explain outlines and rings, so the legend does not
    // mention marks that the sphere lacks.
    j["scars"] = !cells.scars.empty();
    j["rings"] = style.ringLoneDefects &&
                 cells.isolatedFives + cells.isolatedSevens + cells.isolatedOthers > 0;
    return j;
}

// The items of the text report that the panel shows, in the report's order
// and words: whatever else the report comes to say about symmetry shows too.
bool shownInPanel(const std::string& name) {
    // These names must match in full, while those in starts need only match at the beginning, as
    // they are followed by words that vary. A row renamed in the text report drops out of the
    // panel without an error.
    static const std::array<const char*, 7> whole = {
        "points", "charge", "isolated 5s", "isolated 7s", "isolated other defects",
        "nearest neighbour chord min", "mesh ratio"};
    static const std::array<const char*, 5> starts = {"energy ", "exact energy ", "scars",
                                                      "covering radius", "point group"};
    // rfind with position 0 can match only at the start, which makes it a test for a prefix.
    return std::any_of(whole.begin(), whole.end(), [&](const char* w) { return name == w; }) ||
           std::any_of(starts.begin(), starts.end(),
                       [&](const char* s) { return name.rfind(s, 0) == 0; });
}

// Reads the rows back out of the text report, so the panel shows the same figures in the same
// rounding.
nlohmann::ordered_json summary(const Inspection& inspection) {
    auto rows = nlohmann::ordered_json::array();
    std::istringstream report(textReport(inspection));
    for (std::string line; std::getline(report, line);) {
        // Splits at the first colon followed by a blank: "mesh ratio: 1.2" gives "mesh ratio" and
        // "1.2", and any later colon stays in the value. Lines without one are skipped.
        const auto colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        // rows is an array, so the braces add a two-element array of name and value, not an
        // object's member.
        if (shownInPanel(name)) rows.push_back({name, line.substr(colon + 2)});
    }
    return rows;
}

// JSON inside a script element: "</" would end the element early, and the
// escaped solidus means the same to the JSON reader.
std::string forScriptElement(const std::string& json) {
    // JSON has '<' only inside strings, so the backslash lands where it is a valid escape. It goes
    // in after the '<', and the next pass adds the solidus itself.
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        out += json[i];
        if (json[i] == '<' && i + 1 < json.size() && json[i + 1] == '/') out += '\\';
    }
    return out;
}

// The ids used here also stand in the markup that htmlPage writes, so rename them in both places.
// Setting touch-action to none on the canvas leaves drags and pinches to the viewer instead of the
// browser's own scrolling and zooming.
constexpr const char* kStyle = R"css(
html, body { margin: 0; height: 100%; overflow: hidden; background: #ffffff;
  font: 13px/1.35 'DejaVu Sans', Arial, Helvetica, sans-serif; color: #1a1a1a; }
body { display: flex; }
#side { flex: none; width: 30em; overflow: auto; padding: 10px 12px; box-sizing: border-box;
  border-right: 1px solid #cccccc; background: #fafafa; }
#stage { flex: auto; position: relative; min-width: 0; }
#view { display: block; width: 100%; height: 100%; touch-action: none; }
h1 { font-size: 15px; margin: 0 0 8px 0; overflow-wrap: anywhere; }
h2 { font-size: 13px; margin: 12px 0 4px 0; }
table { border-collapse: collapse; font-size: 12px; }
td { padding: 0 8px 1px 0; vertical-align: top; }
td.value { font-family: 'DejaVu Sans Mono', monospace; white-space: nowrap; }
td.name { white-space: nowrap; }
#legend > div { margin: 3px 0; }
.swatch { display: inline-block; width: 16px; height: 16px; border: 1px solid #5a5a5a;
  vertical-align: -4px; margin-right: 6px; box-sizing: border-box; }
.scarswatch { background: #ffffff; border: 2.5px solid #111111; }
.ringswatch { border-radius: 50%; border: 1.5px solid #111111; width: 12px; height: 12px;
  margin: 0 8px 0 2px; vertical-align: -1px; }
.scale { display: inline-block; width: 12em; height: 16px; border: 1px solid #5a5a5a;
  vertical-align: -4px; margin: 0 6px; }
#help { margin-top: 12px; color: #444444; }
#help button { font: inherit; margin-top: 6px; }
#tip { position: fixed; display: none; pointer-events: none; background: rgba(20,20,20,0.9);
  color: #ffffff; border-radius: 3px; padding: 5px 8px; font-size: 12px; white-space: nowrap; }
#nogl { position: absolute; top: 40%; width: 100%; text-align: center; font-size: 16px; }
@media (max-width: 700px) {
  body { flex-direction: column; }
  #side { width: auto; max-height: 40%; border-right: none; border-bottom: 1px solid #cccccc; }
}
)css";

}  // namespace

std::string htmlPage(const Inspection& inspection, const std::string& title,
                     CellColouring colouring) {
    // Both refusals come before any work, and the second is what lets geometry, marks and legend
    // dereference inspection.cells unchecked.
    if (!viewerMissingReason().empty())
        throw RunError("no 3-D page: " + std::string(viewerMissingReason()));
    if (!inspection.cells) throw RunError("no 3-D page of the cells: " + inspection.whyNoCells);
    // The radius must be the one marks divides by, or the dots and lines would come out in the
    // wrong proportion to the sphere.
    const Styling style = styleFor(inspection, colouring, kSvgRadius);

    nlohmann::ordered_json data;
    data["title"] = title;
    data["pointCount"] = inspection.pointCount;
    data["colouring"] = colouring == CellColouring::Area ? "area" : "neighbours";
    data["geometry"] = geometry(inspection);
    data["marks"] = marks(inspection, style);
    data["legend"] = legend(inspection, style);
    data["summary"] = summary(inspection);

    std::string page;
    page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The title appears twice, escaped for HTML here and as a JSON string in the data below.
    page += "<title>" + escaped(title) + " \u2014 " + std::to_string(inspection.pointCount) +
            " points</title>\n";
    page += "<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    page += "<aside id=\"side\">\n<div id=\"panel\"></div>\n<div id=\"legend\"></div>\n";
    page += "<div id=\"help\">drag to turn \u00b7 wheel or pinch to zoom \u00b7 point at or tap a "
            "cell for its point<br><button id=\"reset\" type=\"button\">reset the view "
            "(R)</button></div>\n</aside>\n";
    page += "<div id=\"stage\"><canvas id=\"view\"></canvas></div>\n";
    page += "<div id=\"tip\"></div>\n";
    // Compact output, with UTF-8 kept as it is. The title may be a file name with bytes that are
    // not valid UTF-8; the replace handler puts a substitute character there, where the default
    // would throw and lose the page.
    page += "<script type=\"application/json\" id=\"vorlanix-data\">" +
            forScriptElement(data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) +
            "</script>\n";
    // The viewer comes after the data and the elements, so they exist by the time it runs. Its
    // text goes in unescaped and must therefore not contain a closing script tag.
    page += "<script>\n" + std::string(viewerScript()) + "\n</script>\n</body>\n</html>\n";
    return page;
}

}  // namespace vorlanix
