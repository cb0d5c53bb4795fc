// The summary in text and JSON, and the per-point table.
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <numbers>

#include <nlohmann/json.hpp>

#include "inspect/inspection.h"

namespace vorlanix {

namespace {

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::string inputName(const Inspection& r) {
    if (!r.input.empty()) return r.input;
    return r.layout == InputLayout::Angles ? "longitude latitude" : "x y z";
}

// JSON has no infinity: coincident points give null.
nlohmann::json jsonNumber(double value) {
    // NaN takes the null branch too, since isfinite is false for it.
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// Scar counts by net charge, the most telling summary of many scars.
std::map<int, int> scarsByCharge(const CellMeasures& cells) {
    // The map sorts by charge, so the text lists the most negative first. Scars of charge 1, -1, 1
    // give -1: 1 and 1: 2.
    std::map<int, int> counts;
    for (const DefectGroup& scar : cells.scars) ++counts[scar.charge];
    return counts;
}

// Zero gets no sign and a negative value brings its own: 1, 0, -1 become "+1", "0", "-1".
std::string signedNumber(int value) { return (value > 0 ? "+" : "") + std::to_string(value); }

// Only the text report converts; the JSON writes the same axis angles in radians.
double degrees(double radians) { return radians * 180 / std::numbers::pi; }

// Three significant digits, for values where the magnitude matters: 0.000123456 becomes 0.000123.
std::string shortNumber(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}

using Item = std::function<void(const std::string&, const std::string&)>;

void directionItems(const Inspection& r, const Item& item) {
    if (r.directions == 0) return;
    item("directions", std::to_string(r.directions));
    item("nearest axis angle min degrees", number(degrees(r.nearestAxisAngleMin)));
    item("nearest axis angle max degrees", number(degrees(r.nearestAxisAngleMax)));
}

void quadratureItems(const Inspection& r, const Item& item) {
    if (r.quadrature.empty()) return;
    item("quadrature tolerance", shortNumber(r.quadratureTolerance));
    for (const QuadratureErrors& q : r.quadrature) {
        const std::string name = "quadrature " + q.weights;
        item(name + " weight sum", number(q.weightSum));
        item(name + " strength", std::to_string(q.strength));
        std::string errors;
        // The string is empty only before the first value, so the separator never leads. The
        // position in the list is the degree, counted from 0.
        for (double e : q.worstError) errors += (errors.empty() ? "" : " ") + shortNumber(e);
        item(name + " worst error per degree", errors);
    }
}

// Names and notes that come from the input file (a CSV header, an XYZ
// comment) may hold bytes that are not UTF-8; JSON cannot carry them, so
// they become U+FFFD rather than ending the report.
std::string jsonText(const nlohmann::ordered_json& j) {
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Both exits of jsonReport call this last, which puts these keys at the end of the object. With no
// directions or no rules the keys are absent rather than null.
void jsonItems(const Inspection& r, nlohmann::ordered_json& j) {
    if (r.directions > 0) {
        j["directions"] = r.directions;
        j["nearestAxisAngleMin"] = r.nearestAxisAngleMin;
        j["nearestAxisAngleMax"] = r.nearestAxisAngleMax;
    }
    if (r.quadrature.empty()) return;
    // An ordered_json object keeps its members in a vector, so a new key in j may move them and
    // leave q dangling. Nothing is added to j while q is in use, and "tolerance" goes into q
    // before the reference to "rules" is taken.
    auto& q = j["quadrature"] = nlohmann::ordered_json::object();
    q["tolerance"] = r.quadratureTolerance;
    auto& rules = q["rules"] = nlohmann::ordered_json::array();
    for (const QuadratureErrors& rule : r.quadrature) {
        nlohmann::ordered_json errors = nlohmann::ordered_json::array();
        // A null holds the place of a value that is not finite, so that the array index stays the
        // degree.
        for (double e : rule.worstError)
            errors.push_back(std::isfinite(e) ? nlohmann::ordered_json(e) : nlohmann::ordered_json(nullptr));
        rules.push_back({{"weights", rule.weights},
                         {"weightSum", rule.weightSum},
                         {"strength", rule.strength},
                         {"worstErrorPerDegree", errors}});
    }
}

}  // namespace

// Writes one "name: value" line per item, in the order of the calls. Names can repeat, as "input
// note" does, so a reader must not treat them as unique keys.
std::string textReport(const Inspection& r) {
    std::string text;
    auto item = [&](const std::string& name, const std::string& value) {
        text += name + ": " + value + "\n";
    };
    item("points", std::to_string(r.pointCount));
    item("input", inputName(r));
    for (const std::string& note : r.inputNotes) item("input note", note);
    for (const EnergyValue& e : r.energies) item("energy " + e.metric, number(e.value));
    for (const EnergyValue& e : r.exactEnergies) item("exact energy " + e.metric, number(e.value));
    item("nearest neighbour chord min", number(r.nearestChordMin));
    item("nearest neighbour chord max", number(r.nearestChordMax));
    // Spacing on a sphere shrinks as 1/sqrt(N), so this product can be compared between sets of
    // different size. The octahedron, with N = 6 and chord 1.4142, gives 3.4641.
    item("nearest neighbour chord min x sqrt(N)",
         number(r.nearestChordMin * std::sqrt(static_cast<double>(r.pointCount))));
    for (std::size_t i = 0; i < r.shortestPairs.size(); ++i) {
        const ClosePair& p = r.shortestPairs[i];
        item("shortest pair " + std::to_string(i + 1),
             std::to_string(p.first) + " " + std::to_string(p.second) + " " + number(p.chord));
    }
    directionItems(r, item);
    if (r.pointGroup) {
        item("point group", r.pointGroup->symbol);
        item("point group tolerance", number(r.pointGroupTolerance));
        item("point group deviation", number(r.pointGroup->deviation));
    }
    // The quadrature does not depend on the cells, so it is reported on this path too. Everything
    // after this block dereferences r.cells and relies on the return.
    if (!r.cells) {
        item("cells", "none: " + r.whyNoCells);
        quadratureItems(r, item);
        return text;
    }
    const CellMeasures& c = *r.cells;
    // No point of a closed tessellation has fewer than 3 neighbours.
    for (int count = 3; count <= 8; ++count)
        item("neighbours " + std::to_string(count), std::to_string(c.pointsWithNeighbours(count)));
    item("neighbours 9 or more", std::to_string(c.pointsWithNeighboursFrom(9)));
    item("charge", std::to_string(c.charge));
    item("delaunay faces", std::to_string(c.delaunay.faces.size()));
    item("delaunay faces with more than 3 corners", std::to_string(c.facesWithMoreThanThreeCorners()));
    item("isolated 5s", std::to_string(c.isolatedFives));
    item("isolated 7s", std::to_string(c.isolatedSevens));
    item("isolated other defects", std::to_string(c.isolatedOthers));
    item("scars", std::to_string(c.scars.size()));
    // Scars of 12 and 17 points give 29 members and a largest size of 17; without scars both stay
    // 0.
    std::size_t members = 0, largest = 0;
    for (const DefectGroup& scar : c.scars) {
        members += scar.points.size();
        largest = std::max(largest, scar.points.size());
    }
    item("scar points", std::to_string(members));
    item("scar size max", std::to_string(largest));
    for (const auto& [charge, count] : scarsByCharge(c))
        item("scars of charge " + signedNumber(charge), std::to_string(count));
    item("cell area min", number(c.cellAreaMin));
    item("cell area max", number(c.cellAreaMax));
    item("cell area std dev", number(c.cellAreaStdDev));
    item("covering radius chord", number(c.coveringChord));
    item("covering radius angle", number(c.coveringAngle));
    item("mesh ratio", number(r.meshRatio()));
    quadratureItems(r, item);
    return text;
}

// The keys are written in the order they are first assigned here, so moving a statement changes
// the layout of the output.
std::string jsonReport(const Inspection& r) {
    nlohmann::ordered_json j;
    j["points"] = r.pointCount;
    j["input"] = inputName(r);
    if (!r.inputNotes.empty()) j["inputNotes"] = r.inputNotes;
    if (!r.energies.empty()) {
        auto& e = j["energy"] = nlohmann::ordered_json::object();
        // The metric is the key, so a metric listed twice would keep only its last value, while
        // the text report prints both.
        for (const EnergyValue& value : r.energies) e[value.metric] = jsonNumber(value.value);
    }
    if (!r.exactEnergies.empty()) {
        auto& e = j["exactEnergy"] = nlohmann::ordered_json::object();
        for (const EnergyValue& value : r.exactEnergies) e[value.metric] = jsonNumber(value.value);
    }
    j["nearestChordMin"] = jsonNumber(r.nearestChordMin);
    j["nearestChordMax"] = jsonNumber(r.nearestChordMax);
    j["nearestChordMinTimesSqrtN"] =
        jsonNumber(r.nearestChordMin * std::sqrt(static_cast<double>(r.pointCount)));
    auto& pairs = j["shortestPairs"] = nlohmann::ordered_json::array();
    // A braced list whose elements are all pairs starting with a string becomes an object, and the
    // inner list of two numbers an array: {"points": [3, 17], "chord": ...}.
    for (const ClosePair& p : r.shortestPairs)
        pairs.push_back({{"points", {p.first, p.second}}, {"chord", p.chord}});
    if (r.pointGroup) {
        j["pointGroup"] = r.pointGroup->symbol;
        j["pointGroupTolerance"] = r.pointGroupTolerance;
        j["pointGroupDeviation"] = r.pointGroup->deviation;
    }
    // The "cells" key appears only here, as null beside the reason; when there are cells, their
    // measures stand at the top level.
    if (!r.cells) {
        j["cells"] = nullptr;
        j["whyNoCells"] = r.whyNoCells;
        jsonItems(r, j);
        return jsonText(j);
    }
    const CellMeasures& c = *r.cells;
    auto& histogram = j["neighbours"] = nlohmann::ordered_json::object();
    // Counted in a sorted map first, because the JSON object keeps insertion order: the keys then
    // rise as numbers, with "10" after "9".
    std::map<int, int> counts;
    for (int k = 0; k < r.pointCount; ++k) ++counts[c.neighbourCount(k)];
    for (const auto& [count, points] : counts) histogram[std::to_string(count)] = points;
    j["charge"] = c.charge;
    j["delaunayFaces"] = c.delaunay.faces.size();
    j["delaunayFacesWithMoreThanThreeCorners"] = c.facesWithMoreThanThreeCorners();
    j["isolatedFives"] = c.isolatedFives;
    j["isolatedSevens"] = c.isolatedSevens;
    j["isolatedOtherDefects"] = c.isolatedOthers;
    auto& scars = j["scars"] = nlohmann::ordered_json::array();
    for (const DefectGroup& scar : c.scars)
        scars.push_back(
            {{"size", scar.points.size()}, {"charge", scar.charge}, {"points", scar.points}});
    // The cells share the unit sphere's area of 4 pi, so the mean needs no sum: 1.0472 for 12
    // points.
    j["cellAreaMean"] = 4 * std::numbers::pi / r.pointCount;
    j["cellAreaMin"] = c.cellAreaMin;
    j["cellAreaMax"] = c.cellAreaMax;
    j["cellAreaStdDev"] = c.cellAreaStdDev;
    j["coveringRadiusChord"] = c.coveringChord;
    j["coveringRadiusAngle"] = c.coveringAngle;
    j["meshRatio"] = jsonNumber(r.meshRatio());
    jsonItems(r, j);
    return jsonText(j);
}

std::string csvTable(const Inspection& r) {
    std::string text = "index,longitude,latitude,x,y,z,neighbours,cell_area,nearest_chord\n";
    // A row takes at most about 200 characters: seven doubles of up to 24, two integers and the
    // separators. snprintf would cut a longer row and lose its newline, so check this size when
    // adding a column.
    char line[400];
    for (int k = 0; k < r.pointCount; ++k) {
        // Without cells both fields stay empty, and the row still has its nine columns.
        std::string neighbours, area;
        if (r.cells) {
            neighbours = std::to_string(r.cells->neighbourCount(k));
            area = number(r.cells->cellArea[k]);
        }
        // The angles are interleaved, longitude then latitude: point 3 has them at 6 and 7. The
        // arguments must follow the order of the header line.
        std::snprintf(line, sizeof line, "%d,%.17g,%.17g,%.17g,%.17g,%.17g,%s,%s,%.17g\n", k,
                      r.angles[2 * k], r.angles[2 * k + 1], r.points.x[k], r.points.y[k],
                      r.points.z[k], neighbours.c_str(), area.c_str(), r.nearestChord[k]);
        text += line;
    }
    return text;
}

}  // namespace vorlanix
