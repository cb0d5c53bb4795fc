#include "cartesian/farField.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <queue>
#include <span>
#include <stdexcept>
#include <utility>

#include "cartesian/farFieldKernel.h"
#include "threads/taskGraph.h"
#include "threads/team.h"
#include "threads/threadRule.h"

namespace vorlanix {

namespace {

constexpr std::size_t kNone = SIZE_MAX;
constexpr int kMostDegree = 20;
// A chart reaches points up to about 60 degrees from its middle direction
// (u.c >= 1/2): its coordinates stay within a factor of four of the arc's.
constexpr double kChartReach = 0.5;
// A kept tree serves while every point stays within its box's sphere grown
// by kDrift of its radius (and its chart's extent grown as much); its lists
// are made for an opening ratio kListRatio times theta, so that the ratio of
// every far pair stays below theta while they do. Each new tree moves the
// energy by about the far field's error, which a line search near a minimum
// takes for a rise; 10% makes them rare.
constexpr double kDrift = 0.1;
constexpr double kListRatio = 1 / (1 + kDrift);
// One evaluation's time a point on one thread at the default accuracy (C,
// N = 10^5, a loaded machine): what the thread rule weighs.
constexpr double kSecondsPerPoint = 7e-6;

// Runs visit(i) for i = 0 ... count-1 on the program's team (threads/team.h),
// the items handed out one at a time: what each item computes belongs to
// it, so the bits do not depend on which thread takes it.
template <class Visit>
void forEachItem(int threads, std::size_t count, Visit&& visit) {
    if (threads <= 1 || count <= 1) {
        for (std::size_t i = 0; i < count; ++i) visit(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    threads::runOnThreads(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), count)),
                          [&](int) {
                              for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;)
                                  visit(i);
                          });
}

// Two boxes whose points meet pair by pair, each pair once for both ends
// (a == b: a leaf's own pairs): near leaves, and far boxes too small for
// nodes.
struct Meeting {
    std::size_t a, b;
};

// Two boxes far apart that meet through a's nodes: b's nodes where it has
// them, and its points otherwise; each pair's term once for both ends.
struct FarMeeting {
    std::size_t a, b;
};

// A meeting of the first levels' boxes, as the traversal listed it:
// tree.farMeetings[index] where far, tree.meetings[index] otherwise.
struct MeetingOf {
    std::size_t index;
    bool far;
};

// The first levels' meetings whose parties' sums lie in the same pieces,
// each piece named by its box: a subtree of the first level of kSubtrees
// boxes (every sum under it), or a box above them (its nodes' sums, and a
// leaf's points'). One piece of work that meets them each once for both
// ends, in the traversal's order, after the group before it on each of its
// pieces.
struct Group {
    std::vector<MeetingOf> meetings;
    std::vector<std::size_t> pieces;  // ascending
    std::size_t work = 0;             // kernel evaluations
};

// A box's chart: its points seen from the centre of the sphere on the plane
// tangent at the box's middle direction c (gnomonic coordinates s = u.e1 /
// u.c, t = u.e2 / u.c), where its Chebyshev nodes form a grid. The nodes,
// mapped back, lie on the sphere among the box's points: points on a surface
// need (degree + 1)^2 nodes, not the (degree + 1)^3 of a grid in space.
struct Chart {
    std::array<double, 3> c{}, e1{}, e2{};
    std::array<double, 2> middle{}, halfWidth{};
    std::array<int, 2> nodes{1, 1};
};

struct Box {
    std::size_t begin = 0, end = 0;               // its points: order[begin, end)
    std::size_t first = kNone, second = kNone;    // children; none for a leaf
    std::size_t parent = kNone;
    std::array<double, 3> centre{}, halfWidth{};  // of the points' bounding box
    double radius = 0;                            // half its diagonal
    bool charted = false;                         // every point within its chart's reach
    Chart chart;
    std::size_t grid = kNone;                     // its first node, for a box that has them
    std::size_t fieldFrom = kNone;                // a box with nodes: the nearest above with them
    std::size_t fieldOwner = kNone;               // a leaf: the nearest with nodes, itself or above
    // Its meetings, tree.meetings[meetingBegin, meetingEnd) and
    // tree.farMeetings[farBegin, farEnd): those of two boxes under it on
    // either side of its split (a leaf: its own pairs), so that the boxes of
    // one depth meet within disjoint sets of points and nodes.
    std::size_t meetingBegin = 0, meetingEnd = 0, farBegin = 0, farEnd = 0;

