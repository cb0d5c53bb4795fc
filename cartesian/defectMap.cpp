#include "cartesian/defectMap.h"

#include <algorithm>

namespace vorlanix {

namespace {

// Two neighbouring defects belong to one scar when their charges are of
// opposite sign: the 5-7 pair of a dislocation, chained into the lines of
// alternating fives and sevens that scars are. Like charges side by side are
// not bound (the twelve touching fives of the icosahedron are twelve lone
// disclinations, not one scar of charge 12).
bool bound(int charge, int neighbourCharge) { return charge * neighbourCharge < 0; }

}  // namespace

std::vector<DefectGroup> defectGroups(const SphericalDelaunay& delaunay) {
    const int count = static_cast<int>(delaunay.neighbours.size());
    const auto chargeOf = [&](int point) { return 6 - delaunay.neighbourCount(point); };
    std::vector<DefectGroup> groups;
    std::vector<char> seen(static_cast<std::size_t>(count), 0);
    for (int k = 0; k < count; ++k) {
        if (seen[k] || chargeOf(k) == 0) continue;
        // The defects reachable from k through bound defects.
        DefectGroup group;
        std::vector<int> queue = {k};
        seen[k] = 1;
        while (!queue.empty()) {
            const int v = queue.back();
            queue.pop_back();
            group.points.push_back(v);
            group.charge += chargeOf(v);
            for (int w : delaunay.neighbours[v])
                if (!seen[w] && bound(chargeOf(v), chargeOf(w))) seen[w] = 1, queue.push_back(w);
        }
        std::sort(group.points.begin(), group.points.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace vorlanix
