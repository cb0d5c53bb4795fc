#include "cartesian/farField.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <utility>

#include "cartesian/energyKinds.h"

namespace vorlanix {

namespace {

constexpr std::size_t kNoBox = SIZE_MAX;

}  // namespace

struct FarFieldEngine::Box {
    std::size_t begin = 0, end = 0;  // its points: order[begin, end)
    std::size_t first = kNoBox, second = kNoBox;  // children; none for a leaf
    std::array<double, 3> centre{}, halfWidth{};
    double radius = 0;                // half the box's diagonal
    std::size_t proxies = kNoBox;     // first proxy, for a box that has them

    std::size_t size() const { return end - begin; }
    bool leaf() const { return first == kNoBox; }
};

// The boxes, and the proxies of every box that is split: positions and
// charges, (degree + 1)^3 a box.
struct FarFieldEngine::Tree {
    std::vector<std::size_t> order;
    std::vector<Box> boxes;
    AlignedDoubles px, py, pz, charge;
    std::size_t proxiesPerBox = 0;
};

namespace {

double coordinate(const UnitVectors& u, std::size_t i, int axis) {
    return axis == 0 ? u.x[i] : axis == 1 ? u.y[i] : u.z[i];
}

// Chebyshev points of the second kind on [-1, 1], and their barycentric
// weights (Berrut & Trefethen 2004): (-1)^k, halved at both ends.
struct ChebyshevNodes {
    std::vector<double> node, weight;
    explicit ChebyshevNodes(int degree) {
        for (int k = 0; k <= degree; ++k) {
            node.push_back(std::cos(k * std::numbers::pi / degree));
            const double sign = k % 2 == 0 ? 1.0 : -1.0;
            weight.push_back(k == 0 || k == degree ? sign / 2 : sign);
        }
    }
};

// The Lagrange basis of the nodes centre + halfWidth node[k] at t.
void lagrangeBasis(const ChebyshevNodes& nodes, double centre, double halfWidth, double t,
                   double* basis) {
    const std::size_t count = nodes.node.size();
    double sum = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const double difference = t - (centre + halfWidth * nodes.node[k]);
        if (difference == 0) {
            // On a node: the basis is that node's alone.
            std::fill(basis, basis + count, 0.0);
            basis[k] = 1;
            return;
        }
        basis[k] = nodes.weight[k] / difference;
        sum += basis[k];
    }
    for (std::size_t k = 0; k < count; ++k) basis[k] /= sum;
}

}  // namespace

FarFieldEngine::FarFieldEngine(PairMetric metric, FarFieldSettings settings, int maxThreads)
    : metric_(metric), settings_(settings), maxThreads_(maxThreads) {
    if (settings_.degree < 1 || settings_.degree > 20 || !(settings_.theta > 0 && settings_.theta < 1))
        throw std::invalid_argument("far field: degree 1 to 20 and theta in (0, 1)");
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

namespace {

// Splits boxes of more than leafSize points at the median of their longest
// side, ties broken by index: the tree depends on the points alone.
template <class Box>
std::vector<Box> buildBoxes(const UnitVectors& u, std::vector<std::size_t>& order,
                            std::size_t leafSize) {
    std::vector<Box> boxes(1);
    boxes[0].begin = 0, boxes[0].end = order.size();
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        std::array<double, 3> low, high;
        low.fill(INFINITY), high.fill(-INFINITY);
        for (std::size_t k = boxes[b].begin; k < boxes[b].end; ++k)
            for (int axis = 0; axis < 3; ++axis) {
                low[axis] = std::min(low[axis], coordinate(u, order[k], axis));
                high[axis] = std::max(high[axis], coordinate(u, order[k], axis));
            }
        int longest = 0;
        double widest = 0, diagonal2 = 0;
        for (int axis = 0; axis < 3; ++axis) {
            boxes[b].centre[axis] = (low[axis] + high[axis]) / 2;
            boxes[b].halfWidth[axis] = (high[axis] - low[axis]) / 2;
            diagonal2 += boxes[b].halfWidth[axis] * boxes[b].halfWidth[axis];
            if (boxes[b].halfWidth[axis] > widest) widest = boxes[b].halfWidth[axis], longest = axis;
        }
        boxes[b].radius = std::sqrt(diagonal2);
        // A flat side would put every node of an axis on one plane; a thin
        // slab around it interpolates as well.
        for (double& h : boxes[b].halfWidth) h = std::max(h, 1e-3 * widest);
        if (boxes[b].size() <= leafSize || widest == 0) continue;

        const auto first = order.begin() + static_cast<std::ptrdiff_t>(boxes[b].begin);
        const auto last = order.begin() + static_cast<std::ptrdiff_t>(boxes[b].end);
        const auto middle = first + (last - first) / 2;
        std::nth_element(first, middle, last, [&](std::size_t i, std::size_t j) {
            const double a = coordinate(u, i, longest), c = coordinate(u, j, longest);
            return a < c || (a == c && i < j);
        });
        // Each side in index order, so that the layout below is fixed too.
        std::sort(first, middle), std::sort(middle, last);
        const std::size_t split = static_cast<std::size_t>(middle - order.begin());
        Box left, right;
        left.begin = boxes[b].begin, left.end = split;
        right.begin = split, right.end = boxes[b].end;
        boxes[b].first = boxes.size();
        boxes[b].second = boxes.size() + 1;
        boxes.push_back(left);
        boxes.push_back(right);
    }
    return boxes;
}

}  // namespace