    std::size_t size() const { return end - begin; }
    bool leaf() const { return first == kNone; }
    bool hasNodes() const { return grid != kNone; }
    std::size_t nodeCount() const {
        return static_cast<std::size_t>(chart.nodes[0]) * static_cast<std::size_t>(chart.nodes[1]);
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

void lagrangeBasis(int count, double middle, double halfWidth, double t, double* basis) {
    if (count == 1) {
        basis[0] = 1;
        return;
    }
    const std::vector<double>& node = chebyshev().node[count - 1];
    const std::vector<double>& weight = chebyshev().weight[count - 1];
    double sum = 0;
    for (int k = 0; k < count; ++k) {
        const double difference = t - (middle + halfWidth * node[k]);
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

double dot(const std::array<double, 3>& a, double x, double y, double z) {
    return a[0] * x + a[1] * y + a[2] * z;
}

// The Lagrange bases of a chart's nodes at up to eight targets (their
// gnomonic coordinates), along each axis node by node and target by target:
// along[axis][node * 8 + lane] (lanes past `lanes` the first target's
// again), each as lagrangeBasis gives it for one target alone.
using EightBases = std::array<std::array<double, (kMostDegree + 1) * 8>, 2>;
void basesAt(VectorPath path, const Chart& chart, const double* x, const double* y, const double* z,
             std::size_t lanes, EightBases& along) {
    constexpr std::size_t kLanes = 8;
    std::array<std::array<double, kLanes>, 2> at;
    for (std::size_t l = 0; l < kLanes; ++l) {
        const std::size_t k = l < lanes ? l : 0;
        const double w = dot(chart.c, x[k], y[k], z[k]);
        at[0][l] = dot(chart.e1, x[k], y[k], z[k]) / w, at[1][l] = dot(chart.e2, x[k], y[k], z[k]) / w;
    }
    for (int axis = 0; axis < 2; ++axis) {
        const int count = chart.nodes[axis];
        if (count == 1) {
            std::fill_n(along[axis].begin(), kLanes, 1.0);
            continue;
        }
        const auto& table = chebyshev();
        const unsigned onNode =
            farFieldKernel::basesOfEight(path, count, table.node[count - 1].data(), table.weight[count - 1].data(),
                                         chart.middle[axis], chart.halfWidth[axis], at[axis].data(), along[axis].data());
        for (std::size_t l = 0; l < kLanes; ++l) {
            if (!(onNode >> l & 1u)) continue;
            std::array<double, kMostDegree + 1> alone;
            lagrangeBasis(count, chart.middle[axis], chart.halfWidth[axis], at[axis][l], alone.data());
            for (int node = 0; node < count; ++node) along[axis][static_cast<std::size_t>(node) * kLanes + l] = alone[node];
        }
    }
}

// A box's proxy charges, its sources (points or a child's nodes) spread on
// its chart's nodes in their order, a batch at a time on the vector paths,
// into rows padded to whole chunks of lanes: each node's charge takes the
// sources' terms q basis_a basis_b one after the other, as one source at a
// time would give them.
class ChargeSpreader {
public:
    ChargeSpreader(VectorPath path, const Chart& chart) : path_(path), chart_(chart) { grid_.fill(0.0); }
    void add(double x, double y, double z, double charge) {
        x_[count_] = x, y_[count_] = y, z_[count_] = z;
        charges_[count_] = charge;
        if (++count_ == kBatch) flush();
    }
    // Done: the charges into the box's nodes (from its first).
    void writeTo(double* charges) {
        flush();
        const int columns = chart_.nodes[1];
        for (int a = 0; a < chart_.nodes[0]; ++a)
            std::copy_n(grid_.begin() + a * static_cast<std::ptrdiff_t>(kPadded), columns, charges + a * columns);
    }

private:
    static constexpr std::size_t kBatch = 16;
    static constexpr auto kPadded = static_cast<std::size_t>(farFieldKernel::kPaddedColumns);
    void flush() {
        if (count_ == 0) return;
        const auto rows = static_cast<std::size_t>(chart_.nodes[0]), columns = static_cast<std::size_t>(chart_.nodes[1]);
        for (std::size_t first = 0; first < count_; first += 8) {
            const std::size_t lanes = std::min<std::size_t>(8, count_ - first);
            EightBases bases;
            basesAt(path_, chart_, x_.data() + first, y_.data() + first, z_.data() + first, lanes, bases);
            for (std::size_t l = 0; l < lanes; ++l) {
                const std::size_t i = first + l;
                for (std::size_t a = 0; a < rows; ++a) alongRows_[i * rows + a] = bases[0][a * 8 + l];
                double* along = alongColumns_.data() + i * kPadded;
                for (std::size_t b = 0; b < columns; ++b) along[b] = bases[1][b * 8 + l];
                std::fill(along + columns, along + kPadded, 0.0);
            }
        }
        farFieldKernel::spreadCharges(path_, chart_.nodes[0], chart_.nodes[1], alongRows_.data(), alongColumns_.data(),
                                      charges_.data(), count_, grid_.data());
        count_ = 0;
    }
    VectorPath path_;
    const Chart& chart_;
    std::size_t count_ = 0;
    std::array<double, (kMostDegree + 1) * kPadded> grid_;
    std::array<double, kBatch * (kMostDegree + 1)> alongRows_;
    std::array<double, kBatch * kPadded> alongColumns_;
    std::array<double, kBatch> x_, y_, z_, charges_;
};

// The potential and field known at a chart's nodes (from its first), added
// at `count` targets to their sums: at each target, along the chart's second
// axis within each row of nodes and then over the rows, each sum in its own
// fixed order. Eight targets side by side, a lane each: the eight share each
// node's four values and add in parallel, where one target's four sums
// waited on their own additions (0.09 s of 0.57 at 10^5 points for C on one
// thread).
struct FieldAt {
    const double *potential, *x, *y, *z;
};
struct Targets {
    const double *x, *y, *z;
    std::size_t count;
    double *potential, *fx, *fy, *fz;
};
void addInterpolatedFields(VectorPath path, const Chart& chart, const FieldAt& known, const Targets& targets) {
    constexpr std::size_t kLanes = 8;
    const farFieldKernel::KnownField field{known.potential, known.x, known.y, known.z, chart.nodes[0],
                                           chart.nodes[1]};
    for (std::size_t first = 0; first < targets.count; first += kLanes) {
        const std::size_t lanes = std::min(kLanes, targets.count - first);
        EightBases along;
        basesAt(path, chart, targets.x + first, targets.y + first, targets.z + first, lanes, along);
        std::array<double, 4 * kLanes> sums;
        farFieldKernel::interpolateEight(path, field, along[0].data(), along[1].data(), sums.data());
        for (std::size_t l = 0; l < lanes; ++l) {
            const std::size_t k = first + l;
            targets.potential[k] += sums[l];
            targets.fx[k] += sums[kLanes + l], targets.fy[k] += sums[2 * kLanes + l];
            targets.fz[k] += sums[3 * kLanes + l];
        }
    }
}

// A point and its index, as the tree's build moves them: the points it
// reads level after level lie in the order of their boxes, not scattered
// over the points' arrays.
struct Located {
    std::array<double, 3> at;
    std::size_t index;
};

// Positions, charges and local fields of all nodes, box after box (every
// node belongs to a box that places it and clears its sums).
struct Nodes {
    std::vector<double> x, y, z, charge, potential, fx, fy, fz;
    void resize(std::size_t count) {
        for (auto* v : {&x, &y, &z, &charge, &potential, &fx, &fy, &fz}) v->resize(count);
    }
};

// Points in the tree's order.
struct OrderedPoints {
    std::vector<double> x, y, z;
};

// A pass's pieces of work, one task each: boxes (one of the subtrees' level
// standing for its whole subtree) and, in the meetings, the groups of the
// first levels' meetings (task box.size() + k: tree.groups[k]).
struct Schedule {
    threads::TaskGraph graph;
    std::vector<std::size_t> box;
};

class Tree {
public:
    Tree(const UnitVectors& u, const FarFieldSettings& settings, int threads);
    // Whether the tree, its boxes, charts, nodes and lists, serves points
    // that have moved: false where a point has left its box's sphere grown
    // by kDrift of its radius, or its chart's extent (grown by as much when
    // the tree was made), so that the lists no longer hold the accuracy (the
    // caller makes a new tree). A tree that serves is used as it is: the
    // interpolation the same polynomials, so that the energy is a smooth
    // function of the points along a relaxation.
    bool refresh(const OrderedPoints& points, int threads);
    // Whether the box's points [begin, end) stay within its grown sphere and
    // chart.
    bool holds(const OrderedPoints& points, const Box& box, std::size_t begin, std::size_t end) const;

    std::vector<std::size_t> order;
    std::vector<Box> boxes;
    std::vector<std::pair<std::size_t, std::size_t>> levels;  // boxes [first, second) of each depth
    std::vector<std::size_t> withNodes, leaves;
    std::vector<Meeting> meetings;
    std::vector<FarMeeting> farMeetings;
    // The meetings of the boxes above the subtrees, grouped by their
    // pieces, in the order of their chains (orderGroups).
    std::vector<Group> groups;
    Schedule upward, meeting, downward;
    // The kernel evaluations of the longest chain of the meetings' pieces
    // of work.
    std::size_t meetingChain = 0;
    std::size_t nodeCount = 0;

private:
    static void bound(const std::vector<Located>& points, Box& box);
    static void chart(const std::vector<Located>& points, Box& box, const FarFieldSettings& settings);
    static bool spanChart(const std::vector<Located>& points, Box& box);
    void listInteractions(double theta);
    bool farApart(const Box& a, const Box& b, double theta) const;
    void pairUp(std::size_t a, std::size_t b, double theta);
    void within(std::size_t a, double theta);
};

void Tree::bound(const std::vector<Located>& points, Box& box) {
    std::array<double, 3> low, high;
    low.fill(INFINITY), high.fill(-INFINITY);
    for (std::size_t k = box.begin; k < box.end; ++k)
        for (int axis = 0; axis < 3; ++axis) {
            low[axis] = std::min(low[axis], points[k].at[axis]);
            high[axis] = std::max(high[axis], points[k].at[axis]);
        }
    double diagonal2 = 0;
    for (int axis = 0; axis < 3; ++axis) {
        box.centre[axis] = (low[axis] + high[axis]) / 2;
        box.halfWidth[axis] = (high[axis] - low[axis]) / 2;
        diagonal2 += box.halfWidth[axis] * box.halfWidth[axis];
    }
    box.radius = std::sqrt(diagonal2);
}

// The chart of a box whose points lie within its reach, and its nodes: the
// longer side gets the degree; a side r times as long needs fewer nodes for
// the same error, since Chebyshev interpolation of a kernel whose nearest
// singularity lies about 1/theta half-widths away converges like
// (theta / 2)^degree.
void Tree::chart(const std::vector<Located>& points, Box& box, const FarFieldSettings& settings) {
    const double length = std::sqrt(box.centre[0] * box.centre[0] + box.centre[1] * box.centre[1] +
                                    box.centre[2] * box.centre[2]);
    if (!(length > 1e-3)) return;
    Chart& chart = box.chart;
    for (int axis = 0; axis < 3; ++axis) chart.c[axis] = box.centre[axis] / length;
    // e1: the coordinate axis farthest from c, made orthogonal to it.
    const auto& c = chart.c;
    const int away = std::abs(c[0]) <= std::abs(c[1]) && std::abs(c[0]) <= std::abs(c[2]) ? 0
                     : std::abs(c[1]) <= std::abs(c[2])                                ? 1
                                                                                       : 2;
    std::array<double, 3> e1{};
    e1[away] = 1;
    for (int axis = 0; axis < 3; ++axis) e1[axis] -= c[away] * c[axis];
    const double e1Length = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    for (double& e : e1) e /= e1Length;
    chart.e1 = e1;
    chart.e2 = {c[1] * e1[2] - c[2] * e1[1], c[2] * e1[0] - c[0] * e1[2], c[0] * e1[1] - c[1] * e1[0]};

    if (!spanChart(points, box)) return;
    const double widest = std::max(chart.halfWidth[0], chart.halfWidth[1]);
    const double rate = std::log(settings.theta / 2);
    for (int axis = 0; axis < 2; ++axis) {
        const double ratio = widest > 0 ? chart.halfWidth[axis] / widest : 0;
        if (ratio == 0) continue;
        const double degree = std::ceil(settings.degree * rate / std::log(settings.theta / 2 * ratio));
        chart.nodes[axis] = 1 + std::clamp(static_cast<int>(degree), 1, settings.degree);
    }
    // Room for the points to move in while the tree is kept.
    for (double& h : chart.halfWidth) h *= 1 + kDrift;
    box.charted = true;
}

// The chart's extent over the box's points, false where one lies beyond its
// reach.
bool Tree::spanChart(const std::vector<Located>& points, Box& box) {
    Chart& chart = box.chart;
    std::array<double, 2> low{INFINITY, INFINITY}, high{-INFINITY, -INFINITY};
    for (std::size_t k = box.begin; k < box.end; ++k) {
        const auto& [x, y, z] = points[k].at;
        const double w = dot(chart.c, x, y, z);
        if (!(w >= kChartReach)) return false;
        const double at[2] = {dot(chart.e1, x, y, z) / w, dot(chart.e2, x, y, z) / w};
        for (int axis = 0; axis < 2; ++axis)
            low[axis] = std::min(low[axis], at[axis]), high[axis] = std::max(high[axis], at[axis]);
    }
    for (int axis = 0; axis < 2; ++axis) {
        chart.middle[axis] = (low[axis] + high[axis]) / 2;
        chart.halfWidth[axis] = (high[axis] - low[axis]) / 2;
    }
    return true;
}

// Boxes split at the median of their longest side (ties by index) until
// they hold at most leafSize points: the tree depends on the points alone.
// A level's boxes are bounded and split in parallel, each in its own range
// of the order, and their children appended in box order.
Tree::Tree(const UnitVectors& u, const FarFieldSettings& settings, int threads) {
    const std::size_t n = u.size();
    std::vector<Located> points(n);
    for (std::size_t i = 0; i < n; ++i) points[i] = {{u.x[i], u.y[i], u.z[i]}, i};
    boxes.resize(1);
    boxes[0].end = n;
    std::vector<std::size_t> middles;
    for (std::size_t first = 0; first < boxes.size();) {
        const std::size_t last = boxes.size();
        levels.emplace_back(first, last);
        middles.assign(last - first, kNone);
        forEachItem(threads, last - first, [&](std::size_t item) {
            const std::size_t b = first + item;
            Box& box = boxes[b];
            bound(points, box);
            chart(points, box, settings);
            const double widest = std::max({box.halfWidth[0], box.halfWidth[1], box.halfWidth[2]});
            if (box.size() <= settings.leafSize || widest == 0) return;
            const int longest = box.halfWidth[0] == widest ? 0 : box.halfWidth[1] == widest ? 1 : 2;
            const auto begin = points.begin() + static_cast<std::ptrdiff_t>(box.begin);
            const auto end = points.begin() + static_cast<std::ptrdiff_t>(box.end);
            const auto middle = begin + (end - begin) / 2;
            std::nth_element(begin, middle, end, [&](const Located& i, const Located& j) {
                const double a = i.at[longest], c = j.at[longest];
                return a < c || (a == c && i.index < j.index);
            });
            middles[b - first] = static_cast<std::size_t>(middle - points.begin());
        });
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
    order.resize(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = points[k].index;
    // Nodes where a chart holds the box's points and they cost less than
    // the points they stand for.
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        Box& box = boxes[b];
        const std::size_t above = box.parent == kNone ? kNone
                                  : boxes[box.parent].hasNodes() ? box.parent
                                                                 : boxes[box.parent].fieldFrom;
        box.fieldFrom = above;
        if (box.charted && box.size() > box.nodeCount()) {
            box.grid = nodeCount;
            nodeCount += box.nodeCount();
            withNodes.push_back(b);
        }
        if (box.leaf()) {
            leaves.push_back(b);
            box.fieldOwner = box.hasNodes() ? b : above;
        }
    }
    listInteractions(settings.theta * kListRatio);
}


bool Tree::holds(const OrderedPoints& points, const Box& box, std::size_t begin, std::size_t end) const {
    const double reach = (1 + kDrift) * box.radius;
    const Chart& chart = box.chart;
    for (std::size_t k = begin; k < end; ++k) {
        const double x = points.x[k], y = points.y[k], z = points.z[k];
        const double dx = x - box.centre[0], dy = y - box.centre[1], dz = z - box.centre[2];
        if (!(dx * dx + dy * dy + dz * dz <= reach * reach)) return false;
        if (!box.charted) continue;
        const double w = dot(chart.c, x, y, z);
        if (!(w >= kChartReach)) return false;
        const double at[2] = {dot(chart.e1, x, y, z) / w, dot(chart.e2, x, y, z) / w};
        for (int axis = 0; axis < 2; ++axis)
            if (!(std::abs(at[axis] - chart.middle[axis]) <= chart.halfWidth[axis])) return false;
    }
    return true;
}

bool Tree::refresh(const OrderedPoints& points, int threads) {
    if (points.x.size() != order.size()) return false;
    // Every box's points, the largest boxes' in pieces: the root alone
    // holds all the points, and checked whole it was the longest wait of
    // the check on many threads.
    constexpr std::size_t kPiece = 16384;
    struct Piece {
        std::size_t box, begin, end;
    };
    std::vector<Piece> pieces;
    for (std::size_t b = 0; b < boxes.size(); ++b)
        for (std::size_t begin = boxes[b].begin; begin < boxes[b].end; begin += kPiece)
            pieces.push_back({b, begin, std::min(boxes[b].end, begin + kPiece)});
    std::atomic<bool> held = true;
    forEachItem(threads, pieces.size(), [&](std::size_t item) {
        const Piece& piece = pieces[item];
        if (held.load(std::memory_order_relaxed) && !holds(points, boxes[piece.box], piece.begin, piece.end))
            held.store(false, std::memory_order_relaxed);
    });
    return held.load();
}

bool Tree::farApart(const Box& a, const Box& b, double theta) const {
    const double dx = a.centre[0] - b.centre[0], dy = a.centre[1] - b.centre[1],
                 dz = a.centre[2] - b.centre[2];
    const double reach = std::max(a.radius, b.radius);
    return reach * reach < theta * theta * (dx * dx + dy * dy + dz * dz);
}

// The interactions of two disjoint boxes, both ways: far apart, through
// their nodes; otherwise the larger is opened, down to pairs of leaves met
// point by point.
void Tree::pairUp(std::size_t a, std::size_t b, double theta) {
    const Box& first = boxes[a];
    const Box& second = boxes[b];
    const bool far = farApart(first, second, theta);
    if (far && first.hasNodes()) {
        farMeetings.push_back({a, b});
    } else if (far && second.hasNodes()) {
        farMeetings.push_back({b, a});
    } else if (farApart(first, second, theta) || (first.leaf() && second.leaf())) {
        meetings.push_back({a, b});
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
        boxes[a].meetingBegin = meetings.size();
        meetings.push_back({a, a});
        boxes[a].meetingEnd = meetings.size();
        boxes[a].farBegin = boxes[a].farEnd = farMeetings.size();
        return;
    }
    const std::size_t left = boxes[a].first, right = boxes[a].second;
    within(left, theta), within(right, theta);
    boxes[a].meetingBegin = meetings.size();
    boxes[a].farBegin = farMeetings.size();
    pairUp(left, right, theta);
    boxes[a].meetingEnd = meetings.size();
    boxes[a].farEnd = farMeetings.size();
}

void Tree::listInteractions(double theta) { within(0, theta); }

// The kernel evaluations of a meeting, each pair once for both ends.
std::size_t workOf(const Tree& tree, const FarMeeting& m) {
    const Box& other = tree.boxes[m.b];
    return tree.boxes[m.a].nodeCount() * (other.hasNodes() ? other.nodeCount() : other.size());
}
std::size_t workOf(const Tree& tree, const Meeting& m) {
    const std::size_t a = tree.boxes[m.a].size(), b = tree.boxes[m.b].size();
    return m.a == m.b ? a * (a - 1) / 2 : a * b;
}
// Those of a box's own meetings.
std::size_t workOf(const Tree& tree, const Box& box) {
    std::size_t work = 0;
    for (std::size_t m = box.farBegin; m < box.farEnd; ++m) work += workOf(tree, tree.farMeetings[m]);
    for (std::size_t m = box.meetingBegin; m < box.meetingEnd; ++m) work += workOf(tree, tree.meetings[m]);
    return work;
}

// The kernel evaluations the tree's lists ask of one evaluation.
void countWork(const Tree& tree, FarFieldProfile& profile) {
    profile.boxes = tree.boxes.size(), profile.leafCount = tree.leaves.size();
    profile.boxesWithNodes = tree.withNodes.size(), profile.nodes = tree.nodeCount;
    profile.nodesToNodes = profile.nodesToPoints = profile.pointsToPoints = 0;
    for (const FarMeeting& m : tree.farMeetings)
        (tree.boxes[m.b].hasNodes() ? profile.nodesToNodes : profile.nodesToPoints) += workOf(tree, m);
    for (const Meeting& m : tree.meetings) profile.pointsToPoints += workOf(tree, m);
    profile.groups = tree.groups.size(), profile.inGroups = 0;
    for (const Group& group : tree.groups) profile.inGroups += group.work;
    profile.meetingChain = tree.meetingChain;
}

void placeNodes(const Box& box, Nodes& nodes) {
    const Chart& chart = box.chart;
    const auto& table = chebyshev();
    const int mt = chart.nodes[1];
    for (int a = 0; a < chart.nodes[0]; ++a)
        for (int b = 0; b < mt; ++b) {
            const double s = chart.middle[0] + chart.halfWidth[0] * table.node[chart.nodes[0] - 1][a];
            const double t = chart.middle[1] + chart.halfWidth[1] * table.node[mt - 1][b];
            std::array<double, 3> v;
            for (int axis = 0; axis < 3; ++axis)
                v[axis] = chart.c[axis] + s * chart.e1[axis] + t * chart.e2[axis];
            const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            const std::size_t k = box.grid + static_cast<std::size_t>(a * mt + b);
            nodes.x[k] = v[0] / length, nodes.y[k] = v[1] / length, nodes.z[k] = v[2] / length;
        }
}

// The passes visit each box after its children (or before them), so each
// subtree under the first level of kSubtrees boxes is one piece of work,
// and each box above them another (scheduleWork): subtrees of a 256th of
// the points, small enough for the threads to finish close together.
constexpr std::size_t kSubtrees = 256;

std::size_t subtreeLevel(const Tree& tree) {
    for (std::size_t level = 0; level < tree.levels.size(); ++level)
        if (tree.levels[level].second - tree.levels[level].first >= kSubtrees) return level;
    return tree.levels.size() - 1;
}

template <class Visit>
void visitChildrenFirst(const std::vector<Box>& boxes, std::size_t b, Visit& visit) {
    if (!boxes[b].leaf()) {
        visitChildrenFirst(boxes, boxes[b].first, visit);
        visitChildrenFirst(boxes, boxes[b].second, visit);
    }
    visit(b);
}

template <class Visit>
void visitParentsFirst(const std::vector<Box>& boxes, std::size_t b, Visit& visit) {
    visit(b);
    if (!boxes[b].leaf()) {
        visitParentsFirst(boxes, boxes[b].first, visit);
        visitParentsFirst(boxes, boxes[b].second, visit);
    }
}

// The box's ancestor at that level (the box itself at it or above).
std::size_t ancestorAt(const Tree& tree, std::size_t b, std::size_t level) {
    while (b >= tree.levels[level].second) b = tree.boxes[b].parent;
    return b;
}

// The pieces whose sums a party of a meeting adds to: a box's nodes, or its
// points (a box above the subtrees' level `cut` has them in every subtree
// and leaf under it).
void piecesOf(const Tree& tree, std::size_t cut, std::size_t b, bool nodes, std::vector<std::size_t>& pieces) {
    if (b >= tree.levels[cut].first) {
        pieces.push_back(ancestorAt(tree, b, cut));
        return;
    }
    const Box& box = tree.boxes[b];
    if (nodes || box.leaf()) {
        pieces.push_back(b);
        return;
    }
    piecesOf(tree, cut, box.first, false, pieces), piecesOf(tree, cut, box.second, false, pieces);
}

// The groups in the order in which a run with a thread for every group that
// can start would start them: each once the groups before it on its pieces
// are done, the one that can start first next (ties by the traversal's
// order). Each piece's groups follow one another in this order, and the
// longest chain of them stays short (FarFieldProfile::meetingChain).
std::vector<Group> orderGroups(std::vector<Group> groups, std::size_t pieces) {
    std::vector<std::size_t> freeFrom(pieces, 0);
    using Start = std::pair<std::size_t, std::size_t>;  // when, which group
    std::priority_queue<Start, std::vector<Start>, std::greater<>> next;
    for (std::size_t g = 0; g < groups.size(); ++g) next.push({0, g});
    std::vector<Group> ordered;
    ordered.reserve(groups.size());
    while (!next.empty()) {
        const auto [when, g] = next.top();
        next.pop();
        std::size_t free = 0;
        for (std::size_t p : groups[g].pieces) free = std::max(free, freeFrom[p]);
        if (free > when) {
            next.push({free, g});
            continue;
        }
        for (std::size_t p : groups[g].pieces) freeFrom[p] = when + groups[g].work;
        ordered.push_back(std::move(groups[g]));
    }
    return ordered;
}

// The boxes above the subtrees (the first levels) are few, and their
// meetings (those across their splits, at every scale below them) hold most
// of the work: met one box at a time, the largest would leave most threads
// idle. They are met in groups instead, by the pieces their parties' sums
// lie in (Group), each pair once for both ends: groups that share no piece
// run at once, and those that share one follow each other in one fixed
// order. Each group's meetings in the traversal's order: the deepest of the
// first levels first, each box's far meetings and then its near ones.
void listGroups(Tree& tree) {
    const std::size_t cut = subtreeLevel(tree);
    std::map<std::vector<std::size_t>, std::size_t> groupOf;
    std::vector<Group> groups;
    std::vector<std::size_t> pieces;
    const auto add = [&](MeetingOf meeting, std::size_t a, std::size_t b, bool bNodes, std::size_t work) {
        pieces.clear();
        piecesOf(tree, cut, a, meeting.far, pieces), piecesOf(tree, cut, b, bNodes, pieces);
        std::sort(pieces.begin(), pieces.end());
        pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
        const auto [at, added] = groupOf.try_emplace(pieces, groups.size());
        if (added) groups.push_back({{}, pieces, 0});
        Group& group = groups[at->second];
        group.meetings.push_back(meeting);
        group.work += work;
    };
    for (std::size_t level = cut; level-- > 0;)
        for (std::size_t b = tree.levels[level].first; b < tree.levels[level].second; ++b) {
            const Box& box = tree.boxes[b];
            // A leaf's own pairs are met on their own, as a subtree's.
            if (box.leaf()) continue;
            for (std::size_t m = box.farBegin; m < box.farEnd; ++m) {
                const FarMeeting& far = tree.farMeetings[m];
                add({m, true}, far.a, far.b, tree.boxes[far.b].hasNodes(), workOf(tree, far));
            }
            for (std::size_t m = box.meetingBegin; m < box.meetingEnd; ++m)
                add({m, false}, tree.meetings[m].a, tree.meetings[m].b, false, workOf(tree, tree.meetings[m]));
        }
    tree.groups = orderGroups(std::move(groups), tree.levels[cut].second);
}

// The passes' pieces and what each waits for. Every box's terms come in the
// same order as in one pass on one thread: up, each box after its
// children; in the meetings, the subtrees (and the leaves above them) at
// once, each group after the one before it on each of its pieces, and the
// first on a subtree or a leaf after that one's own meetings; down, each box
// after its parent. So the boxes of a level do not wait for the whole level
// below (or above) them, only for their own. Up and down, the boxes above
// the subtrees come first, as they make the longest chain.
void scheduleWork(Tree& tree) {
    const std::size_t cut = subtreeLevel(tree);
    const std::size_t firstSubtree = tree.levels[cut].first, lastSubtree = tree.levels[cut].second;
    std::vector<std::size_t> task(lastSubtree, kNone);
    std::vector<std::size_t> work;
    const auto addBox = [&](Schedule& schedule, std::size_t b) {
        task[b] = schedule.graph.add();
        schedule.box.push_back(b);
    };

    for (std::size_t level = cut; level-- > 0;)
        for (std::size_t b = tree.levels[level].first; b < tree.levels[level].second; ++b) addBox(tree.upward, b);
    for (std::size_t b = firstSubtree; b < lastSubtree; ++b) addBox(tree.upward, b);
    for (std::size_t b = 0; b < firstSubtree; ++b)
        if (!tree.boxes[b].leaf())
            for (std::size_t c : {tree.boxes[b].first, tree.boxes[b].second}) tree.upward.graph.precede(task[c], task[b]);

    std::fill(task.begin(), task.end(), kNone);
    Schedule& meeting = tree.meeting;
    const auto addMeetings = [&](std::size_t b) {
        addBox(meeting, b);
        work.push_back(0);
        const auto count = [&](std::size_t c) { work.back() += workOf(tree, tree.boxes[c]); };
        visitChildrenFirst(tree.boxes, b, count);
    };
    for (std::size_t b = firstSubtree; b < lastSubtree; ++b) addMeetings(b);
    // The leaves above the subtrees: their own pairs.
    for (std::size_t b = 0; b < firstSubtree; ++b)
        if (tree.boxes[b].leaf()) addMeetings(b);
    std::vector<std::size_t> lastOn(lastSubtree, kNone), before;
    for (const Group& group : tree.groups) {
        const std::size_t t = meeting.graph.add();
        work.push_back(group.work);
        before.clear();
        for (std::size_t piece : group.pieces) {
            before.push_back(lastOn[piece] != kNone ? lastOn[piece] : task[piece]);
            lastOn[piece] = t;
        }
        std::sort(before.begin(), before.end());
        before.erase(std::unique(before.begin(), before.end()), before.end());
        for (std::size_t b : before)
            if (b != kNone) meeting.graph.precede(b, t);
    }
    tree.meetingChain = meeting.graph.longestChain(work);

    for (std::size_t level = 0; level <= cut; ++level)
        for (std::size_t b = tree.levels[level].first; b < tree.levels[level].second; ++b) {
            addBox(tree.downward, b);
            if (level > 0) tree.downward.graph.precede(task[tree.boxes[b].parent], task[b]);
        }
}

// Runs a schedule's pieces: a box below the subtrees' level, or one above
// it, by `box` (a subtree's boxes in the order of `visitSubtree`), and a
// group of the first levels' meetings by `group`.
template <class VisitSubtree, class Visit, class MeetGroup>
void runSchedule(const Tree& tree, const Schedule& schedule, int threads, VisitSubtree&& visitSubtree,
                 Visit&& box, MeetGroup&& group) {
    const std::size_t firstSubtree = tree.levels[subtreeLevel(tree)].first;
    schedule.graph.run(threads, [&](std::size_t t) {
        if (t >= schedule.box.size()) return group(tree.groups[t - schedule.box.size()]);
        const std::size_t b = schedule.box[t];
        if (b >= firstSubtree) return visitSubtree(tree.boxes, b, box);
        box(b);
    });
}

// Runs visit(begin, end) over [0, count) in chunks, as forEachItem hands
// them out: for passes over the points.
template <class Visit>
void forEachChunk(int threads, std::size_t count, Visit&& visit) {
    constexpr std::size_t kChunk = 16384;
    forEachItem(threads, (count + kChunk - 1) / kChunk,
                [&](std::size_t c) { visit(c * kChunk, std::min(count, (c + 1) * kChunk)); });
}

// PairEngine::energyOfTiles' pairwise sum, its halves down to kSplits
// levels added on the threads and then joined as it joins them: the same
// bits.
constexpr int kSplits = 6;
void halvesOf(std::span<const double> values, int depth, std::vector<std::span<const double>>& halves) {
    if (depth == 0 || values.size() <= 1) {
        halves.push_back(values);
        return;
    }
    const std::size_t half = values.size() / 2;
    halvesOf(values.first(half), depth - 1, halves), halvesOf(values.subspan(half), depth - 1, halves);
}
double joinHalves(std::size_t size, int depth, const std::vector<double>& sums, std::size_t& next) {
    if (depth == 0 || size <= 1) return sums[next++];
    const std::size_t half = size / 2;
    const double first = joinHalves(half, depth - 1, sums, next);
    return first + joinHalves(size - half, depth - 1, sums, next);
}
double pairwiseSum(int threads, std::span<const double> values) {
    std::vector<std::span<const double>> halves;
    halvesOf(values, kSplits, halves);
    std::vector<double> sums(halves.size());
    forEachItem(threads, halves.size(), [&](std::size_t h) { sums[h] = PairEngine::energyOfTiles(halves[h]); });
    std::size_t next = 0;
    return joinHalves(values.size(), kSplits, sums, next);
}

int threadsFor(std::size_t n, int maxThreads) {
    const int threads = threads::threadsForSeconds(static_cast<double>(n) * kSecondsPerPoint);
    return maxThreads > 0 ? std::min(threads, maxThreads) : threads;
}

// The parts an evaluation can be shared out by: the subtrees, and any leaf
// above them, in the points' order. A unit's points and nodes take terms
// only from the meetings of the boxes within it, from the groups of the
// first levels' meetings that touch it, and from the local fields of the
// boxes above the units, whose nodes take terms from the groups alone. A
// part runs, whole, every group that touches one of its units or a box
// above one of them: the other ends' sums it makes there are not its own,
// and are not used.
struct Units {
    std::vector<std::size_t> box;   // each unit's box, by its first point
    std::vector<std::size_t> ofBox; // the unit a box lies in; kNone above them
    // The units under each box, [firstUnder[b], lastUnder[b]] (for a box in
    // a unit, that unit).
    std::vector<std::size_t> firstUnder, lastUnder;
    // Each unit's kernel evaluations within it, and the groups that a part
    // holding it meets (those that touch it or a box above it).
    std::vector<std::size_t> own;
    std::vector<std::vector<std::size_t>> groups;
    std::size_t firstBox = 0;       // the boxes from here on lie in units
};

Units unitsOf(const Tree& tree) {
    Units units;
    const std::size_t first = tree.levels[subtreeLevel(tree)].first;
    units.firstBox = first;
    units.ofBox.assign(tree.boxes.size(), kNone);
    // Depth first, so that the units come in the points' order.
    const auto collect = [&](const auto& self, std::size_t b) -> void {
        const Box& box = tree.boxes[b];
        if (b >= first || box.leaf()) {
            units.ofBox[b] = units.box.size();
            units.box.push_back(b);
            return;
        }
        self(self, box.first), self(self, box.second);
    };
    collect(collect, 0);
    for (std::size_t b = first; b < tree.boxes.size(); ++b)
        if (units.ofBox[b] == kNone) units.ofBox[b] = units.ofBox[tree.boxes[b].parent];
    units.firstUnder = units.lastUnder = units.ofBox;
    // Children after their parents.
    for (std::size_t b = tree.boxes.size(); b-- > 0;)
        if (units.ofBox[b] == kNone) {
            units.firstUnder[b] = units.firstUnder[tree.boxes[b].first];
            units.lastUnder[b] = units.lastUnder[tree.boxes[b].second];
        }

    units.own.assign(units.box.size(), 0);
    for (std::size_t b = 0; b < tree.boxes.size(); ++b)
        if (units.ofBox[b] != kNone) units.own[units.ofBox[b]] += workOf(tree, tree.boxes[b]);
    units.groups.assign(units.box.size(), {});
    for (std::size_t g = 0; g < tree.groups.size(); ++g)
        for (std::size_t piece : tree.groups[g].pieces)
            for (std::size_t u = units.firstUnder[piece]; u <= units.lastUnder[piece]; ++u)
                if (units.groups[u].empty() || units.groups[u].back() != g) units.groups[u].push_back(g);
    return units;
}

// Which units a part of a shared evaluation does: consecutive ones, so
// that every part's points are one range of the tree's order, as even as
// the parts' kernel evaluations can be made (shareOf).
struct Share {
    std::vector<int> partOf;           // by unit
    std::vector<std::size_t> bounds;   // part p's points: [bounds[p], bounds[p + 1])
    bool mine(std::size_t unit, int part) const { return unit == kNone || partOf[unit] == part; }
    // Whether the part has units under the box (consecutive units go to
    // consecutive parts).
    bool under(const Units& units, std::size_t b, int part) const {
        return partOf[units.firstUnder[b]] <= part && part <= partOf[units.lastUnder[b]];
    }
};

// The proxy charges of every part's units on every part: each part's
// boxes with nodes in the tree's order, their charges one after the other.
void gatherCharges(const Tree& tree, const Units& units, const Share& share, const FarFieldSharing& sharing,
                   std::vector<double>& charges) {
    std::vector<std::vector<std::size_t>> boxesOf(static_cast<std::size_t>(sharing.parts));
    std::vector<int> sizes(boxesOf.size(), 0);
    for (std::size_t b : tree.withNodes) {
        if (units.ofBox[b] == kNone) continue;
        const auto part = static_cast<std::size_t>(share.partOf[units.ofBox[b]]);
        boxesOf[part].push_back(b);
        sizes[part] += static_cast<int>(tree.boxes[b].nodeCount());
    }
    std::vector<double> mine, all;
    for (std::size_t b : boxesOf[static_cast<std::size_t>(sharing.part)]) {
        const auto grid = charges.begin() + static_cast<std::ptrdiff_t>(tree.boxes[b].grid);
        mine.insert(mine.end(), grid, grid + static_cast<std::ptrdiff_t>(tree.boxes[b].nodeCount()));
    }
    std::size_t total = 0;
    for (int size : sizes) total += static_cast<std::size_t>(size);
    all.resize(total);
    sharing.gather(mine, sizes, all);
    auto in = all.begin();
    for (const std::vector<std::size_t>& part : boxesOf)
        for (std::size_t b : part) {
            const auto count = static_cast<std::ptrdiff_t>(tree.boxes[b].nodeCount());
            std::copy(in, in + count, charges.begin() + static_cast<std::ptrdiff_t>(tree.boxes[b].grid));
            in += count;
        }
}

// A part meets its units' own meetings and, whole, every group that touches
// one of them or a box above one: a group across two parts is met by both.
// So the units are cut where the most any part meets is least: the least
// bound under which the units, taken in order and a part closed where the
// next unit would take it above the bound, fill at most `parts` parts.
Share shareOf(const Tree& tree, const Units& units, int parts) {
    const std::size_t count = units.box.size();
    std::vector<std::size_t> metBy(tree.groups.size());
    // Each unit's part under a bound, and the parts it takes.
    const auto cut = [&](std::size_t bound, std::vector<int>& partOf) {
        std::fill(metBy.begin(), metBy.end(), kNone);
        std::size_t part = 0, work = 0;
        const auto added = [&](std::size_t u) {
            std::size_t more = units.own[u];
            for (std::size_t g : units.groups[u])
                if (metBy[g] != part) more += tree.groups[g].work;
            return more;
        };
        for (std::size_t u = 0; u < count; ++u) {
            std::size_t more = added(u);
            if (work > 0 && work + more > bound) ++part, work = 0, more = added(u);
            work += more;
            for (std::size_t g : units.groups[u]) metBy[g] = part;
            partOf[u] = static_cast<int>(part);
        }
        return part + 1;
    };
    Share share;
    share.partOf.resize(count);
    std::size_t low = 0, high = 0;
    for (std::size_t u = 0; u < count; ++u) {
        high += units.own[u];
        std::size_t alone = units.own[u];
        for (std::size_t g : units.groups[u]) alone += tree.groups[g].work;
        low = std::max(low, alone);
    }
    for (const Group& group : tree.groups) high += group.work;
    high = std::max(high, low);
    // The least bound that fits, between the largest unit alone and all.
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (cut(middle, share.partOf) <= static_cast<std::size_t>(parts))
            high = middle;
        else
            low = middle + 1;
    }
    cut(low, share.partOf);
    share.bounds.assign(static_cast<std::size_t>(parts) + 1, tree.order.size());
    for (std::size_t u = units.box.size(); u-- > 0;)
        for (int p = 0; p <= share.partOf[u]; ++p) share.bounds[static_cast<std::size_t>(p)] = tree.boxes[units.box[u]].begin;
    return share;
}


}  // namespace

// What an engine keeps between evaluations: the tree of the last one, used
// again while the points stay close to where they were, so that along a
// relaxation the energy moves smoothly with the points instead of jumping
// by the far field's error at each new tree.
// Its arrays are kept too, so that an evaluation neither asks the system
// for their pages again nor places the same nodes again.
struct FarFieldState {
    std::optional<Tree> tree;
    // Its units, and their share over the parts, for an evaluation shared
    // by several processes.
    std::optional<Units> units;
    std::optional<Share> share;
    OrderedPoints points, field;
    std::vector<double> potential, byIndex;
    Nodes nodes;
};

FarFieldEngine::~FarFieldEngine() = default;
FarFieldEngine::FarFieldEngine(FarFieldEngine&&) noexcept = default;
FarFieldEngine& FarFieldEngine::operator=(FarFieldEngine&&) noexcept = default;

FarFieldEngine::FarFieldEngine(PairMetric metric, FarFieldSettings settings, int maxThreads,
                               VectorPath path)
    : metric_(metric), settings_(settings), maxThreads_(maxThreads), path_(resolvedVectorPath(path)),
      state_(std::make_unique<FarFieldState>()) {
    if (settings_.degree == 0) settings_.degree = FarFieldSettings::defaultDegree(metric.kind);
    if (settings_.degree < 1 || settings_.degree > kMostDegree ||
        !(settings_.theta > 0 && settings_.theta < 0.5) || settings_.leafSize < 1)
        throw std::invalid_argument(
            "far field: degree 1 to 20, theta in (0, 1/2) and leaves of at least one point");
    if (!vectorPathAvailable(path_))
        throw std::invalid_argument("this processor lacks the far field's vector instructions");
}

double FarFieldEngine::energy(const UnitVectors& points) { return evaluate(points, nullptr); }

double FarFieldEngine::energyAndFullGradient(const UnitVectors& points, UnitVectors& gradient) {
    // Every point's entry is written.
    if (gradient.size() != points.size()) gradient = UnitVectors(points.size());
    return evaluate(points, &gradient);
}

double FarFieldEngine::energyAndGradient(const UnitVectors& points, UnitVectors& gradient) {
    const double energy = energyAndFullGradient(points, gradient);
    double full = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
        full += gradient.x[i] * gradient.x[i] + gradient.y[i] * gradient.y[i] + gradient.z[i] * gradient.z[i];
    fullGradientNorm_ = std::sqrt(full);
    // Only the tangential part moves a point on the sphere.
    forEachChunk(threadsFor(points.size(), maxThreads_), points.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const double radial = gradient.x[i] * points.x[i] + gradient.y[i] * points.y[i] +
                                  gradient.z[i] * points.z[i];
            gradient.x[i] -= radial * points.x[i];
            gradient.y[i] -= radial * points.y[i];
            gradient.z[i] -= radial * points.z[i];
        }
    });
    return energy;
}

std::size_t FarFieldEngine::bytesFor(std::size_t n, const FarFieldSettings& settings) {
    // The order, the ordered points, their potentials and fields, and the
    // potentials by index: 9 doubles a point. A box has nodes only where
    // they are fewer than its points, and a level's boxes hold each point
    // once, so the nodes of all levels are fewer than twice the points:
    // 8 doubles a node. The boxes and their lists: about a kilobyte a leaf.
    // (A new tree is built on the points and indices in place of the nodes.)
    const std::size_t leaves = 2 * (n / std::max<std::size_t>(settings.leafSize / 2, 1) + 1);
    return n * (9 + 16) * sizeof(double) + leaves * 1024;
}

double FarFieldEngine::evaluate(const UnitVectors& u, UnitVectors* gradient) {
    const std::size_t n = u.size();
    if (n < 2) return 0;
    const int threads = threadsFor(n, maxThreads_);
    using Clock = std::chrono::steady_clock;
    auto mark = Clock::now();
    const auto lap = [&mark](double& seconds) {
        const auto now = Clock::now();
        seconds = std::chrono::duration<double>(now - mark).count();
        mark = now;
    };
    FarFieldState& state = *state_;
    OrderedPoints& points = state.points;
    std::vector<double>& potential = state.potential;
    OrderedPoints& field = state.field;
    Nodes& nodes = state.nodes;
    // The points in the tree's order, their sums cleared.
    const auto gather = [&](const Tree& tree) {
        for (auto* v : {&points.x, &points.y, &points.z, &field.x, &field.y, &field.z, &potential, &state.byIndex})
            v->resize(n);
        forEachChunk(threads, n, [&](std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t i = tree.order[k];
                points.x[k] = u.x[i], points.y[k] = u.y[i], points.z[k] = u.z[i];
                potential[k] = field.x[k] = field.y[k] = field.z[k] = 0;
            }
        });
    };
    std::optional<Tree>& kept = state.tree;
    profile_.newTree = !kept || kept->order.size() != n;
    if (!profile_.newTree) {
        gather(*kept);
        profile_.newTree = !kept->refresh(points, threads);
    }
    if (profile_.newTree) {
        // The nodes' arrays make room for the build's points and indices
        // (4 doubles a point), within what bytesFor counts.
        nodes = Nodes{};
        kept.emplace(u, settings_, threads);
        listGroups(*kept);
        scheduleWork(*kept);
        countWork(*kept, profile_);
        gather(*kept);
        nodes.resize(kept->nodeCount);
        forEachItem(threads, kept->withNodes.size(),
                    [&](std::size_t item) { placeNodes(kept->boxes[kept->withNodes[item]], nodes); });
        state.units.reset();
        state.share.reset();
    }
    const Tree& tree = *kept;
    // A part of a shared evaluation meets and passes down within its own
    // units (and the boxes above them, as every part does).
    if (sharing_ && !state.units) state.units = unitsOf(tree);
    if (sharing_ && (!state.share || state.share->bounds.size() != static_cast<std::size_t>(sharing_->parts) + 1))
        state.share = shareOf(tree, *state.units, sharing_->parts);
    const Share* share = sharing_ ? &*state.share : nullptr;
    const auto mine = [&](std::size_t unit) { return !share || share->mine(unit, sharing_->part); };
    const auto mineBox = [&](std::size_t b) { return !share || mine(state.units->ofBox[b]); };
    // A box of this part's units, or one above them that holds one of them.
    const auto needed = [&](std::size_t b) { return !share || share->under(*state.units, b, sharing_->part); };
    const std::vector<Box>& boxes = tree.boxes;
    const auto subtreeFirst = [](const std::vector<Box>& all, std::size_t b, auto& visit) {
        visitChildrenFirst(all, b, visit);
    };
    const auto subtreeParentsFirst = [](const std::vector<Box>& all, std::size_t b, auto& visit) {
        visitParentsFirst(all, b, visit);
    };
    const auto noGroups = [](const Group&) {};
    lap(profile_.tree);

