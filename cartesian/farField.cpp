#include "cartesian/farField.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "cartesian/farFieldKernel.h"
#include <chrono>
#include <cstdio>
#include <cstdlib>
static double nowS(){return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();}

namespace vorlanix {

namespace {

constexpr std::size_t kNone = SIZE_MAX;
constexpr int kMostDegree = 20;

// A source acting on a box or a leaf: the box's proxy charges at its nodes,
// or its points one by one.
struct Interaction {
    std::size_t box;
    bool throughNodes;
};

struct Box {
    std::size_t begin = 0, end = 0;                  // its points: order[begin, end)
    std::size_t first = kNone, second = kNone;       // children; none for a leaf
    std::size_t parent = kNone;
    std::array<double, 3> centre{}, halfWidth{};     // of the points' bounding box
    double radius = 0;                               // half its diagonal
    std::array<int, 3> nodes{1, 1, 1};               // Chebyshev nodes along each axis
    std::size_t grid = kNone;                        // its first node, for a box that has them
    std::vector<Interaction> farSources;             // acting on its local field
    std::vector<Interaction> pointSources;           // a leaf's: acting on its points
    std::size_t fieldOwner = kNone;                  // a leaf's nearest box with nodes, itself or above

    std::size_t size() const { return end - begin; }
    bool leaf() const { return first == kNone; }
    bool hasNodes() const { return grid != kNone; }
    std::size_t nodeCount() const {
        return static_cast<std::size_t>(nodes[0]) * static_cast<std::size_t>(nodes[1]) *
               static_cast<std::size_t>(nodes[2]);
    }
};

// Chebyshev points of the second kind on [-1, 1] for every degree up to the
// most, and their barycentric weights (Berrut & Trefethen 2004): (-1)^k,
// halved at both ends. Degree 0 is the one node 0.
struct ChebyshevTable {
    std::array<std::vector<double>, kMostDegree + 1> node, weight;
    ChebyshevTable() {
        node[0] = {0.0}, weight[0] = {1.0};
        for (int degree = 1; degree <= kMostDegree; ++degree)
            for (int k = 0; k <= degree; ++k) {
                node[degree].push_back(std::cos(k * std::numbers::pi / degree));
                const double sign = k % 2 == 0 ? 1.0 : -1.0;
                weight[degree].push_back(k == 0 || k == degree ? sign / 2 : sign);
            }
    }
};
const ChebyshevTable& chebyshev() {
    static const ChebyshevTable table;
    return table;
}

// The Lagrange basis of a box's nodes at a point, axis by axis.
struct Basis {
    std::array<std::array<double, kMostDegree + 1>, 3> value;
};

void lagrangeBasis(int count, double centre, double halfWidth, double t, double* basis) {
    if (count == 1) {
        basis[0] = 1;
        return;
    }
    const std::vector<double>& node = chebyshev().node[count - 1];
    const std::vector<double>& weight = chebyshev().weight[count - 1];
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        const double difference = t - (centre + halfWidth * node[k]);
        if (difference == 0) {
            // On a node: the basis is that node's alone.
            std::fill(basis, basis + count, 0.0);
            basis[k] = 1;
            return;
        }
        basis[k] = weight[k] / difference;
        sum += basis[k];
    }
    for (int k = 0; k < count; ++k) basis[k] /= sum;
}

Basis basisAt(const Box& box, double x, double y, double z) {
    Basis basis;
    const double at[3] = {x, y, z};
    for (int axis = 0; axis < 3; ++axis)
        lagrangeBasis(box.nodes[axis], box.centre[axis], box.halfWidth[axis], at[axis],
                      basis.value[axis].data());
    return basis;
}

// A charge q at the point of this basis, spread on the box's nodes.
void spread(const Box& box, const Basis& basis, double q, double* charges) {
    const int my = box.nodes[1], mz = box.nodes[2];
    for (int a = 0; a < box.nodes[0]; ++a)
        for (int b = 0; b < my; ++b) {
            const double ab = basis.value[0][a] * basis.value[1][b] * q;
            double* row = charges + (a * my + b) * mz;
            for (int c = 0; c < mz; ++c) row[c] += ab * basis.value[2][c];
        }
}

// A field known at the box's nodes, interpolated at the point of this basis.
double interpolate(const Box& box, const Basis& basis, const double* field) {
    const int my = box.nodes[1], mz = box.nodes[2];
    double sum = 0;
    for (int a = 0; a < box.nodes[0]; ++a)
        for (int b = 0; b < my; ++b) {
            const double ab = basis.value[0][a] * basis.value[1][b];
            const double* row = field + (a * my + b) * mz;
            double inner = 0;
            for (int c = 0; c < mz; ++c) inner += basis.value[2][c] * row[c];
            sum += ab * inner;
        }
    return sum;
}

// Passing charges up from a child's nodes to its parent's, and a local
// field down from a parent's nodes to its child's: the parent's Lagrange
// basis at the child's nodes, one axis at a time (a tensor product, so a
// pass costs a few times the nodes times the nodes along one side).
struct Transfer {
    // basis[axis][i * parent's count + a]: parent's a-th basis function
    // along the axis at the child's i-th node.
    std::array<std::vector<double>, 3> basis;
    std::array<int, 3> parent{}, child{};
};

Transfer transferOf(const Box& parent, const Box& child) {
    Transfer transfer;
    for (int axis = 0; axis < 3; ++axis) {
        const int p = parent.nodes[axis], c = child.nodes[axis];
        transfer.parent[axis] = p, transfer.child[axis] = c;
        transfer.basis[axis].resize(static_cast<std::size_t>(p * c));
        const std::vector<double>& node = chebyshev().node[c - 1];
        for (int i = 0; i < c; ++i)
            lagrangeBasis(p, parent.centre[axis], parent.halfWidth[axis],
                          child.centre[axis] + child.halfWidth[axis] * node[i],
                          transfer.basis[axis].data() + i * p);
    }
    return transfer;
}

// parent[a, b, g] += sum over (i, j, k) of child[i, j, k] X[i, a] Y[j, b] Z[k, g].
void passUp(const Transfer& t, const double* child, double* parent, std::vector<double>& work) {
    const auto [c0, c1, c2] = t.child;
    const auto [p0, p1, p2] = t.parent;
    const double *X = t.basis[0].data(), *Y = t.basis[1].data(), *Z = t.basis[2].data();
    work.assign(static_cast<std::size_t>(c0 * c1 * p2 + c0 * p1 * p2), 0.0);
    double* alongZ = work.data();                 // [i][j][g]
    double* alongY = work.data() + c0 * c1 * p2;  // [i][b][g]
    for (int ij = 0; ij < c0 * c1; ++ij)
        for (int k = 0; k < c2; ++k)
            for (int g = 0; g < p2; ++g) alongZ[ij * p2 + g] += child[ij * c2 + k] * Z[k * p2 + g];
    for (int i = 0; i < c0; ++i)
        for (int j = 0; j < c1; ++j)
            for (int b = 0; b < p1; ++b)
                for (int g = 0; g < p2; ++g)
                    alongY[(i * p1 + b) * p2 + g] += alongZ[(i * c1 + j) * p2 + g] * Y[j * p1 + b];
    for (int i = 0; i < c0; ++i)
        for (int a = 0; a < p0; ++a)
            for (int bg = 0; bg < p1 * p2; ++bg) parent[a * p1 * p2 + bg] += alongY[i * p1 * p2 + bg] * X[i * p0 + a];
}

// child[i, j, k] += sum over (a, b, g) of parent[a, b, g] X[i, a] Y[j, b] Z[k, g].
void passDown(const Transfer& t, const double* parent, double* child, std::vector<double>& work) {
    const auto [c0, c1, c2] = t.child;
    const auto [p0, p1, p2] = t.parent;
    const double *X = t.basis[0].data(), *Y = t.basis[1].data(), *Z = t.basis[2].data();
    work.assign(static_cast<std::size_t>(p0 * p1 * c2 + p0 * c1 * c2), 0.0);
    double* alongZ = work.data();                 // [a][b][k]
    double* alongY = work.data() + p0 * p1 * c2;  // [a][j][k]
    for (int ab = 0; ab < p0 * p1; ++ab)
        for (int k = 0; k < c2; ++k)
            for (int g = 0; g < p2; ++g) alongZ[ab * c2 + k] += parent[ab * p2 + g] * Z[k * p2 + g];
    for (int a = 0; a < p0; ++a)
        for (int j = 0; j < c1; ++j)
            for (int b = 0; b < p1; ++b)
                for (int k = 0; k < c2; ++k)
                    alongY[(a * c1 + j) * c2 + k] += alongZ[(a * p1 + b) * c2 + k] * Y[j * p1 + b];
    for (int i = 0; i < c0; ++i)
        for (int a = 0; a < p0; ++a)
            for (int jk = 0; jk < c1 * c2; ++jk) child[i * c1 * c2 + jk] += alongY[a * c1 * c2 + jk] * X[i * p0 + a];
}

double coordinate(const UnitVectors& u, std::size_t i, int axis) {
    return axis == 0 ? u.x[i] : axis == 1 ? u.y[i] : u.z[i];
}

// Positions, charges and local fields of all nodes, box after box.
struct Nodes {
    std::vector<double> x, y, z, charge, potential, fx, fy, fz;
    void resize(std::size_t count) {
        for (auto* v : {&x, &y, &z, &charge, &potential, &fx, &fy, &fz}) v->assign(count, 0.0);
    }
};

// Points in the tree's order.
struct OrderedPoints {
    std::vector<double> x, y, z;
};

class Tree {
public:
    Tree(const UnitVectors& u, const FarFieldSettings& settings, int threads);

