// Where the time of a spherical Delaunay tessellation goes: Qhull's hull
// alone (with the options given, default those of sphericalDelaunay) beside
// the whole sphericalDelaunay (the hull, the faces' corners ordered, the
// faces and neighbours ordered around each point) and delaunayEdges (the
// hull and its edges alone), spherical Fibonacci
// points, medians of REPEATS runs. With "edges", delaunayEdges alone, with
// a checksum of its edges, to tell whether two builds find the same ones.
//
//     delaunayBench N [REPEATS [QHULL_OPTIONS...]]
//     delaunayBench N REPEATS edges
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libqhull_r/libqhull_r.h>
}

#include "cartesian/delaunay.h"
#include "cartesian/fibonacciPoints.h"

using namespace vorlanix;

namespace {

// Times three ways to triangulate one set of points and cross-checks their edges. main makes the
// points once and hands them to each timing, so that the medians compare like with like. It first
// runs the whole tessellation and rebuilds an edge list from its neighbour lists, then times the
// edges alone and counts the edges found by only one of the two, and last times the bare hull once
// per option set. Results go to stdout, failures and the single hull runs to stderr.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Takes a copy, so the caller's run order survives the sort. v must hold at least one value; with
// an even count the upper middle is returned, e.g. the third smallest of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// options comes by value because Qhull takes a mutable char*. The string must begin with the word
// "qhull", which main puts in front.
double hullOnly(const UnitVectors& points, std::string options) {
    // Qhull reads one interleaved array x0 y0 z0 x1 ..., while UnitVectors keeps three separate
    // ones; the copying stays outside the timed span.
    std::vector<coordT> coordinates(3 * points.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
        coordinates[3 * k] = points.x[k];
        coordinates[3 * k + 1] = points.y[k];
        coordinates[3 * k + 2] = points.z[k];
    }
    std::FILE* sink = std::fopen("/dev/null", "w");
    qhT context;
    qhT* qh = &context;
    qh_zero(qh, sink);
    const auto start = std::chrono::steady_clock::now();
    // False tells Qhull that it does not own the coordinates, so the vector frees them and must
    // outlive the context.
    const int status = qh_new_qhull(qh, 3, static_cast<int>(points.size()), coordinates.data(), False,
                                    options.data(), sink, sink);
    const double took = seconds(start);
    int facets = 0;
    facetT* facet;
    // The macro walks the facet list through the local names qh and facet, so both must keep these
    // names, and the count must come before the hull is freed.
    FORALLfacets ++facets;
    // Freed in two steps: !qh_ALL releases the long memory only, and qh_memfreeshort then the
    // short blocks.
    qh_freeqhull(qh, !qh_ALL);
    int currentLong = 0, totalLong = 0;
    qh_memfreeshort(qh, &currentLong, &totalLong);
    std::fclose(sink);
    if (status != 0) std::fprintf(stderr, "qhull status %d\n", status);
    std::fprintf(stderr, "  %s: %d facets, %.3f s\n", options.c_str(), facets, took);
    return took;
}

// FNV-1a over the edges' indices, in their order.
std::uint64_t checksum(const std::vector<std::pair<int, int>>& edges) {
    std::uint64_t hash = 14695981039346656037ull;
    // Bytes are taken by shifts, lowest first, so the sum does not depend on the machine's byte
    // order: index 258 feeds 2, 1, 0, 0.
    for (const auto& [a, b] : edges)
        for (const int k : {a, b})
            for (int byte = 0; byte < 4; ++byte)
                hash = (hash ^ ((static_cast<std::uint32_t>(k) >> (8 * byte)) & 0xff)) * 1099511628211ull;
    return hash;
}

// delaunayEdges timed `repeats` times; the edges of the last run, empty
// where there were none.
std::vector<double> timedEdges(const UnitVectors& points, int repeats,
                               std::vector<std::pair<int, int>>& edges) {
    std::vector<double> took;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const auto found = delaunayEdges(points);
        // Taken before the result is checked or copied, so a run without edges still counts in the
        // median.
        took.push_back(seconds(start));
        if (!found) std::fprintf(stderr, "no edges\n");
        edges = found.value_or(std::vector<std::pair<int, int>>{});
    }
    return took;
}

int edgesAlone(const UnitVectors& points, int repeats) {
    std::vector<std::pair<int, int>> edges;
    const std::vector<double> took = timedEdges(points, repeats, edges);
    if (edges.empty()) return 1;
    std::printf("N %zu: delaunayEdges %.3f s (median of %d), edges %zu, checksum %016llx\n", points.size(),
                median(took), repeats, edges.size(), static_cast<unsigned long long>(checksum(edges)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: delaunayBench N [REPEATS [QHULL_OPTIONS...]]\n"
                             "       delaunayBench N REPEATS edges\n");
        return 2;
    }
    const std::size_t n = std::strtoull(argv[1], nullptr, 10);
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<std::string> optionSets;
    // Each further argument is an option set of its own, timed separately, not one part of a joint
    // set.
    for (int a = 3; a < argc; ++a) optionSets.push_back(std::string("qhull ") + argv[a]);
    if (optionSets.empty()) optionSets.push_back("qhull");
    const UnitVectors points = sphericalFibonacciPoints(n);
    if (argc == 4 && std::string(argv[3]) == "edges") return edgesAlone(points, repeats);
    std::vector<double> whole;
    std::vector<std::pair<int, int>> wholeEdges;
    for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const DelaunayOutcome outcome = sphericalDelaunay(points);
        whole.push_back(seconds(start));
        if (!outcome.tessellation) {
            std::fprintf(stderr, "no tessellation: %s\n", outcome.whyNone.c_str());
            // Keeps the edges of the last run that succeeded.
            continue;
        }
        wholeEdges.clear();
        for (std::size_t i = 0; i < outcome.tessellation->neighbours.size(); ++i)
            for (int j : outcome.tessellation->neighbours[i])
                if (static_cast<int>(i) < j) wholeEdges.emplace_back(static_cast<int>(i), j);
        std::sort(wholeEdges.begin(), wholeEdges.end());
    }
    std::vector<std::pair<int, int>> edges;
    const std::vector<double> edgesOnly = timedEdges(points, repeats, edges);
    std::vector<std::pair<int, int>> differing;
    // Needs both lists ascending with the smaller index first in each pair; edges is used just as
    // delaunayEdges returned it.
    std::set_symmetric_difference(edges.begin(), edges.end(), wholeEdges.begin(), wholeEdges.end(),
                                  std::back_inserter(differing));
    std::printf("edges %zu, of the whole tessellation %zu, in one and not the other %zu\n", edges.size(),
                wholeEdges.size(), differing.size());
    std::printf("N %zu: sphericalDelaunay %.3f s, delaunayEdges %.3f s", n, median(whole), median(edgesOnly));
    for (const std::string& options : optionSets) {
        std::vector<double> hull;
        for (int r = 0; r < repeats; ++r) hull.push_back(hullOnly(points, options));
        std::printf(", hull \"%s\" %.3f s", options.c_str(), median(hull));
    }
    std::printf(" (medians of %d)\n", repeats);
    return 0;
}