    // --- Upward: each box's proxy charges, from its children's where they
    // have them and from the points of those that have none, children first
    // (its sums at the nodes cleared for the meetings) -------------------
    const auto chargesOf = [&](std::size_t b) {
        const Box& box = boxes[b];
        if (!box.hasNodes()) return;
        const auto grid = static_cast<std::ptrdiff_t>(box.grid), count = static_cast<std::ptrdiff_t>(box.nodeCount());
        for (auto* v : {&nodes.charge, &nodes.potential, &nodes.fx, &nodes.fy, &nodes.fz})
            std::fill(v->begin() + grid, v->begin() + grid + count, 0.0);
        ChargeSpreader spreader(path_, box.chart);
        const auto spreadPoints = [&](const Box& part) {
            for (std::size_t k = part.begin; k < part.end; ++k) spreader.add(points.x[k], points.y[k], points.z[k], 1.0);
        };
        if (box.leaf()) {
            spreadPoints(box);
        } else {
            for (std::size_t c : {box.first, box.second}) {
                const Box& child = boxes[c];
                if (!child.hasNodes()) {
                    spreadPoints(child);
                    continue;
                }
                for (std::size_t k = child.grid; k < child.grid + child.nodeCount(); ++k)
                    spreader.add(nodes.x[k], nodes.y[k], nodes.z[k], nodes.charge[k]);
            }
        }
        spreader.writeTo(nodes.charge.data() + box.grid);
    };
    if (share && sharing_->gather) {
        // Shared: each part its own units' charges, gathered, and then the
        // boxes above the units from them, children first.
        runSchedule(tree, tree.upward, threads, subtreeFirst, [&](std::size_t b) {
            if (state.units->ofBox[b] != kNone && mineBox(b)) chargesOf(b);
        }, noGroups);
        gatherCharges(tree, *state.units, *share, *sharing_, nodes.charge);
        for (std::size_t b = state.units->firstBox; b-- > 0;)
            if (state.units->ofBox[b] == kNone) chargesOf(b);
    } else {
        runSchedule(tree, tree.upward, threads, subtreeFirst, chargesOf, noGroups);
    }
    lap(profile_.up);