    std::vector<std::size_t> order;
    std::vector<Box> boxes;
    std::vector<std::pair<std::size_t, std::size_t>> levels;  // boxes [first, second) of each depth
    std::vector<std::size_t> withNodes, leaves;
    std::size_t nodeCount = 0;

private:
    void bound(const UnitVectors& u, Box& box) const;
    void chooseNodes(Box& box, const FarFieldSettings& settings) const;
    void listInteractions(double theta);
    bool farApart(const Box& a, const Box& b, double theta2) const;
    void actOn(std::size_t target, std::size_t source);
    void forEachLeaf(std::size_t b, std::vector<std::size_t>& stack, auto&& visit);
    void pairUp(std::size_t a, std::size_t b, double theta2);
    void within(std::size_t a, double theta2);
};

void Tree::bound(const UnitVectors& u, Box& box) const {
    std::array<double, 3> low, high;
    low.fill(INFINITY), high.fill(-INFINITY);
    for (std::size_t k = box.begin; k < box.end; ++k)
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], coordinate(u, order[k], axis));
            high[axis] = std::max(high[axis], coordinate(u, order[k], axis));
        }
    double diagonal2 = 0;
    for (int axis = 0; axis < 3; ++axis) {
        box.centre[axis] = (low[axis] + high[axis]) / 2;
        box.halfWidth[axis] = (high[axis] - low[axis]) / 2;
        diagonal2 += box.halfWidth[axis] * box.halfWidth[axis];
    }
    box.radius = std::sqrt(diagonal2);
}