double FarFieldEngine::evaluate(const UnitVectors& u, UnitVectors* gradient) {
    const std::size_t n = u.size();
    const int degree = settings_.degree;
    const std::size_t perAxis = static_cast<std::size_t>(degree) + 1;
    Tree tree;
    tree.proxiesPerBox = perAxis * perAxis * perAxis;
    const std::size_t leafSize = settings_.leafSize ? settings_.leafSize : tree.proxiesPerBox;
    tree.order.resize(n);
    for (std::size_t i = 0; i < n; ++i) tree.order[i] = i;
    tree.boxes = buildBoxes<Box>(u, tree.order, leafSize);

    // --- The proxies of every split box ---------------------------------
    std::vector<std::size_t> split;
    for (std::size_t b = 0; b < tree.boxes.size(); ++b)
        if (!tree.boxes[b].leaf()) {
            tree.boxes[b].proxies = split.size() * tree.proxiesPerBox;
            split.push_back(b);
        }
    const std::size_t proxyCount = split.size() * tree.proxiesPerBox;
    tree.px.assign(proxyCount, 0), tree.py.assign(proxyCount, 0), tree.pz.assign(proxyCount, 0);
    tree.charge.assign(proxyCount, 0);
    const ChebyshevNodes nodes(degree);
    const int threads = maxThreads_ > 0 ? maxThreads_ : omp_get_max_threads();

#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t s = 0; s < split.size(); ++s) {
        const Box& box = tree.boxes[split[s]];
        const std::size_t base = box.proxies;
        for (std::size_t a = 0; a < perAxis; ++a)
            for (std::size_t b = 0; b < perAxis; ++b)
                for (std::size_t c = 0; c < perAxis; ++c) {
                    const std::size_t k = base + (a * perAxis + b) * perAxis + c;
                    tree.px[k] = box.centre[0] + box.halfWidth[0] * nodes.node[a];
                    tree.py[k] = box.centre[1] + box.halfWidth[1] * nodes.node[b];
                    tree.pz[k] = box.centre[2] + box.halfWidth[2] * nodes.node[c];
                }
        // Each point's unit charge spread on the nodes by the interpolation.
        std::vector<double> bx(perAxis), by(perAxis), bz(perAxis), bxy(perAxis * perAxis);
        for (std::size_t k = box.begin; k < box.end; ++k) {
            const std::size_t i = tree.order[k];
            lagrangeBasis(nodes, box.centre[0], box.halfWidth[0], u.x[i], bx.data());
            lagrangeBasis(nodes, box.centre[1], box.halfWidth[1], u.y[i], by.data());
            lagrangeBasis(nodes, box.centre[2], box.halfWidth[2], u.z[i], bz.data());
            for (std::size_t a = 0; a < perAxis; ++a)
                for (std::size_t b = 0; b < perAxis; ++b) bxy[a * perAxis + b] = bx[a] * by[b];
            double* charge = tree.charge.data() + base;
            for (std::size_t ab = 0; ab < perAxis * perAxis; ++ab)
                for (std::size_t c = 0; c < perAxis; ++c) charge[ab * perAxis + c] += bxy[ab] * bz[c];
        }
    }

    // --- Every point's potential and field, through the tree ------------
    std::vector<double> potential(n);
    const double theta2 = settings_.theta * settings_.theta;
    withEnergyKind(metric_.kind, [&](auto kind) {
        using Kind = EnergyKind<decltype(kind)::value>;
        const double s = metric_.s;
#pragma omp parallel for schedule(dynamic, 256) num_threads(threads)
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = tree.order[k];
            const double xi = u.x[i], yi = u.y[i], zi = u.z[i];
            double phi = 0, gx = 0, gy = 0, gz = 0;
            const auto add = [&](double x, double y, double z, double q) {
                const double dx = xi - x, dy = yi - y, dz = zi - z;
                const PairTerm<double> term = Kind::term(dx * dx + dy * dy + dz * dz, s);
                phi += q * term.value;
                const double f = 2 * q * term.slope;
                gx += f * dx, gy += f * dy, gz += f * dz;
            };
            const auto direct = [&](const Box& box) {
                for (std::size_t m = box.begin; m < box.end; ++m) {
                    const std::size_t j = tree.order[m];
                    if (j != i) add(u.x[j], u.y[j], u.z[j], 1.0);
                }
            };
            std::size_t stack[128];
            std::size_t depth = 0;
            stack[depth++] = 0;
            while (depth > 0) {
                const Box& box = tree.boxes[stack[--depth]];
                if (box.leaf()) {
                    direct(box);
                    continue;
                }
                const double cx = xi - box.centre[0], cy = yi - box.centre[1], cz = zi - box.centre[2];
                const bool far = box.radius * box.radius < theta2 * (cx * cx + cy * cy + cz * cz);
                if (far && box.size() > tree.proxiesPerBox) {
                    for (std::size_t p = box.proxies; p < box.proxies + tree.proxiesPerBox; ++p)
                        add(tree.px[p], tree.py[p], tree.pz[p], tree.charge[p]);
                } else if (far) {
                    direct(box);
                } else {
                    stack[depth++] = box.second;
                    stack[depth++] = box.first;
                }
            }
            potential[i] = phi;
            if (gradient) gradient->x[i] = gx, gradient->y[i] = gy, gradient->z[i] = gz;
        }
    });
    // Each pair counted from both ends.
    double energy = 0;
    for (std::size_t i = 0; i < n; ++i) energy += potential[i];
    return energy / 2;
}

}  // namespace vorlanix