    // --- Boxes that meet, each pair once for both ends: far ones through
    // nodes, near leaves (and far boxes too small for nodes) point by point;
    // each box's meetings within the points and nodes under it, after its
    // children's; the first levels' meetings in groups ----------------------
    const auto nodeParty = [&](const Box& box) {
        const std::size_t g = box.grid;
        return farFieldKernel::Party{nodes.x.data() + g, nodes.y.data() + g, nodes.z.data() + g,
                                     nodes.charge.data() + g, box.nodeCount(), nodes.potential.data() + g,
                                     nodes.fx.data() + g, nodes.fy.data() + g, nodes.fz.data() + g};
    };
    const auto pointParty = [&](const Box& box) {
        const std::size_t k = box.begin;
        return farFieldKernel::Party{points.x.data() + k, points.y.data() + k, points.z.data() + k, nullptr,
                                     box.size(), potential.data() + k, field.x.data() + k,
                                     field.y.data() + k, field.z.data() + k};
    };
    const auto meetFar = [&](const FarMeeting& m) {
        const Box& other = boxes[m.b];
        farFieldKernel::meet(path_, metric_, nodeParty(boxes[m.a]), other.hasNodes() ? nodeParty(other) : pointParty(other));
    };
    const auto meetNear = [&](const Meeting& m) {
        farFieldKernel::meet(path_, metric_, pointParty(boxes[m.a]), pointParty(boxes[m.b]));
    };
    // What this process meets: the boxes below the first levels in its
    // units, and the groups that touch them or the boxes above them.
    const std::size_t groupedBoxes = tree.levels[subtreeLevel(tree)].first;
    const auto metHere = [&](std::size_t b) { return (b >= groupedBoxes || boxes[b].leaf()) && mineBox(b); };
    const auto groupHere = [&](const Group& group) {
        return std::any_of(group.pieces.begin(), group.pieces.end(), needed);
    };
    const auto meetBothWays = [&](std::size_t b) {
        if (!metHere(b)) return;
        const Box& box = boxes[b];
        for (std::size_t m = box.farBegin; m < box.farEnd; ++m) meetFar(tree.farMeetings[m]);
        for (std::size_t m = box.meetingBegin; m < box.meetingEnd; ++m) meetNear(tree.meetings[m]);
    };
    const auto meetGroup = [&](const Group& group) {
        if (!groupHere(group)) return;
        for (const MeetingOf& m : group.meetings)
            m.far ? meetFar(tree.farMeetings[m.index]) : meetNear(tree.meetings[m.index]);
    };
    profile_.metHere = 0;
    for (std::size_t b = 0; b < boxes.size(); ++b)
        if (metHere(b)) profile_.metHere += workOf(tree, boxes[b]);
    for (const Group& group : tree.groups)
        if (groupHere(group)) profile_.metHere += group.work;
    runSchedule(tree, tree.meeting, threads, subtreeFirst, meetBothWays, meetGroup);
    lap(profile_.meet);