// The longest side gets the degree; a side r times as long needs fewer
// nodes for the same error, since Chebyshev interpolation of a kernel whose
// nearest singularity lies about 1/theta half-widths away converges like
// (theta / 2)^degree. A box of points on the sphere is a thin slab: its
// radial side gets a degree or two.
void Tree::chooseNodes(Box& box, const FarFieldSettings& settings) const {
    const double widest = std::max({box.halfWidth[0], box.halfWidth[1], box.halfWidth[2]});
    const double rate = std::log(settings.theta / 2);
    for (int axis = 0; axis < 3; ++axis) {
        const double ratio = widest > 0 ? box.halfWidth[axis] / widest : 0;
        if (ratio == 0) {
            box.nodes[axis] = 1;
            continue;
        }
        const double degree = std::ceil(settings.degree * rate / std::log(settings.theta / 2 * ratio));
        box.nodes[axis] = 1 + std::clamp(static_cast<int>(degree), 1, settings.degree);
    }
}

// Boxes split at the median of their longest side (ties by index) until
// they hold at most leafSize points: the tree depends on the points alone.
// A level's boxes are bounded and split in parallel, each in its own range
// of the order, and their children appended in box order.
Tree::Tree(const UnitVectors& u, const FarFieldSettings& settings, int threads) {
    const std::size_t n = u.size();
    order.resize(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    boxes.resize(1);
    boxes[0].end = n;
    std::vector<std::size_t> middles;
    for (std::size_t first = 0; first < boxes.size();) {
        const std::size_t last = boxes.size();
        levels.emplace_back(first, last);
        middles.assign(last - first, kNone);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (std::size_t b = first; b < last; ++b) {
            Box& box = boxes[b];
            bound(u, box);
            chooseNodes(box, settings);
            const double widest = std::max({box.halfWidth[0], box.halfWidth[1], box.halfWidth[2]});
            if (box.size() <= settings.leafSize || widest == 0) continue;
            const int longest = box.halfWidth[0] == widest ? 0 : box.halfWidth[1] == widest ? 1 : 2;
            const auto begin = order.begin() + static_cast<std::ptrdiff_t>(box.begin);
            const auto end = order.begin() + static_cast<std::ptrdiff_t>(box.end);
            const auto middle = begin + (end - begin) / 2;
            std::nth_element(begin, middle, end, [&](std::size_t i, std::size_t j) {
                const double a = coordinate(u, i, longest), c = coordinate(u, j, longest);
                return a < c || (a == c && i < j);
            });
            middles[b - first] = static_cast<std::size_t>(middle - order.begin());
        }
        for (std::size_t b = first; b < last; ++b) {
            const std::size_t middle = middles[b - first];
            if (middle == kNone) continue;
            Box left, right;
            left.begin = boxes[b].begin, left.end = middle, left.parent = b;
            right.begin = middle, right.end = boxes[b].end, right.parent = b;
            boxes[b].first = boxes.size();
            boxes[b].second = boxes.size() + 1;
            boxes.push_back(left);
            boxes.push_back(right);
        }
        first = last;
    }
    // Nodes where they cost less than the points they stand for, and only
    // below a box that has them, so that a local field always comes down.
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        Box& box = boxes[b];
        const bool parentHasNodes = box.parent == kNone || boxes[box.parent].hasNodes();
        if (parentHasNodes && box.size() > box.nodeCount()) {
            box.grid = nodeCount;
            nodeCount += box.nodeCount();
            withNodes.push_back(b);
        }
        if (box.leaf()) leaves.push_back(b);
        box.fieldOwner = box.hasNodes() ? b : box.parent == kNone ? kNone : boxes[box.parent].fieldOwner;
    }
    listInteractions(settings.theta);
}

