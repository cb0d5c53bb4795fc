#include <algorithm>
#include <cmath>

#include "common/errorLine.h"
#include "common/runError.h"
#include "inspect/inspection.h"
#include "sphere/configurationFile.h"

namespace vorlanix {

namespace {

[[noreturn]] void badFile(const std::string& fileName, const std::string& reason) {
    throw RunError("cannot read " + quotedName(fileName) + ": " + reason);
}

UnitVectors vectorsFromTriples(const std::vector<double>& numbers, const std::string& fileName) {
    UnitVectors points(numbers.size() / 3);
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double x = numbers[3 * k], y = numbers[3 * k + 1], z = numbers[3 * k + 2];
        // hypot: no overflow or underflow for lengths near the ends of the
        // doubles, where x*x would give inf or 0.
        const double length = std::hypot(x, y, z);
        if (!(length > 0))
            badFile(fileName, "point " + std::to_string(k) +
                                  " (counted from 0) is the zero vector, which has no direction");
        // Components of a length beyond the largest double are scaled first.
        if (!std::isfinite(length)) {
            const double largest = std::max({std::fabs(x), std::fabs(y), std::fabs(z)});
            const double h = std::hypot(x / largest, y / largest, z / largest);
            points.x[k] = x / largest / h;
            points.y[k] = y / largest / h;
            points.z[k] = z / largest / h;
            continue;
        }
        points.x[k] = x / length;
        points.y[k] = y / length;
        points.z[k] = z / length;
    }
    return points;
}

}  // namespace

PointFile readPointFile(const std::string& fileName, std::optional<InputLayout> layout) {
    NumberTable table = readNumberTable(fileName.c_str());
    // x y z w: points with the weights of a quadrature rule.
    std::vector<double> weights;
    if (table.numbersPerLine == 4 && layout != InputLayout::Angles) {
        std::vector<double> triples;
        for (std::size_t k = 0; k + 3 < table.numbers.size(); k += 4) {
            triples.insert(triples.end(), table.numbers.begin() + k, table.numbers.begin() + k + 3);
            weights.push_back(table.numbers[k + 3]);
        }
        table.numbers = std::move(triples);
        table.numbersPerLine = 3;
        layout = InputLayout::UnitVectors;
    }
    const std::size_t count = table.numbers.size();
    // Three numbers on every line is how point sets of unit vectors come;
    // the program's own files have two.
    const InputLayout chosen =
        layout.value_or(table.numbersPerLine == 3 ? InputLayout::UnitVectors : InputLayout::Angles);
    PointFile file;
    file.layout = chosen;
    if (chosen == InputLayout::UnitVectors) {
        if (count % 3 != 0)
            badFile(fileName, "it holds " + std::to_string(count) +
                                  " numbers, not a multiple of 3: every point is x y z");
        file.points = vectorsFromTriples(table.numbers, fileName);
        file.angles = toAngles(file.points);
    } else {
        if (count % 2 != 0)
            badFile(fileName, "it holds " + std::to_string(count) +
                                  " numbers, an odd count: every point is a longitude and "
                                  "latitude pair");
        // The program's bound on angles: beyond it the exact evaluation's
        // sums of angles lose their meaning.
        for (std::size_t i = 0; i < count; ++i)
            requireAngleInRange(fileName.c_str(), table.numbers[i], i + 1);
        file.angles = std::move(table.numbers);
        file.points = fromAngles(file.angles);
    }
    if (file.points.size() == 0) badFile(fileName, "it holds no points");
    file.weights = std::move(weights);
    return file;
}

}  // namespace vorlanix
