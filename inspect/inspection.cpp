#include "inspect/inspection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <limits>
#include <numbers>

#include "cartesian/antipodal.h"
#include "cartesian/filePoints.h"
#include "cartesian/pairEngine.h"
#include "common/runError.h"
#include "inspect/pointGrid.h"
#include "cartesian/vec3.h"
#include "sphere/parallelEnergy.h"

namespace vorlanix {

namespace {

void announce(const InspectOptions& options, std::string_view phase) {
    if (options.phaseStarted) options.phaseStarted(phase);
}

// The energies asked for, each under the name it was asked by: L, H, G, C,
// then "s=S" for every --riesz S. s = 1, 2 and 4 are C, H and G, whose
// values they take, so that a script that asked for s=2 finds its line.
struct NamedEnergy {
    std::string name;
    PairMetric metric;
};

std::vector<NamedEnergy> energiesAskedFor(const InspectOptions& options) {
    std::vector<NamedEnergy> energies = {{"L", {PairMetric::Kind::L, 0}},
                                         {"H", {PairMetric::Kind::H, 2}},
                                         {"G", {PairMetric::Kind::G, 4}},
                                         {"C", {PairMetric::Kind::C, 1}}};
    for (double s : options.rieszExponents) {
        char word[40];
        std::snprintf(word, sizeof word, "s=%.17g", s);
        const std::optional<PairMetric> metric = PairMetric::parse(word);
        if (!metric) throw RunError("the Riesz exponent must be a finite number above 0");
        const bool listed = std::any_of(energies.begin(), energies.end(),
                                        [&](const NamedEnergy& e) { return e.name == word; });
        if (!listed) energies.push_back({word, *metric});
    }
    return energies;
}

void measureEnergies(Inspection& result, const InspectOptions& options) {
    const std::vector<NamedEnergy> energies = energiesAskedFor(options);
    // Each metric is evaluated once, however many names ask for it.
    std::vector<std::string> distinct;
    for (const NamedEnergy& e : energies)
        if (std::find(distinct.begin(), distinct.end(), e.metric.name()) == distinct.end())
            distinct.push_back(e.metric.name());
    const std::size_t total = distinct.size() + (options.exactEnergies ? 3 : 0);
    std::size_t done = 0;
    auto phase = [&](const std::string& name) {
        ++done;
        announce(options, "energy " + name + " (" + std::to_string(done) + " of " +
                              std::to_string(total) + ")");
    };
    std::vector<double> values(energies.size());
    for (std::size_t i = 0; i < energies.size(); ++i) {
        const auto same = std::find_if(energies.begin(), energies.begin() + i, [&](const NamedEnergy& e) {
            return e.metric.name() == energies[i].metric.name();
        });
        if (same != energies.begin() + i) {
            values[i] = values[same - energies.begin()];
        } else {
            phase(energies[i].name);
            PairEngine engine(energies[i].metric, options.threads);
            values[i] = engine.energy(result.points);
        }
        result.energies.push_back({energies[i].name, values[i]});
    }
    if (!options.exactEnergies) return;
    PairWorkspace workspace;
    const char* names[] = {"L", "H", "G"};
    for (int metric = 0; metric < 3; ++metric) {
        phase(std::string("exact ") + names[metric]);
        result.exactEnergies.push_back(
            {names[metric], parallelEnergy(result.angles.data(), result.pointCount, metric,
                                           workspace)});
    }
}

void measureQuadrature(Inspection& result, const InspectOptions& options) {
    const int degree = *options.quadratureDegree;
    result.quadratureTolerance = options.quadratureTolerance;
    auto measure = [&](std::span<const double> weights, const char* name) {
        announce(options, std::string("quadrature, ") + name + " weights");
        result.quadrature.push_back(quadratureErrors(result.points, weights, degree, name,
                                                     options.quadratureTolerance, options.threads));
    };
    measure(std::vector<double>(result.points.size(), 1.0), "equal");
    if (result.cells) measure(result.cells->cellArea, "area");
    if (!options.quadratureWeights.empty()) measure(options.quadratureWeights, "file");
}

void measureSeparation(Inspection& result, const InspectOptions& options) {
    announce(options, "nearest neighbours");
    const int count = result.pointCount;
    const PointGrid grid(result.points);
    result.nearestChord.assign(count, std::numeric_limits<double>::infinity());
    for (int k = 0; k < count; ++k) {
        const PointGrid::Nearest nearest = grid.nearest(k);
        if (nearest.point >= 0) result.nearestChord[k] = std::sqrt(nearest.squaredChord);
    }
    const auto [low, high] = std::minmax_element(result.nearestChord.begin(), result.nearestChord.end());
    result.nearestChordMin = *low;
    result.nearestChordMax = *high;

    const long long allPairs = static_cast<long long>(count) * (count - 1) / 2;
    const long long wanted = std::min<long long>(options.shortestPairs, allPairs);
    if (wanted <= 0) return;
    // The 2K points that reach their nearest neighbour within the (2K)-th
    // smallest nearest-neighbour chord r give at least K distinct pairs of
    // chord r or less, so the K closest pairs lie within r. With fewer than
    // 2K points that bound is not there: the reach doubles until the pairs
    // within it are enough, or it spans the sphere.
    std::vector<double> sorted = result.nearestChord;
    const std::size_t rank =
        static_cast<std::size_t>(std::min<long long>(2 * wanted, count)) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + rank, sorted.end());
    const bool bounded = 2 * wanted <= count;
    double reach = sorted[rank];
    std::vector<PointGrid::Pair> pairs;
    while (true) {
        // Up to rounding of the squares: widen the limit by a few ulps. A
        // chord of 2 or more spans the sphere: every pair.
        const bool everyPair = !(reach < 2);
        const double limit = everyPair ? std::numeric_limits<double>::infinity()
                                       : reach * reach * (1 + 1e-15);
        pairs = grid.pairsWithin(limit);
        if (bounded || everyPair || static_cast<long long>(pairs.size()) >= wanted) break;
        // Coincident points give a reach of 0, which doubling never leaves
        // (nor a subnormal one soon); a wider step changes which pairs are
        // looked at, not the K closest.
        reach = std::max(2 * reach, 1.0 / count);
    }
    const auto closer = [](const PointGrid::Pair& a, const PointGrid::Pair& b) {
        if (a.squaredChord != b.squaredChord) return a.squaredChord < b.squaredChord;
        return a.first != b.first ? a.first < b.first : a.second < b.second;
    };
    const auto end = pairs.begin() + std::min<long long>(wanted, static_cast<long long>(pairs.size()));
    std::partial_sort(pairs.begin(), end, pairs.end(), closer);
    for (auto p = pairs.begin(); p != end; ++p)
        result.shortestPairs.push_back({p->first, p->second, std::sqrt(p->squaredChord)});
}

// The signed area of the spherical triangle a, b, c (Van Oosterom and
// Strackee), positive when counter-clockwise seen from outside.
double triangleArea(const Vec3& a, const Vec3& b, const Vec3& c) {
    return 2 * std::atan2(dot(a, cross(b, c)), 1 + dot(a, b) + dot(b, c) + dot(c, a));
}

// The part of point p's cell between p and its edge from corner a to corner
// b, the edge to neighbour q. The edge is an arc of the bisector circle of p
// and q, whose axis p - q points into p's side: the cell's corners go
// counter-clockwise about p, so the edge turns positively about that axis.
// An edge longer than a quarter circle is split at its middle: near half a
// circle (the lunes of three points, or of a set that nearly is one) the
// corners are almost antipodal, and the triangle p, a, b alone no longer
// says which way round the edge goes.
double fanArea(const Vec3& p, const Vec3& q, const Vec3& a, const Vec3& b) {
    const Vec3 axis = normalised(p - q);
    double turn = std::atan2(dot(axis, cross(a, b)), dot(a, b));
    if (turn < 0) turn += 2 * std::numbers::pi;
    if (turn <= std::numbers::pi / 2) return triangleArea(p, a, b);
    const Vec3 middle =
        normalised(std::cos(turn / 2) * a + std::sin(turn / 2) * cross(axis, a));
    return triangleArea(p, a, middle) + triangleArea(p, middle, b);
}

void measureCellAreas(CellMeasures& cells, const UnitVectors& points) {
    const int count = static_cast<int>(points.size());
    const auto& d = cells.delaunay;
    cells.cellArea.assign(count, 0);
    // The cell is star-shaped about its point: the fan of triangles from the
    // point to its consecutive corners covers it once.
    for (int k = 0; k < count; ++k) {
        const Vec3 p = pointOf(points, k);
        const auto& around = d.facesAround[k];
        double area = 0;
        for (std::size_t i = 0; i < around.size(); ++i)
            area += fanArea(p, pointOf(points, d.neighbours[k][i]), d.centres[around[i]],
                            d.centres[around[(i + 1) % around.size()]]);
        cells.cellArea[k] = std::fabs(area);
    }
    const double mean = 4 * std::numbers::pi / count;
    double low = cells.cellArea[0], high = cells.cellArea[0], squares = 0;
    for (double area : cells.cellArea) {
        low = std::min(low, area);
        high = std::max(high, area);
        squares += (area / mean - 1) * (area / mean - 1);
    }
    cells.cellAreaMin = low / mean;
    cells.cellAreaMax = high / mean;
    cells.cellAreaStdDev = std::sqrt(squares / count);
}

// Cells must tile the sphere. Where the hull is all but degenerate (points
// within rounding of one plane through the centre, or of each other) Qhull
// still gives faces, but cells measured from them miss the sphere's area
// by far more than rounding (1.6e-7 of it for four points 3e-14 off a
// plane): such cells are not reported. The tolerance is far above the
// rounding of a sound tessellation (the tests' 32 672 points are within it).
std::optional<std::string> untrustedTiling(const CellMeasures& cells) {
    constexpr double kTilingTolerance = 1e-9;
    double total = 0;
    for (double area : cells.cellArea) total += area;
    const double miss = std::fabs(total / (4 * std::numbers::pi) - 1);
    if (miss <= kTilingTolerance) return std::nullopt;
    char share[32];
    std::snprintf(share, sizeof share, "%.2g", miss);
    return std::string("the cells measured from the hull miss the sphere's area by ") + share +
           " of it: the points lie too close to one plane or to each other for their cells";
}

void measureCovering(CellMeasures& cells, const UnitVectors& points) {
    const auto& d = cells.delaunay;
    double widest = 0;
    for (std::size_t f = 0; f < d.faces.size(); ++f)
        for (int k : d.faces[f]) widest = std::max(widest, norm(d.centres[f] - pointOf(points, k)));
    cells.coveringChord = widest;
    cells.coveringAngle = 2 * std::asin(std::min(1.0, widest / 2));
}

void measureDefects(CellMeasures& cells, int count) {
    cells.scarOf.assign(count, -1);
    for (int k = 0; k < count; ++k) cells.charge += 6 - cells.neighbourCount(k);
    for (DefectGroup& group : defectGroups(cells.delaunay)) {
        if (group.points.size() == 1) {
            const int neighbours = cells.neighbourCount(group.points.front());
            (neighbours == 5 ? cells.isolatedFives
                             : neighbours == 7 ? cells.isolatedSevens : cells.isolatedOthers)++;
            continue;
        }
        for (int v : group.points) cells.scarOf[v] = static_cast<int>(cells.scars.size());
        cells.scars.push_back(std::move(group));
    }
}

}  // namespace