bool Tree::farApart(const Box& a, const Box& b, double theta) const {
    const double dx = a.centre[0] - b.centre[0], dy = a.centre[1] - b.centre[1],
                 dz = a.centre[2] - b.centre[2];
    const double reach = std::max(a.radius, b.radius);
    return reach * reach < theta * theta * (dx * dx + dy * dy + dz * dz);
}

void Tree::forEachLeaf(std::size_t b, std::vector<std::size_t>& stack, auto&& visit) {
    stack.assign(1, b);
    while (!stack.empty()) {
        const std::size_t c = stack.back();
        stack.pop_back();
        if (boxes[c].leaf())
            visit(boxes[c]);
        else
            stack.push_back(boxes[c].second), stack.push_back(boxes[c].first);
    }
}

// Source acts on target, the two far apart: through the cheapest of the
// four ways (nodes to nodes, points to nodes, nodes to points, points to
// points) that the two boxes allow.
void Tree::actOn(std::size_t target, std::size_t source) {
    const Interaction interaction{source, boxes[source].hasNodes()};
    if (boxes[target].hasNodes()) {
        boxes[target].farSources.push_back(interaction);
        return;
    }
    std::vector<std::size_t> stack;
    forEachLeaf(target, stack, [&](Box& leaf) { leaf.pointSources.push_back(interaction); });
}

