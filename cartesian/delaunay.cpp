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
#include <utility>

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

}  // namespace

DelaunayOutcome sphericalDelaunay(const UnitVectors& points) {
    const int count = static_cast<int>(points.size());
    if (count < 4)
        return {std::nullopt, "a hull needs four points not on one plane, and there are only " +
                                  std::to_string(count)};
    std::vector<coordT> coordinates(3 * points.size());
    for (int k = 0; k < count; ++k) {
        coordinates[3 * k] = points.x[k];
        coordinates[3 * k + 1] = points.y[k];
        coordinates[3 * k + 2] = points.z[k];
    }

    MessageSink messages;
    if (messages.stream() == nullptr) return {std::nullopt, "the hull could not be set up"};
    HullRun run(messages.stream());
    qhT* qh = run.get();
    // No Qt: Qhull's default merging (C-0) joins the faces whose corners it
    // cannot tell from coplanar within its own bound on the rounding error
    // of its distance tests (a few 1e-16 for unit vectors); those corners are
    // cocircular as far as double precision can say, and so are one face.
    // Triangulating such a face would split it by an arbitrary diagonal and
    // give its corners neighbours their Voronoi cells do not have.
    char options[] = "qhull";
    const int status = qh_new_qhull(qh, 3, count, coordinates.data(), False, options,
                                    messages.stream(), messages.stream());
    if (status == qh_ERRsingular)
        return {std::nullopt, "all points lie on one plane, so their hull has no faces"};
    if (status != qh_ERRnone)
        return {std::nullopt, "the hull of the points could not be computed (Qhull error " +
                                  std::to_string(status) + "); points may be nearly coincident"};

    SphericalDelaunay result;
    std::vector<char> isCorner(count, 0);
    facetT* facet;
    FORALLfacets {
        if (facet->visible) continue;
        const Vec3 outward{facet->normal[0], facet->normal[1], facet->normal[2]};
        std::vector<int> corners = orderedCorners(qh, facet, points, outward);
        for (int k : corners) isCorner[k] = 1;
        result.centres.push_back(circumcentre(corners, points, outward));
        result.faces.push_back(std::move(corners));
    }
    for (int k = 0; k < count; ++k)
        if (!isCorner[k]) return {std::nullopt, hiddenPointReason(points, k)};
    if (!orderAroundPoints(result, count))
        return {std::nullopt, "the hull's faces do not close up around every point; points may "
                              "be nearly coincident"};
    return {std::move(result), ""};
}

}  // namespace vorlanix