int CellMeasures::pointsWithNeighbours(int count) const {
    int points = 0;
    for (std::size_t k = 0; k < delaunay.neighbours.size(); ++k)
        if (neighbourCount(static_cast<int>(k)) == count) ++points;
    return points;
}

int CellMeasures::pointsWithNeighboursFrom(int count) const {
    int points = 0;
    for (std::size_t k = 0; k < delaunay.neighbours.size(); ++k)
        if (neighbourCount(static_cast<int>(k)) >= count) ++points;
    return points;
}

int CellMeasures::facesWithMoreThanThreeCorners() const {
    return static_cast<int>(std::count_if(delaunay.faces.begin(), delaunay.faces.end(),
                                          [](const auto& face) { return face.size() > 3; }));
}

double Inspection::meshRatio() const {
    if (!cells || !(nearestChordMin > 0)) return 0;
    return cells->coveringChord / (nearestChordMin / 2);
}

Inspection inspect(const UnitVectors& points, const InspectOptions& options, InputLayout layout) {
    if (points.size() == 0) throw RunError("there are no points");
    if (points.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2))
        throw RunError("too many points: " + std::to_string(points.size()));
    Inspection result;
    result.pointCount = static_cast<int>(points.size());
    result.layout = layout;
    result.points = points;
    if (result.angles.empty()) result.angles = toAngles(points);
    measureSeparation(result, options);

    announce(options, "hull");
    DelaunayOutcome outcome = sphericalDelaunay(result.points);
    if (outcome.tessellation) {
        announce(options, "cells");
        CellMeasures cells;
        cells.delaunay = std::move(*outcome.tessellation);
        measureCellAreas(cells, result.points);
        if (const std::optional<std::string> why = untrustedTiling(cells)) {
            result.whyNoCells = *why;
        } else {
            measureCovering(cells, result.points);
            measureDefects(cells, result.pointCount);
            result.cells = std::move(cells);
        }
    } else {
        result.whyNoCells = outcome.whyNone;
    }
    if (options.quadratureDegree) measureQuadrature(result, options);
    if (options.pointGroup) {
        announce(options, "point group");
        result.pointGroup = findPointGroup(result.points, options.pointGroupTolerance);
        result.pointGroupTolerance = options.pointGroupTolerance;
    }
    if (options.energies) measureEnergies(result, options);
    return result;
}

