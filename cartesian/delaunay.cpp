// The spherical Delaunay tessellation as the convex hull of the unit
// vectors: the plane of a hull face cuts the sphere in a circle through the
// face's corners with every other point on the far side of it, which is the
// empty-circle property.
#include "cartesian/delaunay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <utility>

#include "threads/threadRule.h"

extern "C" {
#include <libqhull_r/libqhull_r.h>
}

namespace vorlanix {

namespace {

// Qhull reports through a FILE: collect what it says in memory, so that
// none of it reaches the terminal.
class MessageSink {
public:
    MessageSink() : stream_(open_memstream(&buffer_, &size_)) {}
    ~MessageSink() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(buffer_);
    }
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;
    std::FILE* stream() const { return stream_; }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// One Qhull run; its memory is released however the run ended.
class HullRun {
public:
    explicit HullRun(std::FILE* messages) { qh_zero(&qh_, messages); }
    ~HullRun() {
        qh_freeqhull(&qh_, !qh_ALL);
        int currentLong = 0, totalLong = 0;
        qh_memfreeshort(&qh_, &currentLong, &totalLong);
    }
    HullRun(const HullRun&) = delete;
    HullRun& operator=(const HullRun&) = delete;
    qhT* get() { return &qh_; }

private:
    qhT qh_;
};

std::string pointPair(int a, int b) {
    return "points " + std::to_string(std::min(a, b)) + " and " + std::to_string(std::max(a, b));
}

// Why point k is no corner of the hull: rounding has put it on or below a
// face, which happens only when another point is within about 1e-7 of it.
std::string hiddenPointReason(const UnitVectors& points, int k) {
    int nearest = -1;
    double best = 0;
    for (int j = 0; j < static_cast<int>(points.size()); ++j) {
        if (j == k) continue;
        const double d2 = squaredChord(points, k, j);
        if (nearest < 0 || d2 < best) nearest = j, best = d2;
    }
    if (best == 0) return pointPair(k, nearest) + " coincide";
    char chord[32];
    std::snprintf(chord, sizeof chord, "%.3g", std::sqrt(best));
    return pointPair(k, nearest) + " are " + chord +
           " apart, too close for the hull to tell them apart in double precision";
}

// The corners of a Qhull facet, counter-clockwise seen from outside (along
// the outward normal).
std::vector<int> orderedCorners(qhT* qh, facetT* facet, const UnitVectors& points,
                                const Vec3& outward) {
    std::vector<int> corners;
    vertexT* vertex;
    vertexT** vertexp;
    FOREACHvertex_(facet->vertices) corners.push_back(qh_pointid(qh, vertex->point));
    if (corners.size() == 3) {
        const Vec3 a = pointOf(points, corners[0]), b = pointOf(points, corners[1]),
                   c = pointOf(points, corners[2]);
        if (dot(cross(b - a, c - a), outward) < 0) std::swap(corners[1], corners[2]);
        return corners;
    }
    // A merged face: its corners lie on one circle, so they follow each
    // other in the order of their angle about its middle.
    Vec3 middle;
    for (int k : corners) middle = middle + pointOf(points, k);
    middle = (1.0 / corners.size()) * middle;
    const Vec3 first = pointOf(points, corners[0]) - middle;
    const Vec3 e1 = normalised(first - dot(first, outward) * outward);
    const Vec3 e2 = cross(outward, e1);
    std::vector<std::pair<double, int>> byAngle;
    for (int k : corners) {
        const Vec3 p = pointOf(points, k) - middle;
        byAngle.push_back({std::atan2(dot(p, e2), dot(p, e1)), k});
    }
    std::sort(byAngle.begin(), byAngle.end());
    for (std::size_t i = 0; i < corners.size(); ++i) corners[i] = byAngle[i].second;
    return corners;
}

// The centre of a face's circumcircle on the sphere. For a triangle the
// normal of its plane from the differences of its corners, which keeps its
// accuracy for small triangles; for a merged face, or a sliver whose own
// plane is lost to rounding, Qhull's normal of the merged plane.
Vec3 circumcentre(const std::vector<int>& corners, const UnitVectors& points, const Vec3& outward) {
    if (corners.size() == 3) {
        const Vec3 a = pointOf(points, corners[0]);
        const Vec3 normal =
            cross(pointOf(points, corners[1]) - a, pointOf(points, corners[2]) - a);
        const double length = norm(normal);
        if (length > 1e-14) return (1 / length) * normal;
    }
    return normalised(outward);
}

// Orders the faces around each point: around point v each face (..., v, a,
// ..., b) counter-clockwise leads to the face in which v is followed by b,
// the one across the edge from b to v. Returns false if the faces do not
// close up around every point, as they do on a closed surface.
bool orderAroundPoints(SphericalDelaunay& result, int pointCount) {
    std::vector<std::map<int, int>> fanAt(pointCount);  // v -> (next corner a -> face)
    for (int f = 0; f < static_cast<int>(result.faces.size()); ++f) {
        const auto& face = result.faces[f];
        for (std::size_t c = 0; c < face.size(); ++c)
            if (!fanAt[face[c]].emplace(face[(c + 1) % face.size()], f).second) return false;
    }
    result.facesAround.assign(pointCount, {});
    result.neighbours.assign(pointCount, {});
    for (int v = 0; v < pointCount; ++v) {
        const auto& fan = fanAt[v];
        if (fan.empty()) return false;
        auto& around = result.facesAround[v];
        auto& neighbours = result.neighbours[v];
        int f = fan.begin()->second;
        for (std::size_t step = 0; step < fan.size(); ++step) {
            const auto& face = result.faces[f];
            std::size_t c = 0;
            while (face[c] != v) ++c;
            const int before = face[(c + face.size() - 1) % face.size()];
            around.push_back(f);
            neighbours.push_back(before);
            const auto next = fan.find(before);
            if (next == fan.end()) return false;
            f = next->second;
        }
        if (f != around.front()) return false;
    }
    return true;
}

// The hull of the points, run; the reason why there is none otherwise.
std::string runHull(qhT* qh, std::FILE* messages, const UnitVectors& points) {
    const int count = static_cast<int>(points.size());
    if (count < 4)
        return "a hull needs four points not on one plane, and there are only " + std::to_string(count);
    std::vector<coordT> coordinates(3 * points.size());
    for (int k = 0; k < count; ++k) {
        coordinates[3 * k] = points.x[k];
        coordinates[3 * k + 1] = points.y[k];
        coordinates[3 * k + 2] = points.z[k];
    }
    // No Qt: Qhull's default merging (C-0) joins the faces whose corners it
    // cannot tell from coplanar within its own bound on the rounding error
    // of its distance tests (a few 1e-16 for unit vectors); those corners are
    // cocircular as far as double precision can say, and so are one face.
    // Triangulating such a face would split it by an arbitrary diagonal and
    // give its corners neighbours their Voronoi cells do not have.
    char options[] = "qhull";
    // No output file: the summary Qhull would print there is of no use.
    const int status = qh_new_qhull(qh, 3, count, coordinates.data(), False, options, nullptr, messages);
    if (status == qh_ERRsingular) return "all points lie on one plane, so their hull has no faces";
    if (status != qh_ERRnone)
        return "the hull of the points could not be computed (Qhull error " + std::to_string(status) +
               "); points may be nearly coincident";
    return "";
}

// Each hull face's corners in order, given to visit(corners, outward); the
// reason why a point is no corner, or empty.
template <typename Visit>
std::string visitFaces(qhT* qh, const UnitVectors& points, Visit&& visit) {
    const int count = static_cast<int>(points.size());
    std::vector<char> isCorner(count, 0);
    facetT* facet;
    FORALLfacets {
        if (facet->visible) continue;
        const Vec3 outward{facet->normal[0], facet->normal[1], facet->normal[2]};
        std::vector<int> corners = orderedCorners(qh, facet, points, outward);
        for (int k : corners) isCorner[k] = 1;
        visit(std::move(corners), outward);
    }
    for (int k = 0; k < count; ++k)
        if (!isCorner[k]) return hiddenPointReason(points, k);
    return "";
}

}  // namespace

DelaunayOutcome sphericalDelaunay(const UnitVectors& points) {
    MessageSink messages;
    if (messages.stream() == nullptr) return {std::nullopt, "the hull could not be set up"};
    HullRun run(messages.stream());
    qhT* qh = run.get();
    if (std::string why = runHull(qh, messages.stream(), points); !why.empty()) return {std::nullopt, why};

    SphericalDelaunay result;
    const std::string hidden = visitFaces(qh, points, [&](std::vector<int> corners, const Vec3& outward) {
        result.centres.push_back(circumcentre(corners, points, outward));
        result.faces.push_back(std::move(corners));
    });
    if (!hidden.empty()) return {std::nullopt, hidden};
    if (!orderAroundPoints(result, static_cast<int>(points.size())))
        return {std::nullopt, "the hull's faces do not close up around every point; points may "
                              "be nearly coincident"};
    return {std::move(result), ""};
}

namespace {

using Edges = std::vector<std::pair<int, int>>;

// The edges of the hull of these points, each as (lower index, higher
// index) of `index` (the points' own indices in the whole set), kept where
// keep(a, b); every face's edges, both ways round, so that the caller sorts
// and makes them unique. False where Qhull failed.
template <typename Keep>
bool appendHullEdges(const UnitVectors& points, const std::vector<int>& index, Keep&& keep, Edges& edges) {
    MessageSink messages;
    if (messages.stream() == nullptr) return false;
    HullRun run(messages.stream());
    qhT* qh = run.get();
    if (!runHull(qh, messages.stream(), points).empty()) return false;
    // A point hidden from the hull has no edges, which a neighbour graph
    // takes as it is.
    visitFaces(qh, points, [&](const std::vector<int>& corners, const Vec3&) {
        for (std::size_t c = 0; c < corners.size(); ++c) {
            const int a = index[corners[c]], b = index[corners[(c + 1) % corners.size()]];
            if (keep(a, b)) edges.emplace_back(std::min(a, b), std::max(a, b));
        }
    });
    return true;
}

// Above this many points the edges are found region by region, in
// parallel: Qhull is single threaded, 13 s for 10^6 points.
constexpr std::size_t kRegionalFrom = 20000;
// Points a region owns, about: the cube's six faces cut into g x g cells.
constexpr double kPointsPerRegion = 10000;
// Each region's hull holds the points within this many mean neighbour
// chords of its own, so that the empty circle of every edge at an owned
// point lies within it: such circles are under two chords across in a
// nearly crystalline set, and a few in uniformly random points.
constexpr double kHaloChords = 6;

// The region of a unit vector: the face of the cube its largest coordinate
// points at, then the cell of a g x g grid over that face.
int regionOf(double x, double y, double z, int g) {
    const double ax = std::abs(x), ay = std::abs(y), az = std::abs(z);
    int face;
    double u, v, m;
    if (ax >= ay && ax >= az) face = x > 0 ? 0 : 1, u = y, v = z, m = ax;
    else if (ay >= az) face = y > 0 ? 2 : 3, u = z, v = x, m = ay;
    else face = z > 0 ? 4 : 5, u = x, v = y, m = az;
    const auto cell = [&](double t) { return std::clamp(static_cast<int>((t / m + 1) / 2 * g), 0, g - 1); };
    return (face * g + cell(u)) * g + cell(v);
}

Edges regionalEdges(const UnitVectors& points, double pointsPerRegion) {
    const std::size_t count = points.size();
    const int g = std::max(1, static_cast<int>(std::lround(std::sqrt(count / (6 * pointsPerRegion)))));
    const int regions = 6 * g * g;
    std::vector<int> owner(count);
    std::vector<Vec3> centre(regions);
    for (std::size_t k = 0; k < count; ++k) {
        owner[k] = regionOf(points.x[k], points.y[k], points.z[k], g);
        centre[owner[k]] = centre[owner[k]] + pointOf(points, k);
    }
    for (Vec3& c : centre)
        if (norm(c) > 0) c = normalised(c);
    // Each region's angular radius about its centre, and its hull's reach
    // beyond it.
    std::vector<double> radius(regions, 0);
    for (std::size_t k = 0; k < count; ++k)
        radius[owner[k]] = std::max(radius[owner[k]], angleBetween(centre[owner[k]], pointOf(points, k)));
    const double chord = std::sqrt(8 * std::numbers::pi / (std::sqrt(3.0) * static_cast<double>(count)));
    const double halo = kHaloChords * chord;

    // The points by region, each region's in increasing order.
    std::vector<std::size_t> firstOf(regions + 1, 0);
    for (std::size_t k = 0; k < count; ++k) ++firstOf[owner[k] + 1];
    for (int r = 0; r < regions; ++r) firstOf[r + 1] += firstOf[r];
    std::vector<int> byRegion(count);
    {
        std::vector<std::size_t> next(firstOf.begin(), firstOf.end() - 1);
        for (std::size_t k = 0; k < count; ++k) byRegion[next[owner[k]]++] = static_cast<int>(k);
    }

    std::vector<Edges> found(regions);
    std::vector<char> failed(regions, 0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads::threadsForSeconds(1.3e-5 * count))
    for (int r = 0; r < regions; ++r) {
        if (firstOf[r] == firstOf[r + 1]) continue;
        const double reach = std::cos(std::min(std::numbers::pi, radius[r] + halo));
        // A point within r's reach lies within its own region's radius of
        // that region's centre, so the centre lies within the reach plus
        // that radius (the triangle inequality): only such regions are
        // read, with a margin for the angles' rounding.
        std::vector<int> index;
        for (int near = 0; near < regions; ++near) {
            if (firstOf[near] == firstOf[near + 1] ||
                angleBetween(centre[r], centre[near]) > radius[r] + halo + radius[near] + 1e-9)
                continue;
            for (std::size_t m = firstOf[near]; m < firstOf[near + 1]; ++m)
                if (dot(centre[r], pointOf(points, byRegion[m])) >= reach) index.push_back(byRegion[m]);
        }
        // In the points' order, as the whole set gives them: the hull's
        // merged faces may depend on it.
        std::sort(index.begin(), index.end());
        UnitVectors subset(index.size());
        for (std::size_t i = 0; i < index.size(); ++i)
            subset.x[i] = points.x[index[i]], subset.y[i] = points.y[index[i]], subset.z[i] = points.z[index[i]];
        const auto owned = [&](int a, int b) { return owner[a] == r || owner[b] == r; };
        if (!appendHullEdges(subset, index, owned, found[r])) failed[r] = 1;
    }
    Edges edges;
    for (int r = 0; r < regions; ++r) {
        if (failed[r]) return {};
        edges.insert(edges.end(), found[r].begin(), found[r].end());
    }
    return edges;
}

std::optional<Edges> sortedOnce(Edges edges) {
    if (edges.empty()) return std::nullopt;
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    return edges;
}

}  // namespace

std::optional<std::vector<std::pair<int, int>>> delaunayEdges(const UnitVectors& points) {
    if (points.size() >= kRegionalFrom) return sortedOnce(regionalEdges(points, kPointsPerRegion));
    Edges edges;
    std::vector<int> index(points.size());
    for (std::size_t k = 0; k < index.size(); ++k) index[k] = static_cast<int>(k);
    if (!appendHullEdges(points, index, [](int, int) { return true; }, edges)) return std::nullopt;
    return sortedOnce(std::move(edges));
}

std::optional<std::vector<std::pair<int, int>>> delaunayEdgesByRegions(const UnitVectors& points,
                                                                       double pointsPerRegion) {
    return sortedOnce(regionalEdges(points, pointsPerRegion));
}

}  // namespace vorlanix