    // --- Downward: the local field of the nearest box above with nodes
    // added at each box's nodes, parents first ------------------------------
    const auto knownAt = [&](std::size_t grid) {
        return FieldAt{nodes.potential.data() + grid, nodes.fx.data() + grid, nodes.fy.data() + grid,
                       nodes.fz.data() + grid};
    };
    runSchedule(tree, tree.downward, threads, subtreeParentsFirst, [&](std::size_t b) {
        if (!needed(b)) return;
        const Box& box = boxes[b];
        if (box.hasNodes() && box.fieldFrom != kNone) {
            const Box& above = boxes[box.fieldFrom];
            const std::size_t from = above.grid, to = box.grid;
            addInterpolatedFields(path_, above.chart, knownAt(from),
                                  Targets{nodes.x.data() + to, nodes.y.data() + to, nodes.z.data() + to,
                                          box.nodeCount(), nodes.potential.data() + to, nodes.fx.data() + to,
                                          nodes.fy.data() + to, nodes.fz.data() + to});
        }
        // A leaf's points: the local field of its nearest box with nodes
        // (itself or above, complete by now).
        if (!box.leaf() || box.fieldOwner == kNone) return;
        const Box& owner = boxes[box.fieldOwner];
        const std::size_t k = box.begin;
        addInterpolatedFields(path_, owner.chart, knownAt(owner.grid),
                              Targets{points.x.data() + k, points.y.data() + k, points.z.data() + k, box.size(),
                                      potential.data() + k, field.x.data() + k, field.y.data() + k,
                                      field.z.data() + k});
    }, noGroups);
    lap(profile_.down);
    if (share)
        sharing_->exchange(share->bounds, FarFieldSums{potential, field.x, field.y, field.z});

    // Each pair counted from both ends, the points' energies added
    // pairwise in index order, as the direct engine adds its tiles'. A
    // running sum's rounding (about sqrt(N) units in the last place of the
    // energy, 7e-7 at 2·10^4 points for C) hid the last decreases from the
    // line search, far above the gradient tolerance.
    std::vector<double>& byIndex = state.byIndex;
    forEachChunk(threads, n, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            const std::size_t i = tree.order[k];
            byIndex[i] = potential[k];
            if (gradient) gradient->x[i] = field.x[k], gradient->y[i] = field.y[k], gradient->z[i] = field.z[k];
        }
    });
    return pairwiseSum(threads, byIndex) / 2;
}

}  // namespace vorlanix