// The interactions of two disjoint boxes, both ways: far apart, through
// their nodes; otherwise the larger is opened, down to pairs of leaves met
// point by point.
void Tree::pairUp(std::size_t a, std::size_t b, double theta) {
    Box& first = boxes[a];
    Box& second = boxes[b];
    if (farApart(first, second, theta)) {
        actOn(a, b), actOn(b, a);
    } else if (first.leaf() && second.leaf()) {
        first.pointSources.push_back({b, false});
        second.pointSources.push_back({a, false});
    } else if (!first.leaf() && (second.leaf() || first.radius >= second.radius)) {
        const std::size_t left = first.first, right = first.second;
        pairUp(left, b, theta), pairUp(right, b, theta);
    } else {
        const std::size_t left = second.first, right = second.second;
        pairUp(a, left, theta), pairUp(a, right, theta);
    }
}

void Tree::within(std::size_t a, double theta) {
    if (boxes[a].leaf()) {
        boxes[a].pointSources.push_back({a, false});
        return;
    }
    const std::size_t left = boxes[a].first, right = boxes[a].second;
    within(left, theta), within(right, theta);
    pairUp(left, right, theta);
}

void Tree::listInteractions(double theta) { within(0, theta); }

void placeNodes(const Box& box, Nodes& nodes) {
    const auto& table = chebyshev();
    const int my = box.nodes[1], mz = box.nodes[2];
    for (int a = 0; a < box.nodes[0]; ++a)
        for (int b = 0; b < my; ++b)
            for (int c = 0; c < mz; ++c) {
                const std::size_t k = box.grid + static_cast<std::size_t>((a * my + b) * mz + c);
                nodes.x[k] = box.centre[0] + box.halfWidth[0] * table.node[box.nodes[0] - 1][a];
                nodes.y[k] = box.centre[1] + box.halfWidth[1] * table.node[my - 1][b];
                nodes.z[k] = box.centre[2] + box.halfWidth[2] * table.node[mz - 1][c];
            }
}

farFieldKernel::Sources sourcesOf(const Box& box, const Interaction& interaction,
                                  const Nodes& nodes, const OrderedPoints& points) {
    if (interaction.throughNodes)
        return {nodes.x.data(), nodes.y.data(), nodes.z.data(), nodes.charge.data(), box.grid,
                box.grid + box.nodeCount()};
    return {points.x.data(), points.y.data(), points.z.data(), nullptr, box.begin, box.end};
}

void add(farFieldKernel::Sums& into, const farFieldKernel::Sums& sums) {
    into.potential += sums.potential;
    into.fx += sums.fx, into.fy += sums.fy, into.fz += sums.fz;
}

}  // namespace

FarFieldEngine::FarFieldEngine(PairMetric metric, FarFieldSettings settings, int maxThreads,
                               VectorPath path)
    : metric_(metric), settings_(settings), maxThreads_(maxThreads), path_(resolvedVectorPath(path)) {
    if (settings_.degree < 1 || settings_.degree > kMostDegree ||
        !(settings_.theta > 0 && settings_.theta < 1) || settings_.leafSize < 1)
        throw std::invalid_argument("far field: degree 1 to 20, theta in (0, 1) and leaves of at least one point");
    if (!vectorPathAvailable(path_))
        throw std::invalid_argument("this processor lacks the far field's vector instructions");
}

double FarFieldEngine::energy(const UnitVectors& points) { return evaluate(points, nullptr); }