namespace {

// The angles as given, not as recomputed from the vectors, so that the
// exact energies are those of the given numbers.
Inspection inspectGivenAngles(std::span<const double> angles, const InspectOptions& options) {
    InspectOptions withoutEnergies = options;
    withoutEnergies.energies = false;
    Inspection result = inspect(fromAngles(angles), withoutEnergies, InputLayout::Angles);
    result.angles.assign(angles.begin(), angles.end());
    if (options.energies) measureEnergies(result, options);
    return result;
}

std::vector<std::string> readingNotes(const PointFileContents& file, bool weightsUsed) {
    std::vector<std::string> notes;
    if (file.scaledVectors > 0) notes.push_back(scalingNote(file));
    if (!file.points.weights.empty() && !weightsUsed) notes.push_back("the weights are not used");
    if (!file.ignoredColumns.empty()) {
        std::string columns;
        for (const std::string& c : file.ignoredColumns) columns += (columns.empty() ? "" : ", ") + c;
        notes.push_back("columns not used: " + columns);
    }
    return notes;
}

}  // namespace

Inspection inspectAngles(std::span<const double> angles, const InspectOptions& options) {
    return inspectGivenAngles(angles, options);
}

Inspection inspectFile(const PointFileContents& file, const InspectOptions& options) {
    const PointSet& points = file.points;
    const bool angles = points.coordinates == Coordinates::Angles;
    Inspection result =
        options.antipodal
            ? inspectDirections(unitVectorsOf(points), options,
                                angles ? InputLayout::Angles : InputLayout::UnitVectors)
        : angles ? inspectGivenAngles(points.values, options)
                 : inspect(unitVectorsOf(points), options, InputLayout::UnitVectors);
    result.input = formatDescription(file.format);
    result.inputNotes = readingNotes(file, !options.quadratureWeights.empty());
    return result;
}

Inspection inspectDirections(const UnitVectors& directions, const InspectOptions& options,
                             InputLayout layout) {
    if (directions.size() == 0) throw RunError("there are no points");
    InspectOptions points = options;
    points.antipodal = false;
    // A weight per direction is one for each of its two points.
    if (!options.quadratureWeights.empty()) {
        points.quadratureWeights = options.quadratureWeights;
        points.quadratureWeights.insert(points.quadratureWeights.end(),
                                        options.quadratureWeights.begin(),
                                        options.quadratureWeights.end());
    }
    Inspection result = inspect(antipodalPoints(directions), points, layout);
    const int n = static_cast<int>(directions.size());
    result.directions = n;
    // The nearest point to +d_i among the 2N is +-d_j of the nearest axis
    // (-d_i is at distance 2, the farthest there is).
    auto angle = [](double chord) { return 2 * std::asin(std::min(chord / 2, 1.0)); };
    const auto first = result.nearestChord.begin();
    const auto [low, high] = std::minmax_element(first, first + n);
    result.nearestAxisAngleMin = angle(*low);
    result.nearestAxisAngleMax = angle(*high);
    return result;
}

}  // namespace vorlanix
