// The spherical Delaunay triangulation as the convex hull of the unit
// vectors: every face of the hull is a Delaunay triangle, because the plane
// of a face cuts the sphere in the triangle's circumcircle and all other
// points lie on the far side of it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <utility>

#include "inspect/inspection.h"
#include "optim/RunError.h"

extern "C" {
#include <libqhull_r/libqhull_r.h>
}

namespace {
std::string quoted(const std::string& text) { return "'" + text + "'"; }

Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

// Qhull reports through a FILE: collect what it says in memory, so that
// none of it reaches the terminal, and so that a failure can be explained.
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

// The index of the point nearest to point k (by the unit vectors).
int nearestTo(const std::vector<Vec3>& points, int k) {
    int best = -1;
    double bestDistance = 0;
    for (int j = 0; j < static_cast<int>(points.size()); ++j) {
        if (j == k) continue;
        const double d = norm(minus(points[j], points[k]));
        if (best < 0 || d < bestDistance) {
            best = j;
            bestDistance = d;
        }
    }
    return best;
}

// Orders the triangles around each point: around point v every
// counter-clockwise triangle (v, a, b) leads to the one that starts with b.
void orderAroundPoints(SphereTriangulation& result, int pointCount, const std::string& source) {
    std::vector<std::map<int, int>> fanAt(pointCount);  // v -> (a -> triangle)
    for (int t = 0; t < static_cast<int>(result.triangles.size()); ++t) {
        const auto& tri = result.triangles[t];
        for (int c = 0; c < 3; ++c) {
            const int v = tri[c], a = tri[(c + 1) % 3];
            if (!fanAt[v].emplace(a, t).second)
                throw RunError(quoted(source) + ": the hull is not a closed surface at point " +
                               std::to_string(v + 1));
        }
    }
    result.trianglesAround.assign(pointCount, {});
    result.neighbours.assign(pointCount, {});
    for (int v = 0; v < pointCount; ++v) {
        auto& fan = fanAt[v];
        auto& around = result.trianglesAround[v];
        auto& neighbours = result.neighbours[v];
        int t = fan.begin()->second;
        for (std::size_t step = 0; step < fan.size(); ++step) {
            const auto& tri = result.triangles[t];
            int c = 0;
            while (tri[c] != v) ++c;
            const int b = tri[(c + 2) % 3];
            around.push_back(t);
            neighbours.push_back(b);
            const auto next = fan.find(b);
            if (next == fan.end()) break;
            t = next->second;
        }
        if (around.size() != fan.size() || t != around.front())
            throw RunError(quoted(source) + ": the hull is not a closed surface at point " +
                           std::to_string(v + 1));
    }
}
}  // namespace

SphereTriangulation triangulateSphere(const std::vector<Vec3>& points, const std::string& source) {
    const int count = static_cast<int>(points.size());
    if (count < 4)
        throw RunError(quoted(source) + " holds " + std::to_string(count) +
                       " points: a triangulation of the sphere needs at least 4");
    std::vector<coordT> coordinates(3 * points.size());
    for (int k = 0; k < count; ++k) {
        coordinates[3 * k] = points[k].x;
        coordinates[3 * k + 1] = points[k].y;
        coordinates[3 * k + 2] = points[k].z;
    }

    MessageSink messages;
    if (messages.stream() == nullptr)
        throw RunError(quoted(source) + ": cannot set up the hull computation");
    HullRun run(messages.stream());
    qhT* qh = run.get();
    // Qt: the faces of a merged facet (four or more points on one circle)
    // come out as triangles, so that every face is a triangle.
    char options[] = "qhull Qt";
    const int status = qh_new_qhull(qh, 3, count, coordinates.data(), False, options,
                                    messages.stream(), messages.stream());
    if (status == qh_ERRsingular)
        throw RunError(quoted(source) + ": all points lie on one plane, so they span no solid "
                                        "to triangulate");
    if (status != qh_ERRnone)
        throw RunError(quoted(source) + ": the hull of the points could not be computed (Qhull "
                                        "error " +
                       std::to_string(status) + "); points may be nearly coincident");

    SphereTriangulation result;
    std::vector<char> isVertex(count, 0);
    facetT* facet;
    FORALLfacets {
        if (facet->visible) continue;
        std::array<int, 3> tri{};
        int corners = 0;
        vertexT* vertex;
        vertexT** vertexp;
        FOREACHvertex_(facet->vertices) {
            if (corners < 3) tri[corners] = qh_pointid(qh, vertex->point);
            ++corners;
        }
        if (corners != 3)
            throw RunError(quoted(source) + ": the hull has a face that is not a triangle");
        const Vec3 &a = points[tri[0]], &b = points[tri[1]], &c = points[tri[2]];
        Vec3 centre = cross(minus(b, a), minus(c, a));
        const Vec3 outward{facet->normal[0], facet->normal[1], facet->normal[2]};
        if (dot(centre, outward) < 0) {
            std::swap(tri[1], tri[2]);
            centre = {-centre.x, -centre.y, -centre.z};
        }
        // A sliver of a merged facet has no usable plane of its own; its
        // circle is the facet's.
        double length = norm(centre);
        if (!(length > 1e-14)) {
            centre = outward;
            length = norm(centre);
        }
        centre = {centre.x / length, centre.y / length, centre.z / length};
        for (int k : tri) isVertex[k] = 1;
        result.triangles.push_back(tri);
        result.circumcentres.push_back(centre);
    }
    // A point lying inside the hull is one Qhull could not tell apart from
    // a neighbour: rounding has put it on or below a face.
    for (int k = 0; k < count; ++k)
        if (!isVertex[k]) {
            const int other = nearestTo(points, k);
            // Apart only by the rounding of their angles (a longitude and the
            // same one plus a turn, say): the same point.
            const bool same = norm(minus(points[k], points[other])) < 1e-15;
            throw RunError(quoted(source) + ": points " + std::to_string(std::min(k, other) + 1) +
                           " and " + std::to_string(std::max(k, other) + 1) +
                           (same ? " (counted from 1) coincide"
                                 : " (counted from 1) are too close together to triangulate"));
        }
    orderAroundPoints(result, count, source);
    return result;
}