double FarFieldEngine::energyAndFullGradient(const UnitVectors& points, UnitVectors& gradient) {
    gradient = UnitVectors(points.size());
    return evaluate(points, &gradient);
}

double FarFieldEngine::energyAndGradient(const UnitVectors& points, UnitVectors& gradient) {
    const double energy = energyAndFullGradient(points, gradient);
    // Only the tangential part moves a point on the sphere.
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double radial = gradient.x[i] * points.x[i] + gradient.y[i] * points.y[i] +
                              gradient.z[i] * points.z[i];
        gradient.x[i] -= radial * points.x[i];
        gradient.y[i] -= radial * points.y[i];
        gradient.z[i] -= radial * points.z[i];
    }
    return energy;
}

std::size_t FarFieldEngine::bytesFor(std::size_t n, const FarFieldSettings& settings) {
    // The order, the ordered points, their potentials and fields, and the
    // potentials by index: 9 doubles a point. Boxes with nodes hold fewer
    // nodes than points, and a level's boxes hold each point once, so the
    // nodes of all levels are fewer than twice the points: 8 doubles a
    // node. The boxes and their lists: a few hundred bytes a leaf.
    const std::size_t leaves = 2 * (n / std::max<std::size_t>(settings.leafSize / 2, 1) + 1);
    return n * (9 + 16) * sizeof(double) + leaves * 1024;
}

double FarFieldEngine::evaluate(const UnitVectors& u, UnitVectors* gradient) {
    const std::size_t n = u.size();
    if (n < 2) return 0;
    const int threads = maxThreads_ > 0 ? maxThreads_ : omp_get_max_threads();
    double T[8]; T[0]=nowS();
    const Tree tree(u, settings_, threads);
    const std::vector<Box>& boxes = tree.boxes;

    T[1]=nowS();
    OrderedPoints points;
    points.x.resize(n), points.y.resize(n), points.z.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = tree.order[k];
        points.x[k] = u.x[i], points.y[k] = u.y[i], points.z[k] = u.z[i];
    }
    Nodes nodes;
    nodes.resize(tree.nodeCount);
    for (std::size_t b : tree.withNodes) placeNodes(boxes[b], nodes);

    T[2]=nowS();
    // --- Upward: each box's proxy charges, from its points or from its
    // children's charges, the deepest level first ------------------------
    for (auto level = tree.levels.rbegin(); level != tree.levels.rend(); ++level) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (std::size_t b = level->first; b < level->second; ++b) {
            const Box& box = boxes[b];
            if (!box.hasNodes()) continue;
            std::vector<double> work;
            double* charges = nodes.charge.data() + box.grid;
            const auto spreadPoints = [&](const Box& part) {
                for (std::size_t k = part.begin; k < part.end; ++k)
                    spread(box, basisAt(box, points.x[k], points.y[k], points.z[k]), 1.0, charges);
            };
            if (box.leaf()) {
                spreadPoints(box);
                continue;
            }
            for (std::size_t c : {box.first, box.second}) {
                const Box& child = boxes[c];
                if (!child.hasNodes()) {
                    spreadPoints(child);
                    continue;
                }
                passUp(transferOf(box, child), nodes.charge.data() + child.grid, charges, work);
            }
        }
    }

    T[3]=nowS();
    // --- Far sources onto each box's nodes --------------------------------
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t w = 0; w < tree.withNodes.size(); ++w) {
        const Box& box = boxes[tree.withNodes[w]];
        for (std::size_t k = box.grid; k < box.grid + box.nodeCount(); ++k) {
            farFieldKernel::Sums sums;
            for (const Interaction& interaction : box.farSources)
                add(sums, farFieldKernel::sumsAt(path_, metric_, nodes.x[k], nodes.y[k], nodes.z[k],
                                                 sourcesOf(boxes[interaction.box], interaction, nodes, points)));
            nodes.potential[k] = sums.potential;
            nodes.fx[k] = sums.fx, nodes.fy[k] = sums.fy, nodes.fz[k] = sums.fz;
        }
    }

    T[4]=nowS();
    // --- Downward: each box's local field passed to its children's nodes,
    // the top level first ------------------------------------------------
    for (std::size_t level = 1; level < tree.levels.size(); ++level) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
        for (std::size_t b = tree.levels[level].first; b < tree.levels[level].second; ++b) {
            const Box& box = boxes[b];
            if (!box.hasNodes()) continue;
            const Box& parent = boxes[box.parent];
            const Transfer transfer = transferOf(parent, box);
            std::vector<double> work;
            for (std::vector<double>* field : {&nodes.potential, &nodes.fx, &nodes.fy, &nodes.fz})
                passDown(transfer, field->data() + parent.grid, field->data() + box.grid, work);
        }
    }

    T[5]=nowS();
    // --- Each leaf's points: the local field of the box above, and the
    // sources met point by point ------------------------------------------
    std::vector<double> potential(n);
    OrderedPoints field;
    field.x.resize(n), field.y.resize(n), field.z.resize(n);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t l = 0; l < tree.leaves.size(); ++l) {
        const std::size_t leafIndex = tree.leaves[l];
        const Box& leaf = boxes[leafIndex];
        for (std::size_t k = leaf.begin; k < leaf.end; ++k) {
            const double x = points.x[k], y = points.y[k], z = points.z[k];
            farFieldKernel::Sums sums;
            if (leaf.fieldOwner != kNone) {
                const Box& owner = boxes[leaf.fieldOwner];
                const Basis basis = basisAt(owner, x, y, z);
                sums.potential = interpolate(owner, basis, nodes.potential.data() + owner.grid);
                sums.fx = interpolate(owner, basis, nodes.fx.data() + owner.grid);
                sums.fy = interpolate(owner, basis, nodes.fy.data() + owner.grid);
                sums.fz = interpolate(owner, basis, nodes.fz.data() + owner.grid);
            }
            for (const Interaction& interaction : leaf.pointSources) {
                farFieldKernel::Sources sources =
                    sourcesOf(boxes[interaction.box], interaction, nodes, points);
                if (interaction.box != leafIndex) {
                    add(sums, farFieldKernel::sumsAt(path_, metric_, x, y, z, sources));
                    continue;
                }
                // The leaf's own points, all but this one.
                const std::size_t end = sources.end;
                sources.end = k;
                add(sums, farFieldKernel::sumsAt(path_, metric_, x, y, z, sources));
                sources.begin = k + 1, sources.end = end;
                add(sums, farFieldKernel::sumsAt(path_, metric_, x, y, z, sources));
            }
            potential[k] = sums.potential;
            field.x[k] = sums.fx, field.y[k] = sums.fy, field.z[k] = sums.fz;
        }
    }

    T[6]=nowS();
    // Each pair counted from both ends; the energy added in index order.
    std::vector<double> byIndex(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t i = tree.order[k];
        byIndex[i] = potential[k];
        if (gradient) gradient->x[i] = field.x[k], gradient->y[i] = field.y[k], gradient->z[i] = field.z[k];
    }
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) energy += byIndex[i];
    T[7]=nowS(); if(std::getenv("FFPH")){ for(int q=1;q<8;++q) if(q!=2) std::fprintf(stderr,"%.3f ",T[q]-T[q-1]); std::size_t m2l=0,near=0; for(auto&b:boxes){for(auto&it:b.farSources) m2l+= b.nodeCount()*(it.throughNodes?boxes[it.box].nodeCount():boxes[it.box].size()); for(auto&it:b.pointSources) near+=b.size()*(it.throughNodes?boxes[it.box].nodeCount():boxes[it.box].size());} std::fprintf(stderr,"| boxes %zu withNodes %zu nodes %zu m2l evals/pt %.0f near evals/pt %.0f\n",boxes.size(),tree.withNodes.size(),tree.nodeCount,(double)m2l/n,(double)near/n);}
    return energy / 2;
}

}  // namespace vorlanix
